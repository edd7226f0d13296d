// The update manager of an installation: finds the newest full release in its source's feed,
// downloads it into the packages folder, and hands a downloaded release to the update program.
// Called from one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "installer/installation.hpp"
#include "installer/package_store.hpp"
#include "installer/update_source.hpp"

namespace norva::installer {

struct FoundUpdate {
    FeedEntry target;
    SemVer version;
};

class UpdateManager {
public:
    UpdateManager(Installation installation, std::unique_ptr<UpdateSource> source);

    const SemVer& current_version() const { return installation_.version; }

    // The newest full release of the feed, when it is newer than the running one.
    InstallerResult<std::optional<FoundUpdate>> check();

    // Keeps the package only when its size and SHA-256 are the feed's.
    InstallerResult<void> download(const FoundUpdate& update, const ProgressSender& progress);

    std::optional<FeedEntry> pending_update() const;

    // Checks the package again, starts the update program on it and ends this process with code 0.
    // Returns only the reason why it could not.
    InstallerError apply_and_restart(const FeedEntry& entry,
                                     std::span<const std::string> restart_args);

private:
    Installation installation_;
    std::unique_ptr<UpdateSource> source_;
    PackageStore store_;
};

// The arguments that hand a kept release to the update program.
std::vector<std::string> update_program_arguments(const SemVer& version,
                                                  std::span<const std::string> restart_args);

// For the start hook and the update program: the package of `version`, checked against its
// record. One that fails is discarded, so that no start tries it again.
InstallerResult<FeedEntry> checked_package(const PackageStore& store, const SemVer& version);

}  // namespace norva::installer
