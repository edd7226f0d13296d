// The page link's MIDI inputs, from the system's.
#pragma once

#include <memory>

#include "helper/link/midi_backend.hpp"

namespace norva::app {

std::shared_ptr<MidiBackend> system_midi();

}  // namespace norva::app
