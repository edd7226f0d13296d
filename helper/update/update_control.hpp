// What the update thread shares with the rest of the helper: its state, the time of its last
// cycle and the requests that wake it. Any thread may call; only next_request waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "helper/update/update_state.hpp"

namespace norva {

enum class UpdateRequest { CheckNow, Stop };

class UpdateControl {
public:
    // A disabled state starts out stopped, as no thread stands behind it.
    explicit UpdateControl(UpdateState initial);

    UpdateState state() const;
    void set_state(UpdateState state);
    // A download's progress, clamped to 0..100; nothing once the state is no longer downloading.
    void set_percent(std::int16_t percent);

    // Unix seconds at which the last cycle ended; 0 before the first.
    std::uint64_t last_check() const { return last_check_; }
    void set_last_check(std::uint64_t unix_seconds) { last_check_ = unix_seconds; }

    // Requests that wait together count as one. False once the thread is stopped.
    bool request_check();
    void stop();
    bool stopping() const;

    // Update thread. The end of the wait counts as CheckNow.
    UpdateRequest next_request(std::chrono::milliseconds wait);

    // Held by the update thread for each whole cycle; the tray's restart only ever tries it.
    std::mutex& cycle_lock() { return cycle_lock_; }

private:
    mutable std::mutex mutex_;
    std::condition_variable requested_;
    UpdateState state_;
    bool check_wanted_ = false;
    bool stopping_;
    std::atomic<std::uint64_t> last_check_ = 0;
    std::mutex cycle_lock_;
};

}  // namespace norva
