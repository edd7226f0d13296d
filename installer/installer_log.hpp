// The installer's own log: records with a level and the module they come from. The program that
// runs the installer's code routes them into its log; before it has, they are dropped. Any thread.
#pragma once

#include <string_view>

namespace norva::installer {

// The installer's name, which every target below begins with.
inline constexpr std::string_view PACKAGE_NAME = "norva_installer";

// Where a record comes from, as the module path of its source.
namespace log_target {

inline constexpr std::string_view UPDATE_MANAGER = "norva_installer::update_manager";
// The update program is the update manager's own: it applies what the manager hands it.
inline constexpr std::string_view UPDATE_PROGRAM =
    "norva_installer::update_manager::update_program";
inline constexpr std::string_view START_HOOK = "norva_installer::start_hook";
inline constexpr std::string_view HTTP_SOURCE = "norva_installer::http_source";

}  // namespace log_target

enum class LogLevel { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view to_string(LogLevel level);

struct LogRecord {
    LogLevel level = LogLevel::Info;
    std::string_view target;
    std::string_view message;
};

class Logger {
public:
    virtual ~Logger() = default;

    virtual bool enabled(LogLevel level, std::string_view target) const = 0;
    // Writes the record when `enabled` holds for it.
    virtual void log(const LogRecord& record) = 0;
    virtual void flush() = 0;
};

// Main sets it before any other thread starts and keeps it for the process's life. Returns the one
// it replaces, or null.
Logger* set_logger(Logger* logger);

void log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace norva::installer
