#include "helper/app/update_logger.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

namespace norva::app {

using installer::LogLevel;

UpdateLogger::UpdateLogger(LineWriter write) : write_(std::move(write)) {}

bool UpdateLogger::enabled(LogLevel level, std::string_view target) const {
    if (!target.starts_with(installer::PACKAGE_NAME)) {
        return false;
    }
    return level == LogLevel::Error || level == LogLevel::Warn ||
           (level == LogLevel::Info && target.starts_with(installer::log_target::UPDATE_MANAGER));
}

void UpdateLogger::log(const installer::LogRecord& record) {
    if (enabled(record.level, record.target)) {
        write_(concat("update: ", installer::PACKAGE_NAME, " ", to_string(record.level), ": ",
                      record.message));
    }
}

void route_installer_log() {
    // Never destroyed: threads still log while the process ends.
    static UpdateLogger& logger = *new UpdateLogger([](std::string_view line) { log_line(line); });
    installer::set_logger(&logger);
}

}  // namespace norva::app
