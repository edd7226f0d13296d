// The system's file and folder dialogs, as the helper shows them to the user. Each call waits
// until the dialog closes, so it runs on a thread that may block.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/path.hpp"

namespace norva::platform {

namespace dialog {
struct Chosen {
    std::vector<Path> paths;  // One for a folder dialog.
};
struct Cancelled {};
// No dialog can be shown on this system.
struct Unavailable {};
}  // namespace dialog

using DialogOutcome = std::variant<dialog::Chosen, dialog::Cancelled, dialog::Unavailable>;

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    virtual DialogOutcome choose_folder(const std::string& title) = 0;
    // Several audio files at once.
    virtual DialogOutcome choose_files(const std::string& title) = 0;
};

// Linux: zenity, started through no shell, where it is installed and a display is there.
std::shared_ptr<DialogProvider> system_dialogs();

}  // namespace norva::platform
