#include "helper/update/update_control.hpp"

#include <algorithm>
#include <utility>

namespace norva {

UpdateControl::UpdateControl(UpdateState initial)
    : state_(std::move(initial)),
      stopping_(std::holds_alternative<update_state::Disabled>(state_)) {}

UpdateState UpdateControl::state() const {
    const std::scoped_lock lock(mutex_);
    return state_;
}

void UpdateControl::set_state(UpdateState state) {
    const std::scoped_lock lock(mutex_);
    state_ = std::move(state);
}

void UpdateControl::set_percent(std::int16_t percent) {
    const std::scoped_lock lock(mutex_);
    if (auto* downloading = std::get_if<update_state::Downloading>(&state_)) {
        downloading->percent = static_cast<std::uint8_t>(std::clamp<std::int16_t>(percent, 0, 100));
    }
}

bool UpdateControl::request_check() {
    const std::scoped_lock lock(mutex_);
    check_wanted_ = true;
    requested_.notify_one();
    return !stopping_;
}

void UpdateControl::stop() {
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
    requested_.notify_one();
}

bool UpdateControl::stopping() const {
    const std::scoped_lock lock(mutex_);
    return stopping_;
}

UpdateRequest UpdateControl::next_request(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    requested_.wait_for(lock, wait, [this] { return check_wanted_ || stopping_; });
    check_wanted_ = false;
    return stopping_ ? UpdateRequest::Stop : UpdateRequest::CheckNow;
}

}  // namespace norva
