#include "helper/app/update_logger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norva::app {
namespace {

using installer::LogLevel;

TEST(UpdateLogger, WritesTheInstallersWarningsAndItsUpdateManagersNews) {
    struct Case {
        LogLevel level;
        std::string_view target;
        std::string_view line;  // Empty when the record is dropped.
    };
    const std::vector<Case> cases{
        {LogLevel::Error, "norva_installer::start_hook", "update: norva_installer ERROR: m"},
        {LogLevel::Warn, "norva_installer::http_source", "update: norva_installer WARN: m"},
        {LogLevel::Info, "norva_installer::update_manager", "update: norva_installer INFO: m"},
        {LogLevel::Info, "norva_installer::update_manager::update_program",
         "update: norva_installer INFO: m"},
        {LogLevel::Info, "norva_installer::http_source", ""},
        {LogLevel::Info, "norva_installer", ""},
        {LogLevel::Debug, "norva_installer::update_manager", ""},
        {LogLevel::Trace, "norva_installer::update_manager", ""},
        {LogLevel::Error, "another_package::update_manager", ""},
        {LogLevel::Warn, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        UpdateLogger logger([&](std::string_view line) { lines.emplace_back(line); });
        logger.log({c.level, c.target, "m"});
        const std::vector<std::string> expected =
            c.line.empty() ? std::vector<std::string>{} : std::vector{std::string(c.line)};
        EXPECT_EQ(lines, expected) << to_string(c.level) << " " << c.target;
        EXPECT_EQ(logger.enabled(c.level, c.target), !c.line.empty());
    }
}

TEST(UpdateLogger, TakesTheRecordsOfTheInstallerOnceRouted) {
    std::vector<std::string> lines;
    UpdateLogger logger([&](std::string_view line) { lines.emplace_back(line); });
    installer::Logger* before = installer::set_logger(&logger);
    installer::log(LogLevel::Warn, installer::log_target::HTTP_SOURCE, "Retrying operation");
    installer::log(LogLevel::Info, installer::log_target::START_HOOK, "dropped");
    installer::set_logger(before);
    EXPECT_EQ(lines, std::vector<std::string>{"update: norva_installer WARN: Retrying operation"});
}

}  // namespace
}  // namespace norva::app
