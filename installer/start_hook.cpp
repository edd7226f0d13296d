#include "installer/start_hook.hpp"

#include "base/text.hpp"
#include "installer/installed_files.hpp"
#include "installer/installer_log.hpp"
#include "installer/update_manager.hpp"
#include "platform/child_process.hpp"
#include "platform/process.hpp"

namespace norva::installer {
namespace {

void report_error(std::string_view message) {
    log(LogLevel::Error, log_target::START_HOOK, message);
}

// 0 once the installation holds what the setup of this version leaves, else 1.
int settle(platform::EntryOwner owner) {
    auto installation = Installation::locate();
    if (!installation) {
        report_error(to_string(installation.error()));
        return 1;
    }
    if (auto settled = settle_installation(*installation, owner); !settled) {
        report_error(to_string(settled.error()));
        return 1;
    }
    return 0;
}

[[noreturn]] void run_hook(std::span<const std::string> arguments, const UninstallHook& uninstall) {
    const std::string kind = arguments.size() > 1 ? arguments[1] : "";
    const std::string version = arguments.size() > 2 ? arguments[2] : "";
    if (kind == "uninstall") {
        uninstall(version);
    } else if (kind == "install") {
        platform::exit_process(settle(platform::EntryOwner::AnyFolder));
    } else if (kind == "update") {
        // A folder that no setup made, or whose entry another installation took over, keeps that.
        platform::exit_process(settle(platform::EntryOwner::ThisFolder));
    } else if (kind != "obsolete") {
        // A start that cannot go on; 2 is the mcp mode's code for its own arguments.
        report_error(concat("unknown hook ", kind));
        platform::exit_process(1);
    }
    platform::exit_process(0);
}

void hand_over_pending(std::span<const std::string> arguments) {
    auto installation = Installation::locate();
    if (!installation) {
        return;
    }
    const PackageStore store(installation->packages());
    const auto pending = store.newest_after(installation->version);
    if (!pending) {
        return;
    }
    const auto version = parse_semver(pending->version);
    if (!version) {
        return;
    }
    if (auto checked = checked_package(store, *version); !checked) {
        report_error(concat(version->text(), " discarded: ", to_string(checked.error())));
        return;
    }
    if (auto started = platform::start_program(installation->update_program(),
                                               update_program_arguments(*version, arguments));
        !started) {
        report_error(concat(version->text(), " discarded: cannot start ",
                            platform::path_to_utf8(installation->update_program()), ": ",
                            started.error().message));
        store.discard(*version);
        return;
    }
    platform::exit_process(0);
}

}  // namespace

void run_start_hook(std::span<const std::string> arguments, const UninstallHook& uninstall,
                    ApplyPermission permission) {
    if (!arguments.empty() && arguments[0] == "--hook") {
        run_hook(arguments, uninstall);
    }
    if (permission == ApplyPermission::Granted) {
        hand_over_pending(arguments);
    }
}

}  // namespace norva::installer
