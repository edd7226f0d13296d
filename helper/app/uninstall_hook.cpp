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
    if (!program || !platform::StartAtLogin::starts(platform::path_to_utf8(*program))) {
        return;
    }
    if (auto removed = platform::StartAtLogin::set(std::nullopt); !removed) {
        log_line(
            concat("uninstall: cannot remove start with Windows: ", to_string(removed.error())));
        return;
    }
    log_line("uninstall: start with Windows removed");
}

}  // namespace norva::uninstall
