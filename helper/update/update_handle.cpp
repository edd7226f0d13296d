#include "helper/update/update_handle.hpp"

#include <thread>

#include "base/clock.hpp"
#include "base/saturating.hpp"

namespace norva {

UpdateHandle UpdateHandle::disabled(std::string reason) {
    return {.view = {std::make_shared<UpdateControl>(update_state::Disabled{std::move(reason)})}};
}

namespace updater {

UpdateState status_snapshot(const UpdateView& view) {
    return view.control->state();
}

void request_check_if_due(const UpdateView& view) {
    constexpr std::uint64_t PAGE_CHECK_AGE_SECONDS = 600;

    // The first cycle runs by itself.
    const std::uint64_t last_check = view.control->last_check();
    if (last_check == 0 || is_cycle_running(status_snapshot(view))) {
        return;
    }
    if (saturating_sub(unix_seconds(), last_check) >= PAGE_CHECK_AGE_SECONDS) {
        view.control->request_check();
    }
}

bool wait_until_idle(const UpdateView& view, std::chrono::seconds limit) {
    constexpr std::chrono::milliseconds POLL_PAUSE{50};

    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const UpdateState state = status_snapshot(view);
        if (!std::holds_alternative<update_state::Idle>(state) && !is_cycle_running(state)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(POLL_PAUSE);
    }
}

void stop(const UpdateHandle& handle) {
    handle.view.control->stop();
}

}  // namespace updater
}  // namespace norva
