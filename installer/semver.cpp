#include "installer/semver.hpp"

#include <algorithm>
#include <compare>
#include <tuple>

#include "base/text.hpp"

namespace norva::installer {
namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

std::optional<std::uint64_t> number(std::string_view text) {
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    return parse_decimal<std::uint64_t>(text);
}

std::strong_ordering compare_identifiers(const std::string& left, const std::string& right) {
    const bool left_number = is_digits(left);
    const bool right_number = is_digits(right);
    if (left_number && right_number) {
        if (left.size() != right.size()) {
            return left.size() <=> right.size();
        }
        return left.compare(right) <=> 0;
    }
    if (left_number != right_number) {
        return left_number ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return left.compare(right) <=> 0;
}

}  // namespace

std::string SemVer::text() const {
    std::string text = concat(major, ".", minor, ".", patch);
    for (std::size_t index = 0; index < pre_release.size(); ++index) {
        text += concat(index == 0 ? "-" : ".", pre_release[index]);
    }
    if (!build.empty()) {
        text += concat("+", build);
    }
    return text;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto order =
            std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
        std::is_neq(order)) {
        return order;
    }
    if (pre_release.empty() || other.pre_release.empty()) {
        return pre_release.empty() <=> other.pre_release.empty();
    }
    const std::size_t shared = std::min(pre_release.size(), other.pre_release.size());
    for (std::size_t index = 0; index < shared; ++index) {
        if (auto order = compare_identifiers(pre_release[index], other.pre_release[index]);
            std::is_neq(order)) {
            return order;
        }
    }
    return pre_release.size() <=> other.pre_release.size();
}

std::optional<SemVer> parse_semver(std::string_view text, std::string* error) {
    const auto refuse = [&](std::string_view why) -> std::optional<SemVer> {
        if (error) {
            *error = concat("invalid version ", text, ": ", why);
        }
        return std::nullopt;
    };
    SemVer version;
    std::string_view rest = text;
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        for (const std::string_view piece : split(version.build, '.')) {
            if (!is_identifier(piece)) {
                return refuse("bad build metadata");
            }
        }
    }
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (const std::string_view piece : split(rest.substr(dash + 1), '.')) {
            if (!is_identifier(piece) || (is_digits(piece) && !number(piece))) {
                return refuse("bad pre-release");
            }
            version.pre_release.emplace_back(piece);
        }
        rest = rest.substr(0, dash);
    }
    const auto core = split(rest, '.');
    if (core.size() != 3) {
        return refuse("expected major.minor.patch");
    }
    const auto major = number(core[0]);
    const auto minor = number(core[1]);
    const auto patch = number(core[2]);
    if (!major || !minor || !patch) {
        return refuse("expected whole numbers without leading zeros");
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace norva::installer
