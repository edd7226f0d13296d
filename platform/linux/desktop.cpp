// The browser through xdg-open, the language from the locale variables, and the start at login
// as an XDG autostart entry.

#include "platform/desktop.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>
#include <tuple>

#include "base/text.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "platform/linux/system_call.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace norva::platform {
namespace {

constexpr std::string_view ENTRY_NAME = "norva-helper.desktop";

Path autostart_folder() {
    const auto config = environment_variable("XDG_CONFIG_HOME");
    if (config && !config->empty() && config->starts_with('/')) {
        return path_from_utf8(*config) / "autostart";
    }
    return path_from_utf8(environment_variable("HOME").value_or("")) / ".config" / "autostart";
}

// An argument of an Exec line: quoted when it holds a reserved character.
std::string exec_argument(std::string_view argument) {
    constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";
    const bool needs_quotes = argument.empty() || argument.find_first_of(RESERVED) != argument.npos;
    std::string written;
    for (const char c : argument) {
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            written += '\\';
        }
        written += c;
        if (c == '%') {
            written += '%';
        }
    }
    return needs_quotes ? concat("\"", written, "\"") : written;
}

// The escapes of a string value in a desktop entry.
std::string entry_value(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string entry_text(std::string_view command_line) {
    return concat("[Desktop Entry]\nType=Application\nName=Norva helper\nExec=",
                  entry_value(command_line), "\nX-GNOME-Autostart-enabled=true\n");
}

IoResult<std::string> read_entry() {
    constexpr std::size_t ENTRY_LIMIT = 65'536;
    return read_file(autostart_folder() / ENTRY_NAME, ENTRY_LIMIT);
}

}  // namespace

Result<void, std::string> open_in_browser(std::string_view address) {
    if (!is_web_address(address)) {
        return fail(std::string("only http and https addresses are opened"));
    }
    const ChildSignals attributes;

    std::string program = "xdg-open";
    std::string argument(address);
    char* arguments[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int failed =
        posix_spawnp(&child, program.c_str(), nullptr, attributes.get(), arguments, environ);
    if (failed != 0) {
        return fail(concat("cannot start xdg-open: ", std::strerror(failed)));
    }
    // The opener returns once the browser has the address; nobody else waits for it.
    std::thread([child] {
        int status = 0;
        ::waitpid(child, &status, 0);
    }).detach();
    return {};
}

// Nothing on Linux asks for it: there is no tray menu to click.
Result<void, std::string> copy_to_clipboard(std::string_view) {
    return fail(std::string("cannot open the clipboard"));
}

bool user_language_is_french() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = environment_variable(name);
        if (!value || value->empty()) {
            continue;
        }
        const std::string_view locale = *value;
        return locale.starts_with("fr") &&
               (locale.size() == 2 ||
                std::string_view("_.@").find(locale[2]) != std::string_view::npos);
    }
    return false;
}

std::string StartAtLogin::command_line(std::string_view program,
                                       std::span<const std::string> arguments) {
    std::string line = exec_argument(program);
    for (const std::string& argument : arguments) {
        line += ' ';
        line += exec_argument(argument);
    }
    return line;
}

bool StartAtLogin::is_set(std::string_view command_line) {
    const auto text = read_entry();
    return text && *text == entry_text(command_line);
}

IoResult<bool> StartAtLogin::starts(std::string_view program) {
    const auto text = read_entry();
    if (!text) {
        if (text.error().kind == IoErrorKind::NotFound) {
            return false;
        }
        return fail(text.error());
    }
    const std::string prefix = concat("\nExec=", entry_value(exec_argument(program)));
    const std::size_t found = text->find(prefix);
    if (found == std::string::npos) {
        return false;
    }
    const std::size_t next = found + prefix.size();
    return next == text->size() || (*text)[next] == ' ' || (*text)[next] == '\n';
}

IoResult<void> StartAtLogin::set(std::optional<std::string_view> command_line) {
    const Path folder = autostart_folder();
    const Path entry = folder / ENTRY_NAME;
    if (!command_line) {
        auto removed = remove_file(entry);
        if (!removed && removed.error().kind != IoErrorKind::NotFound) {
            return removed;
        }
        return {};
    }
    NORVA_TRY(create_folders(folder));
    const Path temporary = folder / concat(ENTRY_NAME, ".tmp");
    {
        std::ignore = remove_file(temporary);
        NORVA_TRY_ASSIGN(File file, File::open(temporary, OpenMode::CreateNew));
        NORVA_TRY(file.write(as_byte_view(entry_text(*command_line))));
    }
    return move_replacing(temporary, entry);
}

}  // namespace norva::platform
