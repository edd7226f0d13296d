#include "helper/app/tray_update.hpp"

#include <mutex>

#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/app/instance_lock.hpp"
#include "helper/update/error_kind.hpp"
#include "helper/update/update_backend.hpp"

namespace norva {

void UpdateMenuState::follow(const UpdateState& state) {
    restart_enabled = !is_cycle_running(state);
    if (const auto* ready = std::get_if<update_state::Ready>(&state)) {
        restart_version = ready->version;
    } else if (restart_enabled) {
        restart_version.reset();
    }
}

namespace app {
namespace {

// Why a restart cannot happen now, or nothing once the update program has the release.
std::optional<std::string> try_restart(const UpdateHandle& updates) {
    if (!updates.backend || !updates.view.control) {
        return "updates are disabled";
    }
    std::unique_lock cycle(updates.view.control->cycle_lock(), std::try_to_lock);
    if (!cycle.owns_lock()) {
        return "an update check or download is running: try again when it ends";
    }
    const auto pending = updates.backend->pending_update();
    if (!pending) {
        return "no downloaded update to apply";
    }
    if (!updates.instance_lock) {
        return updates.instance_lock.error();
    }
    const std::shared_ptr<InstanceLock>& lock = *updates.instance_lock;
    if (lock) {
        auto alone = lock->try_exclusive();
        if (!alone) {
            return concat("cannot check for another helper (", to_string(alone.error()), ")");
        }
        if (!*alone) {
            return "another helper is running: close it, then restart to update";
        }
    }
    const auto failure = updates.backend->apply_and_restart(*pending, updates.restart_args);
    if (lock) {
        lock->share();
    }
    return to_string(updater::error_kind(failure));
}

}  // namespace

void check_for_updates(const UpdateHandle& updates) {
    if (updates.view.control && updates.view.control->request_check()) {
        log_line("update: check asked from the tray");
    }
}

void restart_to_update(const UpdateHandle& updates,
                       const std::function<void(bool visible)>& show_icon) {
    log_line("update: restart to update asked from the tray");
    show_icon(false);
    if (const auto refusal = try_restart(updates)) {
        log_line(concat("update: cannot restart to update: ", *refusal));
    }
    show_icon(true);
}

}  // namespace app
}  // namespace norva
