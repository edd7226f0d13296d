// Feeds and packages over HTTPS: releases.<channel>.json and the package files under one base URL.
// A redirect is followed only to https or to this computer. Runs on the calling thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "installer/update_source.hpp"
#include "platform/file.hpp"
#include "platform/http_client.hpp"

namespace norva::installer {

// The most that a feed document may hold.
inline constexpr std::uint64_t FEED_SIZE_LIMIT = 4 * 1024 * 1024;
inline constexpr int REDIRECT_LIMIT = 5;

class HttpSource {
public:
    using Client = std::function<Result<platform::HttpAnswer, platform::HttpFailure>(
        const platform::HttpGet&)>;

    HttpSource(std::string base_url, std::chrono::milliseconds timeout,
               std::optional<platform::Path> trusted_certificates = std::nullopt,
               Client client = platform::http_get);

    InstallerResult<Feed> fetch_feed(std::string_view channel) const;

    // Stops at the entry's "Size": an entry without one is refused before any request.
    InstallerResult<void> download(const FeedEntry& entry, const platform::Path& target,
                                   const ProgressSender& progress) const;

private:
    // Follows redirects; the body goes to `on_body`. More than `size_limit` bytes fail as a size
    // mismatch of `subject`.
    InstallerResult<void> get(std::string url, std::string_view subject, std::uint64_t size_limit,
                              const std::function<bool(ByteView)>& on_body,
                              const ProgressSender& progress) const;

    std::string base_url_;
    std::chrono::milliseconds timeout_;
    std::optional<platform::Path> trusted_certificates_;
    Client client_;
};

// Opens a file for writing, trying again after 333, 666 and 1000 ms.
InstallerResult<platform::File> create_with_retries(const platform::Path& path);

}  // namespace norva::installer
