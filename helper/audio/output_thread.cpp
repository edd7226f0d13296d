#include "helper/audio/output_thread.hpp"

#include <algorithm>
#include <optional>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/thread.hpp"

namespace norva {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void StopSignal::stop() {
    {
        const std::scoped_lock lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool StopSignal::wait_for(Clock::duration limit) {
    return wait_until(Clock::now() + limit);
}

bool StopSignal::wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return stopped_; });
}

namespace output {
namespace {

struct Stopped {};

struct ParkedRenderer {
    std::unique_ptr<RenderSide> renderer;
    Clock::time_point deadline;
};

class Supervisor {
public:
    explicit Supervisor(OutputSupervisor supervisor)
        : s_(std::move(supervisor)),
          cap_(std::max(s_.timings.backoff_base, s_.timings.backoff_cap)),
          parked_wake_(std::min(s_.timings.poll_waiting, s_.timings.backoff_base)) {}

    void run() {
        try {
            while (true) {
                attempt();
            }
        } catch (const Stopped&) {
            // What the attempt held is gone with its frames.
        }
        parked_.reset();
        s_.context.slot->clear();
        s_.context.status->clear();
    }

private:
    void wait_for(Clock::duration limit) {
        if (s_.stop->wait_for(limit)) {
            throw Stopped{};
        }
    }
    void wait_until(Clock::time_point deadline) {
        if (s_.stop->wait_until(deadline)) {
            throw Stopped{};
        }
    }

    void set_available(bool available) {
        if (output_available_ != available) {
            output_available_ = available;
            s_.on_output_available(available);
        }
    }

    void give_engine_up() {
        s_.context.slot->clear();
        s_.context.status->clear();
        s_.context.on_stream_error();
    }

    bool parked_expired() const { return parked_ && Clock::now() >= parked_->deadline; }

    void drop_parked() {
        log_line("no output for the engine in time: it is dropped");
        parked_.reset();
        set_available(false);
        give_engine_up();
    }

    void attempt() {
        if (parked_expired()) {
            drop_parked();
        }
        auto stream_failed = std::make_shared<std::atomic<bool>>(false);
        const std::string signature = s_.context.audio->device_signature();
        const Clock::time_point attempt_start = Clock::now();

        OpenRequest request;
        std::optional<Clock::time_point> parked_deadline;
        if (parked_) {
            request.parked = std::move(parked_->renderer);
            parked_deadline = parked_->deadline;
            parked_.reset();
        }
        auto opened = open_stream(request, stream_failed, s_.context);
        if (opened) {
            run_stream(std::move(*opened), request, *stream_failed, attempt_start);
        } else {
            after_failed_open(opened.error(), request, parked_deadline, signature, attempt_start);
        }
    }

    void run_stream(OpenedOutput opened, OpenRequest& request,
                    const std::atomic<bool>& stream_failed, Clock::time_point attempt_start) {
        last_error_.reset();
        if (request.new_engine) {
            s_.context.slot->install(std::move(*request.new_engine), opened.rate);
            request.new_engine.reset();
            log_line(concat("audio output: ", opened.description));
        } else {
            log_line(concat("audio output: ", opened.description, " (the same engine)"));
            wait_for_first_callback();
            s_.on_engine_ready();
        }
        set_available(true);

        while (!stream_failed) {
            wait_for(s_.timings.poll_running);
        }
        after_failed_stream(std::move(opened), request, attempt_start);
    }

    void wait_for_first_callback() {
        constexpr milliseconds LOOK{5};
        constexpr milliseconds PATIENCE{250};
        const auto until = Clock::now() + PATIENCE;
        while (s_.context.status->buffer_frames == 0 && Clock::now() < until) {
            wait_for(LOOK);
        }
    }

