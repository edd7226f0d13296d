// Version numbers of releases: major.minor.patch, an optional pre-release and build metadata, and
// their precedence. Any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::installer {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::string build;

    bool is_pre_release() const { return !pre_release.empty(); }

    // The version's text, as parsed: it is what names the local files of a release.
    std::string text() const;

    // Precedence: build metadata does not count, and a pre-release comes before its release.
    std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const { return std::is_eq(*this <=> other); }
};

// Nullopt, with the reason in `error` when given, for text that is not a version.
std::optional<SemVer> parse_semver(std::string_view text, std::string* error = nullptr);

}  // namespace norva::installer
