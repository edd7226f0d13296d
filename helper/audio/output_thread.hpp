// The thread "norva-audio-output": keeps the live engine on the default output. After a stream
// that failed it tries again with a back-off that grows while failures come quickly; after a
// failed open, on a timer or as soon as the outputs change. The engine of a failed stream is kept
// for a short grace, so that the next output goes on with the same song and the same engine id.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "helper/audio/output_stream.hpp"
#include "platform/io_error.hpp"

namespace norva {

// Every wait of the thread ends at once when main stops it.
class StopSignal {
public:
    void stop();
    // True when stopped.
    bool wait_for(std::chrono::steady_clock::duration limit);
    bool wait_until(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

struct OutputTimings {
    std::chrono::milliseconds poll_running{100};
    std::chrono::milliseconds poll_waiting{2000};
    std::chrono::milliseconds backoff_cap{30'000};
    std::chrono::milliseconds backoff_base{1000};
    std::chrono::milliseconds stable_run{10'000};  // A run this long forgets earlier failures.
    std::chrono::milliseconds engine_grace{2000};  // Zero never parks an engine.
};

struct OutputSupervisor {
    std::shared_ptr<StopSignal> stop;
    OutputTimings timings;
    OutputContext context;
    std::function<void()> on_engine_ready;
    std::function<void(bool)> on_output_available;
};

namespace output {

// The delay after `failures` quick failures in a row.
std::chrono::milliseconds backoff_delay(std::uint32_t failures, const OutputTimings& timings);

void run_output_thread(OutputSupervisor supervisor);

}  // namespace output

class OutputThread {
public:
    static platform::IoResult<OutputThread> start(OutputSupervisor supervisor);

    OutputThread() = default;
    OutputThread(OutputThread&&) = default;
    OutputThread& operator=(OutputThread&&) = default;
    ~OutputThread() { stop(); }

    // Ends the thread's stream and waits for it. The slot is empty afterwards.
    void stop();

private:
    std::shared_ptr<StopSignal> stop_;
    std::thread thread_;
};

}  // namespace norva
