// The one door through which other threads tell the main thread what the tray shows: each event
// writes its line, waits in an unbounded queue that the tray drains, and wakes the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace norva {

namespace app_event {

// Eight decimal digits.
struct PairingCode {
    std::string code;
};
struct PageSession {
    bool opened = false;
};
// The output failed and its engine was given up.
struct AudioStreamError {};
// Whether an output stream runs.
struct AudioOutput {
    bool open = false;
};

}  // namespace app_event

using AppEvent = std::variant<app_event::PairingCode, app_event::PageSession,
                              app_event::AudioStreamError, app_event::AudioOutput>;

// Many senders, one receiver: the tray on the main thread.
class AppEventChannel {
public:
    // Dropped without a word once the receiver has gone.
    void send(AppEvent event);

    [[nodiscard]] std::optional<AppEvent> try_take();

    // Until an event waits, or at most `limit`; false when none came.
    bool wait_for(std::chrono::milliseconds limit);

    void close_receiver();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<AppEvent> events_;
    bool receiver_gone_ = false;
};

// Any thread, at any time, also before the tray runs and after it ended.
class EventSink {
public:
    // `wake` makes the main thread look at the channel; the system's tray loop supplies it.
    EventSink(std::shared_ptr<AppEventChannel> channel, std::function<void()> wake);

    void operator()(AppEvent event) const;

private:
    std::shared_ptr<AppEventChannel> channel_;
    std::function<void()> wake_;
};

}  // namespace norva
