// Where the update manager gets its feed and its packages from. The manager owns its source and
// calls it on the thread that checks or downloads.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "installer/feed.hpp"
#include "platform/path.hpp"

namespace norva::installer {

// Percentages of a download, 0 to 100.
using ProgressSender = std::function<void(std::int16_t percent)>;

struct InstalledPackage {
    std::string id;
    std::string version;
};

class UpdateSource {
public:
    virtual ~UpdateSource() = default;

    virtual InstallerResult<Feed> fetch_feed(std::string_view channel,
                                             const InstalledPackage& installed,
                                             std::string_view staged_user_id) = 0;

    // Writes the package to `target`, a file of the packages folder that the manager renames once
    // it has checked it.
    virtual InstallerResult<void> download_package(const FeedEntry& entry,
                                                   const platform::Path& target,
                                                   ProgressSender progress) = 0;
};

}  // namespace norva::installer
