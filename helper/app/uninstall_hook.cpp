#include "helper/app/uninstall_hook.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/app/data_folder.hpp"
#include "helper/app/log_file.hpp"
#include "platform/desktop.hpp"
#include "platform/process.hpp"

namespace norva::uninstall {

void remove_start_with_windows(std::string_view) {
    // An uninstall leaves no log in the temporary folder, where no one would look for it.
    if (const auto folder = app::user_data_folder()) {
        app::open_log(*folder, app::LogRotation::Keep);
    }
    const auto program = platform::executable_path();
    if (!program) {
        return;
    }
    const auto cannot = [](const platform::IoError& error) {
        log_line(concat("uninstall: cannot remove start with Windows: ", to_string(error)));
    };
    // A missing entry was never set: that leaves no line.
    const auto ours = platform::StartAtLogin::starts(platform::path_to_utf8(*program));
    if (!ours) {
        cannot(ours.error());
        return;
    }
    if (!*ours) {
        return;
    }
    if (auto removed = platform::StartAtLogin::set(std::nullopt); !removed) {
        cannot(removed.error());
        return;
    }
    log_line("uninstall: start with Windows removed");
}

}  // namespace norva::uninstall
