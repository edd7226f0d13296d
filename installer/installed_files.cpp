#include "installer/installed_files.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/hex.hpp"
#include "base/text.hpp"
#include "installer/installer_log.hpp"
#include "platform/file_system.hpp"
#include "platform/program_file.hpp"
#include "platform/random.hpp"

namespace norva::installer {
namespace {

// The names under which the build puts the programs into the helper.
struct CarriedProgram {
    std::string_view name;
    platform::Path (Installation::*place)() const;
};

constexpr std::array CARRIED_PROGRAMS{
    CarriedProgram{"NORVA_UPDATE_PROGRAM", &Installation::update_program},
    CarriedProgram{"NORVA_UNINSTALLER", &Installation::uninstaller},
};

// Earlier releases named their moved-out update program after the uninstall that moved it.
constexpr std::array MOVED_OUT_PREFIXES{std::string_view("norva-update-"),
                                        std::string_view("norva-uninstall-")};
constexpr std::size_t MOVED_OUT_RANDOM_BYTES = 8;

bool is_moved_out_name(std::string_view name) {
    return std::ranges::any_of(MOVED_OUT_PREFIXES, [&](std::string_view prefix) {
        if (!name.starts_with(prefix)) {
            return false;
        }
        const std::string_view rest = name.substr(prefix.size());
        const std::size_t digits = 2 * MOVED_OUT_RANDOM_BYTES;
        return rest.size() > digits && rest.substr(digits) == ".exe" &&
               std::ranges::all_of(rest.substr(0, digits), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
    });
}

InstallerError io_error(std::string text) {
    return {.kind = InstallerError::Kind::Io, .text = std::move(text)};
}

InstallerError cannot_write(const platform::Path& file, const platform::IoError& error) {
    return io_error(concat("cannot write ", platform::path_to_utf8(file), ": ", error.message));
}

InstallerResult<void> put_in_place(const platform::Path& target, ByteView bytes,
                                   const platform::Path& folder) {
    const std::string_view contents(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A setup whose files are already these, or a second run of the hook, changes nothing.
    if (const auto current = platform::read_file(target, bytes.size());
        current && *current == contents) {
        return {};
    }
    platform::Path fresh = target;
    fresh += ".new";
    auto written = platform::replace_file(target, fresh, contents);
    if (written) {
        return {};
    }
    if (!platform::file_info(target)) {
        return fail(cannot_write(target, written.error()));
    }
    // A running program, such as the update program that runs the update hook, can only be moved
    // away.
    const auto moved = move_out_of(target, folder);
    if (!moved) {
        return fail(cannot_write(target, written.error()));
    }
    if (written = platform::replace_file(target, fresh, contents); !written) {
        // The installation keeps the program that it had.
        (void)platform::move_new(*moved, target);
        return fail(cannot_write(target, written.error()));
    }
    return {};
}

platform::UninstallEntry entry_of(const Installation& installation) {
    return {
        .display_name = "Norva helper",
        .publisher = "Norva",
        .version = installation.version.text(),
        .folder = installation.root,
        .icon = installation.helper(),
        .uninstaller = installation.uninstaller(),
        // The update program waits for the uninstaller, so that whoever runs this learns how the
        // uninstall ended; the uninstaller alone goes on from a copy of itself and ends at once.
        .quiet_program = installation.update_program(),
        .quiet_arguments = "--uninstall /S",
    };
}

}  // namespace

InstallerResult<void> settle_installation(const Installation& installation,
                                          platform::EntryOwner owner) {
    remove_moved_out_programs(installation.root);
    for (const CarriedProgram& program : CARRIED_PROGRAMS) {
        if (const auto bytes = platform::carried_file(program.name)) {
            NORVA_TRY(put_in_place((installation.*program.place)(), *bytes, installation.root));
        }
    }
    if (auto written = platform::write_uninstall_entry(PACKAGE_ID, entry_of(installation), owner);
        !written) {
        return fail(io_error(
            concat("cannot write the entry of the installed programs: ", written.error().message)));
    }
    return {};
}

std::optional<platform::Path> move_out_of(const platform::Path& program,
                                          const platform::Path& folder) {
    std::array<std::uint8_t, MOVED_OUT_RANDOM_BYTES> random{};
    platform::fill_random(random);
    const platform::Path name =
        platform::path_from_utf8(concat(MOVED_OUT_PREFIXES[0], to_hex(random), ".exe"));
    for (const platform::Path& place : {platform::temporary_folder(), folder.parent_path()}) {
        if (platform::move_new(program, place / name)) {
            return place / name;
        }
    }
    return std::nullopt;
}

void remove_moved_out_programs(const platform::Path& folder) {
    for (const platform::Path& place : {platform::temporary_folder(), folder.parent_path()}) {
        const auto entries = platform::list_folder(place);
        if (!entries) {
            continue;
        }
        for (const platform::Path& entry : *entries) {
            // One that still runs cannot be removed, and is left for a later run.
            if (is_moved_out_name(platform::path_to_utf8(entry.filename()))) {
                (void)platform::remove_file(entry);
            }
        }
    }
}

}  // namespace norva::installer
