// The helper's view of the update manager: what the update thread and the tray's restart call.
// They never call it at once: both hold the update thread's cycle lock.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "installer/update_manager.hpp"

namespace norva {

class UpdateBackend {
public:
    virtual ~UpdateBackend() = default;

    virtual std::string current_version() = 0;
    // None for no newer release, an empty feed included.
    virtual installer::InstallerResult<std::optional<installer::FoundUpdate>> check() = 0;
    virtual installer::InstallerResult<void> download(
        const installer::FoundUpdate& update, const installer::ProgressSender& progress) = 0;
    // A release downloaded earlier that is newer than the running one.
    virtual std::optional<installer::FeedEntry> pending_update() = 0;
    // Ends the process on success; otherwise returns why not.
    virtual installer::InstallerError apply_and_restart(
        const installer::FeedEntry& entry, std::span<const std::string> restart_args) = 0;
};

std::shared_ptr<UpdateBackend> manager_backend(std::unique_ptr<installer::UpdateManager> manager);

}  // namespace norva
