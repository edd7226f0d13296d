// The helper's own update source: the stable feed, and on the beta channel the beta feed merged
// into it; only this program's full, safely named, well-versioned releases with their size and
// SHA-256 pass. Runs on the update thread.
#pragma once

#include <string>

#include "helper/update/updater.hpp"
#include "installer/http_source.hpp"

namespace norva {

class FeedSource final : public installer::UpdateSource {
public:
    FeedSource(std::string package_id, installer::HttpSource stable, installer::HttpSource beta,
               installer::HttpSource packages, UpdateChannel channel);

    installer::InstallerResult<installer::Feed> fetch_feed(
        std::string_view channel, const installer::InstalledPackage& installed,
        std::string_view staged_user_id) override;

    installer::InstallerResult<void> download_package(const installer::FeedEntry& entry,
                                                      const platform::Path& target,
                                                      installer::ProgressSender progress) override;

    // The merge and the filters, apart from the requests.
    installer::Feed merged(installer::InstallerResult<installer::Feed> stable,
                           installer::InstallerResult<installer::Feed> beta) const;
    installer::Feed filtered(installer::Feed feed) const;

private:
    std::string package_id_;
    installer::HttpSource stable_;
    installer::HttpSource beta_;
    installer::HttpSource packages_;
    UpdateChannel channel_;
};

namespace updater {

// For the URL that a package is fetched from: 1 to 200 bytes of letters, digits, "+-._", with no
// "..". The packages folder names its files by version, never by this name.
bool is_safe_package_name(std::string_view name);

}  // namespace updater
}  // namespace norva
