#include "installer/installer_log.hpp"

#include <atomic>

namespace norva::installer {
namespace {

std::atomic<Logger*> process_logger{nullptr};

}  // namespace

std::string_view to_string(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Warn:
            return "WARN";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Trace:
            return "TRACE";
    }
    return "INFO";
}

Logger* set_logger(Logger* logger) {
    return process_logger.exchange(logger);
}

void log(LogLevel level, std::string_view target, std::string_view message) {
    Logger* logger = process_logger.load();
    if (logger != nullptr && logger->enabled(level, target)) {
        logger->log({level, target, message});
    }
}

}  // namespace norva::installer
