#include "helper/storage/path_rules.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "platform/file_system.hpp"

namespace norva::disk {
namespace {

using platform::Path;

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

bool is_device_name(std::string_view component) {
    static constexpr std::array<std::string_view, 8> WORDS = {"con",    "prn",     "aux", "nul",
                                                              "conin$", "conout$", "com", "lpt"};
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '\t')) {
        stem.remove_suffix(1);
    }
    const std::string lower = ascii_lower(stem);
    for (std::size_t i = 0; i < 6; ++i) {
        if (lower == WORDS[i]) {
            return true;
        }
    }
    for (const std::string_view port : {WORDS[6], WORDS[7]}) {
        if (!lower.starts_with(port)) {
            continue;
        }
        const std::string_view number = std::string_view(lower).substr(port.size());
        if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') {
            return true;
        }
        // Superscript one, two and three, which the system treats as digits here.
        if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") {
            return true;
        }
    }
    return false;
}

bool has_control(std::string_view text) {
    for (std::string_view rest = text; !rest.empty();) {
        const auto point = first_code_point(rest);
        if (!point) {
            return true;  // Not UTF-8 at all is refused with the control characters.
        }
        if (point->value < 0x20 || (point->value >= 0x7F && point->value <= 0x9F)) {
            return true;
        }
        rest.remove_prefix(point->length);
    }
    return false;
}

bool is_dot(std::string_view c) {
    return c == "." || c == "..";
}

bool is_trailing(std::string_view c) {
    return !c.empty() && (c.back() == '.' || c.back() == ' ');
}

bool has_forbidden(std::string_view c) {
    return c.find_first_of("<>\"*?|") != std::string_view::npos;
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto slash = text.find('/');
        parts.push_back(text.substr(0, slash));
        if (slash == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(slash + 1);
    }
}

Failure<PathRefusal> refuse(PathRule rule) {
    return fail(PathRefusal{rule, {}});
}

}  // namespace

std::string_view code(PathRule rule) noexcept {
    switch (rule) {
        case PathRule::Empty:
            return "path.empty";
        case PathRule::TooLong:
            return "path.too_long";
        case PathRule::Absolute:
            return "path.absolute";
        case PathRule::Backslash:
            return "path.backslash";
        case PathRule::Colon:
            return "path.colon";
        case PathRule::Dot:
            return "path.dot";
        case PathRule::Control:
            return "path.control";
        case PathRule::Trailing:
            return "path.trailing";
        case PathRule::Device:
            return "path.device";
        case PathRule::Forbidden:
            return "path.forbidden";
        case PathRule::Reserved:
            return "path.reserved";
        case PathRule::Escapes:
            return "path.escapes";
        case PathRule::FolderChanged:
            return "path.folder_changed";
        case PathRule::IsDirectory:
            return "path.is_directory";
        case PathRule::NotFound:
            return "path.not_found";
        case PathRule::Io:
            return "path.io";
    }
    return "path.io";
}

Path RelativePath::under(const Path& folder) const {
    Path path = folder;
    for (const auto& component : components) {
        path /= platform::path_from_utf8(component);
    }
    return path;
}

bool names_own_data(const std::vector<std::string>& components) {
    if (!components.empty() && ascii_lower(components.front()) == ".norva") {
        return true;
    }
    return std::ranges::any_of(components,
                               [](const std::string& c) { return ascii_lower(c) == ".git"; });
}

Result<RelativePath, PathRefusal> check_relative_path(std::string_view text) {
    const bool absolute = text.starts_with('/');
    const auto parts = split(absolute ? text.substr(1) : text);
    const auto any = [&](auto&& test) { return std::ranges::any_of(parts, test); };
    // Each rule is checked over the whole path before the next, so the refusal does not depend
    // on which component comes first.
    if (text.empty() || any([](std::string_view c) { return c.empty(); })) {
        return refuse(PathRule::Empty);
    }
    if (text.size() > MAX_PATH_BYTES ||
        any([](std::string_view c) { return c.size() > MAX_COMPONENT_BYTES; })) {
        return refuse(PathRule::TooLong);
    }
    if (absolute) {
        return refuse(PathRule::Absolute);
    }
    if (text.find('\\') != std::string_view::npos) {
        return refuse(PathRule::Backslash);
    }
    if (text.find(':') != std::string_view::npos) {
        return refuse(PathRule::Colon);
    }
    if (any(is_dot)) {
        return refuse(PathRule::Dot);
    }
    if (has_control(text)) {
        return refuse(PathRule::Control);
    }
    if (any(is_trailing)) {
        return refuse(PathRule::Trailing);
    }
    if (any(is_device_name)) {
        return refuse(PathRule::Device);
    }
    if (any(has_forbidden)) {
        return refuse(PathRule::Forbidden);
    }
    RelativePath path;
    path.components.assign(parts.begin(), parts.end());
    if (names_own_data(path.components)) {
        return refuse(PathRule::Reserved);
    }
    return path;
}

Result<void, PathRefusal> is_reserved_name(std::string_view component) {
    if (component.empty()) {
        return refuse(PathRule::Empty);
    }
    if (is_dot(component)) {
        return refuse(PathRule::Dot);
    }
    if (is_trailing(component)) {
        return refuse(PathRule::Trailing);
    }
    if (is_device_name(component)) {
        return refuse(PathRule::Device);
    }
    return {};
}

PathRefusal io_refusal(const platform::IoError& error) {
    return {PathRule::Io, error.message};
}

Result<Path, PathRefusal> resolve_file(const Path& folder, const RelativePath& path) {
    const auto root = platform::resolve_path(folder);
    if (!root) {
        return refuse(PathRule::FolderChanged);
    }
    const auto resolved = platform::resolve_path(path.under(*root));
    if (!resolved) {
        if (resolved.error().kind == platform::IoErrorKind::NotFound) {
            return refuse(PathRule::NotFound);
        }
        return fail(io_refusal(resolved.error()));
    }
    const Path inside = resolved->lexically_relative(*root);
    if (inside.empty() || *inside.begin() == ".." || inside == ".") {
        return refuse(PathRule::Escapes);
    }
    std::vector<std::string> components;
    for (const auto& part : inside) {
        components.push_back(platform::path_to_utf8(part));
    }
    if (names_own_data(components)) {
        return refuse(PathRule::Reserved);
    }
    const auto info = platform::file_info(*resolved);
    if (!info) {
        return fail(io_refusal(info.error()));
    }
    if (info->kind == platform::FileKind::Directory) {
        return refuse(PathRule::IsDirectory);
    }
    if (info->kind != platform::FileKind::Regular) {
        return refuse(PathRule::NotFound);
    }
    return *resolved;
}

}  // namespace norva::disk
