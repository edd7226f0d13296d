// Takes the installer's log records into the helper's log as "update: " lines: its errors and
// warnings, and what its update manager reports. Any thread.
#pragma once

#include <functional>
#include <string_view>

#include "installer/installer_log.hpp"

namespace norva::app {

class UpdateLogger final : public installer::Logger {
public:
    using LineWriter = std::function<void(std::string_view)>;

    // `write` is the log line writer but in tests.
    explicit UpdateLogger(LineWriter write);

    bool enabled(installer::LogLevel level, std::string_view target) const override;
    // "update: <package> <LEVEL>: <message>".
    void log(const installer::LogRecord& record) override;
    void flush() override {}

private:
    LineWriter write_;
};

// First thing in main, before any of the installer's code runs.
void route_installer_log();

}  // namespace norva::app
