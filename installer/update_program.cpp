#include "installer/update_program.hpp"

#include <optional>
#include <vector>

#include "base/text.hpp"
#include "installer/installer_log.hpp"
#include "installer/update_manager.hpp"
#include "platform/child_process.hpp"
#include "platform/file_system.hpp"
#include "platform/program_file.hpp"

namespace norva::installer {
namespace {

void report(LogLevel level, std::string_view message) {
    log(level, log_target::UPDATE_PROGRAM, message);
}

struct Request {
    SemVer version;
    platform::ProcessId wait_for = 0;
    std::vector<std::string> restart_args;
};

std::optional<Request> parse_request(std::span<const std::string> arguments) {
    if (arguments.size() < 5 || arguments[0] != "--apply" || arguments[2] != "--wait" ||
        arguments[4] != "--") {
        return std::nullopt;
    }
    auto version = parse_semver(arguments[1]);
    auto process = parse_decimal<platform::ProcessId>(arguments[3]);
    if (!version || !process) {
        return std::nullopt;
    }
    return Request{std::move(*version), *process, {arguments.begin() + 5, arguments.end()}};
}

InstallerError io_error(const platform::IoError& error) {
    return {.kind = InstallerError::Kind::Io, .text = error.message};
}

InstallerResult<void> copy_package(const platform::Path& from, const platform::Path& to) {
    auto source = platform::File::open(from, platform::OpenMode::ReadNoLink);
    if (!source) {
        return fail(io_error(source.error()));
    }
    (void)platform::remove_file(to);
    auto target = platform::File::open(to, platform::OpenMode::CreateNew);
    if (!target) {
        return fail(io_error(target.error()));
    }
    std::vector<std::uint8_t> buffer(1 << 16);
    for (std::uint64_t offset = 0;;) {
        auto read = source->read_at(offset, buffer);
        if (!read) {
            return fail(io_error(read.error()));
        }
        if (*read == 0) {
            break;
        }
        if (auto written = target->write(ByteView(buffer.data(), *read)); !written) {
            return fail(io_error(written.error()));
        }
        offset += *read;
    }
    if (auto flushed = target->flush(); !flushed) {
        return fail(io_error(flushed.error()));
    }
    return {};
}

void run_update_hook(const Installation& installation, const SemVer& version,
                     std::chrono::milliseconds patience) {
    const std::vector<std::string> hook{"--hook", "update", version.text()};
    if (auto ran = platform::run_program(installation.helper(), hook, patience); !ran) {
        report(LogLevel::Warn, concat("the update hook failed: ", ran.error().message));
    } else if (*ran != 0) {
        report(LogLevel::Warn, concat("the update hook failed (exit code ", *ran, ")"));
    }
}

}  // namespace

InstallerResult<void> swap_in(const Installation& installation, const SemVer& version) {
    const PackageStore store(installation.packages());
    const platform::Path helper = installation.helper();
    platform::Path fresh = helper;
    fresh += ".new";
    if (auto copied = copy_package(store.package_path(version), fresh); !copied) {
        (void)platform::remove_file(fresh);
        return copied;
    }
    if (auto marked = platform::mark_executable(fresh); !marked) {
        (void)platform::remove_file(fresh);
        return fail(io_error(marked.error()));
    }
    if (auto moved = platform::move_replacing(fresh, helper); !moved) {
        (void)platform::remove_file(fresh);
        return fail(io_error(moved.error()));
    }
    // Until this is written the new helper reports the old version, and its first start applies
    // the same release again, which changes nothing.
    NORVA_TRY(installation.record_version(version));
    // The new helper's update hook shows the size of the folder without these.
    store.discard_up_to(version);
    return {};
}

int run_update_program(std::span<const std::string> arguments, const Installation& installation,
                       const UpdateProgramServices& services) {
    const auto request = parse_request(arguments);
    if (!request) {
        report(LogLevel::Error, "norva-update --apply <version> --wait <process> -- [arguments]");
        return 2;
    }
    const std::string version = request->version.text();
    report(LogLevel::Info, concat("applying ", version));
    if (!platform::wait_for_process(request->wait_for, services.process_patience)) {
        report(LogLevel::Error, concat("the helper did not end, ", version, " is not applied"));
        return 1;
    }

    bool applied = false;
    if (auto lock = services.lock_exclusively(); !lock) {
        report(LogLevel::Warn,
               concat("another helper is running, ", version, " waits for the next start"));
    } else {
        const PackageStore store(installation.packages());
        if (auto checked = checked_package(store, request->version); !checked) {
            report(LogLevel::Error, concat(version, " discarded: ", to_string(checked.error())));
        } else if (auto swapped = swap_in(installation, request->version); !swapped) {
            report(LogLevel::Error, concat(version, " discarded: ", to_string(swapped.error())));
            store.discard(request->version);
        } else {
            report(LogLevel::Info, concat(version, " applied"));
            applied = true;
        }
    }
    // The hook takes the instance lock itself, so it runs once the lock above is gone.
    if (applied) {
        run_update_hook(installation, request->version, services.hook_patience);
    }
    if (auto started = platform::start_program(installation.helper(), request->restart_args);
        !started) {
        report(LogLevel::Error, concat("cannot start the helper again: ", started.error().message));
    }
    return 0;
}

}  // namespace norva::installer
