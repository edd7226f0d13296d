// Drives the start-at-login entry from the command line, for the end-to-end tests:
//   start_at_login line <program> <argument>...   prints the command line
//   start_at_login set <program> <argument>...    registers it
//   start_at_login unset                          removes the entry
//   start_at_login is-set <program> <argument>... prints true or false
#include <iostream>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

int main(int argc, char** argv) {
    using norva::platform::StartAtLogin;
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        return 2;
    }
    const std::string& action = words[0];
    if (action == "unset") {
        const auto removed = StartAtLogin::set(std::nullopt);
        if (!removed) {
            std::cerr << removed.error().message << '\n';
        }
        return removed ? 0 : 1;
    }
    if (words.size() < 2) {
        return 2;
    }
    const std::vector<std::string> arguments(words.begin() + 2, words.end());
    const std::string line = StartAtLogin::command_line(words[1], arguments);
    if (action == "line") {
        std::cout << line << '\n';
    } else if (action == "set") {
        const auto set = StartAtLogin::set(line);
        if (!set) {
            std::cerr << set.error().message << '\n';
            return 1;
        }
    } else if (action == "is-set") {
        std::cout << (StartAtLogin::is_set(line) ? "true" : "false") << '\n';
    } else {
        return 2;
    }
    return 0;
}
