// What the page link needs of the system's MIDI inputs: list them, open one with a callback, and
// close it by dropping the connection. The system's library stands behind it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace norva {

struct MidiPort {
    std::string id;                   // Stable: the same device keeps it across refreshes.
    std::optional<std::string> name;  // Nothing when the library can no longer name it.
};

// An open input. Dropping it stops and closes the device; no callback runs after that.
class MidiConnection {
public:
    virtual ~MidiConnection() = default;
};

class MidiBackend {
public:
    virtual ~MidiBackend() = default;

    virtual std::vector<MidiPort> list_inputs() = 0;

    // `on_message` runs on the library's own thread with each message's bytes; `on_closed` at most
    // once, on a thread of the system, when the input goes away by itself, and never after the
    // connection is dropped. A failure carries the library's text.
    virtual Result<std::unique_ptr<MidiConnection>, std::string> open_input(
        const std::string& id, std::function<void(ByteView)> on_message,
        std::function<void()> on_closed) = 0;
};

// For a system without MIDI inputs.
std::shared_ptr<MidiBackend> no_midi_inputs();

}  // namespace norva