    void after_failed_stream(OpenedOutput opened, OpenRequest& request,
                             Clock::time_point attempt_start) {
        constexpr milliseconds RETURN_PATIENCE{1000};
        opened.stream.reset();
        std::unique_ptr<RenderSide> renderer = request.renderer_return->take(RETURN_PATIENCE);
        request.renderer_return.reset();

        if (Clock::now() - attempt_start < s_.timings.stable_run) {
            failures_ = failures_ == UINT32_MAX ? failures_ : failures_ + 1;
        } else {
            failures_ = 0;
        }

        if (renderer && s_.timings.engine_grace > milliseconds::zero()) {
            log_line("the audio output failed: looking for an output for the engine");
            s_.context.status->zero_figures();
            parked_ = ParkedRenderer{std::move(renderer), Clock::now() + s_.timings.engine_grace};
        } else {
            log_line("the audio output failed: looking for an output");
            output_available_ = false;
            s_.on_output_available(false);
            give_engine_up();
        }

        const Clock::time_point due = attempt_start + backoff_delay(failures_, s_.timings);
        if (parked_ && parked_->deadline < due) {
            wait_until(parked_->deadline);
            drop_parked();
        }
        wait_until(due);
    }

    void after_failed_open(const std::string& error, OpenRequest& request,
                           std::optional<Clock::time_point> parked_deadline,
                           const std::string& signature, Clock::time_point attempt_start) {
        if (request.handed_over) {
            auto returned = request.renderer_return
                                ? request.renderer_return->take(milliseconds::zero())
                                : nullptr;
            if (parked_deadline && returned) {
                parked_ = ParkedRenderer{std::move(returned), *parked_deadline};
            } else {
                give_engine_up();
            }
        } else if (request.parked) {
            parked_ = ParkedRenderer{std::move(request.parked), *parked_deadline};
        }
        if (parked_expired()) {
            drop_parked();
        }
        if (parked_) {
            s_.context.status->zero_figures();
        } else {
            s_.context.status->clear();
            set_available(false);
        }
        if (last_error_ != error) {
            log_line(concat("no audio output (", error, "): waiting for one"));
            last_error_ = error;
        }

        const milliseconds wake = parked_ ? parked_wake_ : s_.timings.poll_waiting;
        while (true) {
            wait_for(wake);
            const auto elapsed = Clock::now() - attempt_start;
            if (elapsed >= cap_) {
                return;
            }
            if (elapsed >= s_.timings.backoff_base) {
                if (parked_ || s_.context.audio->device_signature() != signature) {
                    return;
                }
            } else if (parked_expired()) {
                return;
            }
        }
    }

    OutputSupervisor s_;
    milliseconds cap_;
    milliseconds parked_wake_;
    std::uint32_t failures_ = 0;
    std::optional<bool> output_available_;
    std::optional<std::string> last_error_;
    std::optional<ParkedRenderer> parked_;
};

}  // namespace

milliseconds backoff_delay(std::uint32_t failures, const OutputTimings& timings) {
    constexpr std::uint32_t LONGEST_SHIFT = 16;
    const std::uint32_t shift = std::min(failures == 0 ? 0 : failures - 1, LONGEST_SHIFT);
    const auto cap = std::max(timings.backoff_base, timings.backoff_cap);
    const std::int64_t factor = std::int64_t{1} << shift;
    if (timings.backoff_base.count() > cap.count() / factor) {
        return cap;
    }
    return std::min(timings.backoff_base * factor, cap);
}

void run_output_thread(OutputSupervisor supervisor) {
    Supervisor(std::move(supervisor)).run();
}

}  // namespace output

platform::IoResult<OutputThread> OutputThread::start(OutputSupervisor supervisor) {
    OutputThread thread;
    thread.stop_ = supervisor.stop;
    NORVA_TRY_ASSIGN(thread.thread_,
                     platform::start_thread("norva-audio-output", [supervisor]() mutable {
                         output::run_output_thread(std::move(supervisor));
                     }));
    return thread;
}

void OutputThread::stop() {
    if (stop_) {
        stop_->stop();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace norva
