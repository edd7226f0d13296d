// How the rest of the helper sees self-update. Start-up makes the handle and lends it to the
// tray; the server and the fatal start path each keep a copy of its view.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "helper/update/update_control.hpp"

namespace norva {

class InstanceLock;
class UpdateBackend;

struct UpdateView {
    std::shared_ptr<UpdateControl> control;
    // Absent when updates are disabled.
    std::optional<std::string> current_version;
};

struct UpdateHandle {
    static UpdateHandle disabled(std::string reason);

    UpdateView view;
    // Null when updates are disabled.
    std::shared_ptr<UpdateBackend> backend;
    std::vector<std::string> restart_args;
    // The process's lock, or the text of why it could not be taken; null when not installed.
    Result<std::shared_ptr<InstanceLock>, std::string> instance_lock = nullptr;
};

namespace updater {

UpdateState status_snapshot(const UpdateView& view);

// For a page session that opens: asks for a cycle when the last one ended 600 s ago or more.
void request_check_if_due(const UpdateView& view);

// True once no cycle is pending or running; false when the limit passed first.
bool wait_until_idle(const UpdateView& view, std::chrono::seconds limit);

// Does not wait: a cycle that runs goes on to its end.
void stop(const UpdateHandle& handle);

}  // namespace updater
}  // namespace norva
