// Ends the process with the given code while threads that it started are on their way out, as a
// helper's quit meets its update thread, or a job that has just finished, ending.
//
//   ending_threads <code> <threads>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const int code = std::stoi(argv[1]);
    const int count = std::stoi(argv[2]);
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int waiting = 0;
    std::atomic<int> ending = 0;
    int started_count = 0;
    for (int index = 0; index < count; ++index) {
        auto started = norva::platform::start_thread("", [&] {
            {
                std::unique_lock lock(mutex);
                ++waiting;
                changed.notify_all();
                changed.wait(lock, [&] { return released; });
            }
            ending.fetch_add(1);
        });
        if (!started) {
            // A machine short of threads ends with those it has.
            norva::print_error_line(norva::platform::to_string(started.error()));
            break;
        }
        started->detach();
        ++started_count;
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting == started_count; });
        released = true;
    }
    changed.notify_all();
    // Half of them have left their bodies: the rest are still waking, the first are ending.
    while (ending.load() < started_count / 2) {
        std::this_thread::yield();
    }
    norva::platform::exit_process(code);
}
