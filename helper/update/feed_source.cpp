#include "helper/update/feed_source.hpp"

#include <algorithm>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/update/error_kind.hpp"
#include "installer/semver.hpp"

namespace norva {
namespace {

using installer::Feed;
using installer::FeedEntry;
using installer::InstallerError;
using installer::InstallerResult;

// A SHA-256 in hex digits of either case.
bool is_hex_digest(const std::optional<std::string>& text) {
    return text && text->size() == 64 && from_hex(*text);
}

bool has_same_name(const Feed& feed, const FeedEntry& entry) {
    return std::ranges::any_of(feed, [&](const FeedEntry& kept) {
        return equal_ignoring_ascii_case(kept.file_name, entry.file_name);
    });
}

// Logs a feed that failed for another reason than not being published.
void note_unavailable(const InstallerError& failure, std::string_view which,
                      std::string_view other) {
    const UpdateError error = updater::error_kind(failure);
    if (error.kind != UpdateError::Kind::NoFeed) {
        log_line(
            concat("update: ", which, " feed unavailable (", to_string(error), "), using ", other));
    }
}

}  // namespace

namespace updater {

bool is_safe_package_name(std::string_view name) {
    if (name.empty() || name.size() > 200 || name == "." ||
        name.find("..") != std::string_view::npos) {
        return false;
    }
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.' || c == '_';
    });
}

}  // namespace updater

FeedSource::FeedSource(std::string package_id, installer::HttpSource stable,
                       installer::HttpSource beta, installer::HttpSource packages,
                       UpdateChannel channel)
    : package_id_(std::move(package_id)),
      stable_(std::move(stable)),
      beta_(std::move(beta)),
      packages_(std::move(packages)),
      channel_(channel) {}

InstallerResult<Feed> FeedSource::fetch_feed(std::string_view channel,
                                             const installer::InstalledPackage&, std::string_view) {
    auto stable = stable_.fetch_feed(channel);
    if (channel_ == UpdateChannel::Stable) {
        if (!stable) {
            return stable;
        }
        return filtered(std::move(*stable));
    }
    auto beta = beta_.fetch_feed(channel);
    if (!stable && !beta) {
        return stable;
    }
    return filtered(merged(std::move(stable), std::move(beta)));
}

Feed FeedSource::merged(InstallerResult<Feed> stable, InstallerResult<Feed> beta) const {
    if (!stable) {
        note_unavailable(stable.error(), "stable", "beta");
        return std::move(*beta);
    }
    if (!beta) {
        note_unavailable(beta.error(), "beta", "stable");
        return std::move(*stable);
    }
    Feed feed = std::move(*stable);
    for (FeedEntry& entry : *beta) {
        if (!has_same_name(feed, entry)) {
            feed.push_back(std::move(entry));
        }
    }
    return feed;
}

Feed FeedSource::filtered(Feed feed) const {
    const bool beta = channel_ == UpdateChannel::Beta;
    std::erase_if(feed, [&](const FeedEntry& entry) {
        if (entry.package_id.size() != package_id_.size() ||
            !equal_ignoring_ascii_case(entry.package_id, package_id_) ||
            !updater::is_safe_package_name(entry.file_name)) {
            return true;
        }
        if (beta && !(entry.type.size() == 4 && equal_ignoring_ascii_case(entry.type, "full"))) {
            return true;
        }
        // A package is only ever kept when its size and digest can be checked.
        if (!entry.size || !is_hex_digest(entry.sha256)) {
            return true;
        }
        const auto version = installer::parse_semver(entry.version);
        return !version || (version->is_pre_release() && !beta);
    });
    return feed;
}

InstallerResult<void> FeedSource::download_package(const FeedEntry& entry,
                                                   const platform::Path& target,
                                                   installer::ProgressSender progress) {
    if (!updater::is_safe_package_name(entry.file_name)) {
        return fail(InstallerError{.kind = InstallerError::Kind::InvalidPackage,
                                   .text = concat("unsafe package name ", entry.file_name)});
    }
    auto got = packages_.download(entry, target, progress);
    if (!got && updater::error_kind(got.error()).kind == UpdateError::Kind::NoFeed) {
        return fail(installer::text_error(concat(updater::PACKAGE_NOT_FOUND, entry.file_name)));
    }
    return got;
}

}  // namespace norva
