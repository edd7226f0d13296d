// What the helper asks of the user's desktop: the default browser, the user's language, and
// starting at login. Main thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/io_error.hpp"

namespace norva::platform {

// Only http and https addresses, handed to the system's opener through no shell. The error text
// never repeats the address, which may carry a secret.
Result<void, std::string> open_in_browser(std::string_view address);

// Whether http or https, letter case aside, begins the address.
bool is_web_address(std::string_view address);

// As Unicode text. The error text is the step that failed, such as "cannot open the clipboard".
Result<void, std::string> copy_to_clipboard(std::string_view text);

// Linux: the first of LC_ALL, LC_MESSAGES and LANG that is set; Windows: the user's UI language.
bool user_language_is_french();

// Starting this program at login with the same command line.
class StartAtLogin {
public:
    // The text that the system's start entry holds for the program and its arguments.
    static std::string command_line(std::string_view program,
                                    std::span<const std::string> arguments);

    // True only when the entry holds exactly this command line.
    static bool is_set(std::string_view command_line);

    // True when the entry starts this program, with any arguments; on Windows letter case does
    // not count. A missing entry is false; one that is there but cannot be read is the error.
    static IoResult<bool> starts(std::string_view program);

    // Nothing removes the entry; a missing entry is no failure.
    static IoResult<void> set(std::optional<std::string_view> command_line);
};

}  // namespace norva::platform
