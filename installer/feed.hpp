// The release feed, a JSON document whose "Assets" array lists one entry per package file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/installer_error.hpp"

namespace norva::installer {

struct FeedEntry {
    std::string package_id;
    std::string version;
    // "full" or "delta"; only full packages are applied.
    std::string type;
    std::string file_name;
    // 64 hex digits, and the package's length in bytes, when the feed gives them.
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;

    bool operator==(const FeedEntry&) const = default;
};

using Feed = std::vector<FeedEntry>;

bool is_full(const FeedEntry& entry);

// A field of the wrong type counts as missing; a document that is not a feed is an error.
InstallerResult<Feed> parse_feed(std::string_view text);

std::string entry_json(const FeedEntry& entry);
InstallerResult<FeedEntry> parse_entry(std::string_view text);

// The JSON reader's error with the line and column of the byte it stopped at.
InstallerError json_error(std::string_view text, std::string_view message, std::size_t byte);

}  // namespace norva::installer
