// Lists the system's MIDI inputs on standard output, one "input <id>" line each, then prints the
// messages of the inputs whose id begins with the argument as hex lines, and "gone <id>" when such
// an input goes away, until standard input ends.
#include <cstdio>
#include <iostream>
#include <mutex>

#include "base/hex.hpp"
#include "platform/midi_input.hpp"

int main(int argc, char** argv) {
    const std::string wanted = argc > 1 ? argv[1] : "";
    const auto inputs = norva::platform::system_midi_inputs();
    std::mutex output;
    std::vector<std::unique_ptr<norva::platform::MidiInputConnection>> open;
    for (const auto& port : inputs->list()) {
        std::cout << "input " << port.id << std::endl;
        if (wanted.empty() || port.id.rfind(wanted, 0) != 0) {
            continue;
        }
        auto connection = inputs->open(
            port.id,
            [&](std::span<const std::uint8_t> message) {
                const std::scoped_lock lock(output);
                std::cout << "message " << norva::to_hex(message) << std::endl;
            },
            [&, id = port.id] {
                const std::scoped_lock lock(output);
                std::cout << "gone " << id << std::endl;
            });
        if (!connection) {
            std::cout << "cannot open " << port.id << ": " << connection.error() << std::endl;
            continue;
        }
        open.push_back(std::move(*connection));
    }
    std::cout << "listening" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
