// Started threads and the end of the process. Wine learns that a thread has ended only once it has
// closed its channel to the server, while the thread is still on its way out; a process that ends
// in that moment has the thread killed a second time, which crashes the whole process. So a thread
// that the end of the process would meet halfway is waited for, and none sets out once it began.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/thread_end.hpp"
#include "platform/windows/win32.hpp"

namespace norva::platform {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds LEAVING_PATIENCE{2000};

class LeavingThreads {
public:
    // True when the caller may end; it is then waited for if the process ends meanwhile.
    bool leave() {
        const std::scoped_lock lock(mutex_);
        if (process_ending_) {
            return false;
        }
        std::erase_if(threads_, [](HANDLE thread) {
            if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
                return false;
            }
            CloseHandle(thread);
            return true;
        });
        HANDLE self = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                            SYNCHRONIZE, FALSE, 0)) {
            threads_.push_back(self);
        }
        return true;
    }

    void settle() {
        std::vector<HANDLE> threads;
        {
            const std::scoped_lock lock(mutex_);
            process_ending_ = true;
            threads = threads_;
        }
        const auto deadline = std::chrono::steady_clock::now() + LEAVING_PATIENCE;
        for (std::size_t first = 0; first < threads.size(); first += MAXIMUM_WAIT_OBJECTS) {
            const auto left = std::chrono::duration_cast<milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const auto count = static_cast<DWORD>(
                std::min<std::size_t>(threads.size() - first, MAXIMUM_WAIT_OBJECTS));
            WaitForMultipleObjects(
                count, &threads[first], TRUE,
                static_cast<DWORD>(std::max<milliseconds::rep>(left.count(), 0)));
        }
    }

private:
    std::mutex mutex_;
    bool process_ending_ = false;
    // Of the threads that have left their bodies and may not have ended yet.
    std::vector<HANDLE> threads_;
};

LeavingThreads& leaving_threads() {
    // Never destroyed: threads still leave while the process ends.
    static LeavingThreads& threads = *new LeavingThreads;
    return threads;
}

}  // namespace

void leave_started_thread() {
    if (!leaving_threads().leave()) {
        while (true) {
            Sleep(INFINITE);
        }
    }
}

void settle_started_threads() {
    leaving_threads().settle();
}

}  // namespace norva::platform
