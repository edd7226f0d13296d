// The packages folder: each downloaded release as <version>.package beside its record
// <version>.json, named by the parsed version and never by the feed's file name. A package is
// checked against its record's size and SHA-256 whenever it is about to be used.
#pragma once

#include <optional>

#include "installer/feed.hpp"
#include "installer/semver.hpp"
#include "platform/path.hpp"

namespace norva::installer {

class PackageStore {
public:
    explicit PackageStore(platform::Path folder) : folder_(std::move(folder)) {}

    const platform::Path& folder() const { return folder_; }
    platform::Path package_path(const SemVer& version) const;
    platform::Path partial_path(const SemVer& version) const;

    // Checks the partial file of the entry's version, then keeps it with its record.
    InstallerResult<void> keep(const FeedEntry& entry, const SemVer& version);

    // The newest kept release that is newer than `running`.
    std::optional<FeedEntry> newest_after(const SemVer& running) const;

    // The record of a kept release, and whether its package still matches it.
    InstallerResult<FeedEntry> record(const SemVer& version) const;
    InstallerResult<void> verify(const FeedEntry& entry, const platform::Path& package) const;

    void discard(const SemVer& version) const;
    // Everything of releases up to `running`, and partial files.
    void discard_up_to(const SemVer& running) const;

private:
    platform::Path record_path(const SemVer& version) const;

    platform::Path folder_;
};

}  // namespace norva::installer
