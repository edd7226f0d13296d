#include "installer/installation.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"

namespace norva::installer {
namespace {

constexpr std::size_t INSTALL_FILE_LIMIT = 4096;

bool is_channel_name(std::string_view channel) {
    return !channel.empty() && channel.size() <= 64 && std::ranges::all_of(channel, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

InstallerError not_installed(std::string text) {
    return {.kind = InstallerError::Kind::NotInstalled, .text = std::move(text)};
}

}  // namespace

platform::Path Installation::update_program() const {
    return root / platform::path_from_utf8(
                      concat("norva-update", platform::path_to_utf8(helper_name.extension())));
}

platform::Path Installation::uninstaller() const {
    return root / platform::path_from_utf8(
                      concat("uninstall", platform::path_to_utf8(helper_name.extension())));
}

InstallerResult<Installation> Installation::locate() {
    auto program = platform::executable_path();
    if (!program) {
        return fail(
            not_installed(concat("cannot find the running program: ", program.error().message)));
    }
    return at(program->parent_path(), program->filename());
}

InstallerResult<Installation> Installation::at(const platform::Path& root,
                                               platform::Path helper_name) {
    const platform::Path file = root / INSTALL_FILE;
    const std::string where = platform::path_to_utf8(file);
    auto text = platform::read_file(file, INSTALL_FILE_LIMIT);
    if (!text) {
        return fail(not_installed(concat("cannot read ", where, ": ", text.error().message)));
    }
    const auto document = nlohmann::json::parse(*text, nullptr, false);
    const auto field = [&](const char* key) -> std::string {
        if (!document.is_object()) {
            return "";
        }
        const auto found = document.find(key);
        return found != document.end() && found->is_string() ? found->get<std::string>() : "";
    };
    if (field("id") != PACKAGE_ID) {
        return fail(not_installed(concat(where, " names no ", PACKAGE_ID)));
    }
    std::string why;
    auto version = parse_semver(field("version"), &why);
    if (!version) {
        return fail(not_installed(concat(where, ": ", why)));
    }
    std::string channel = field("channel");
    if (!is_channel_name(channel)) {
        return fail(not_installed(concat(where, " names no valid channel")));
    }
    return Installation{root, std::move(helper_name), std::move(*version), std::move(channel)};
}

std::string install_json(const SemVer& version, std::string_view channel) {
    return nlohmann::json{{"id", PACKAGE_ID}, {"version", version.text()}, {"channel", channel}}
        .dump();
}

InstallerResult<void> Installation::record_version(const SemVer& new_version) const {
    if (auto written = platform::replace_file(root / INSTALL_FILE, root / "install.json.new",
                                              install_json(new_version, channel));
        !written) {
        return fail(
            InstallerError{.kind = InstallerError::Kind::Io, .text = written.error().message});
    }
    return {};
}

}  // namespace norva::installer
