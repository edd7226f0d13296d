// The system's MIDI inputs: list them and open one. Messages arrive on the system's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace norva::platform {

struct MidiInputPort {
    std::string id;  // The same device keeps it while it stays plugged in.
    std::optional<std::string> name;
};

// Dropping it closes the input; no message arrives after that.
class MidiInputConnection {
public:
    virtual ~MidiInputConnection() = default;
};

using MidiMessageCallback = std::function<void(std::span<const std::uint8_t> message)>;
// Runs at most once, on a thread of the system, when the input goes away by itself (unplugged, or
// the system's MIDI service gone); never once the connection has been dropped.
using MidiClosedCallback = std::function<void()>;

class MidiInputs {
public:
    virtual ~MidiInputs() = default;

    // Quiet: finding no system to ask prints nothing, however often it is asked.
    virtual std::vector<MidiInputPort> list() = 0;

    // The error text is the system's.
    virtual Result<std::unique_ptr<MidiInputConnection>, std::string> open(
        const std::string& id, MidiMessageCallback on_message, MidiClosedCallback on_closed) = 0;
};

std::unique_ptr<MidiInputs> system_midi_inputs();

}  // namespace norva::platform
