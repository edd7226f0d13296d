// The default instrument: sixteen voices of one band-limited oscillator with a linear envelope.
#pragma once

#include <memory>

#include "base/result.hpp"
#include "engine/devices/device.hpp"
#include "engine/msg/codec_error.hpp"

namespace norva::osc_synth {

extern const DeviceDescriptor DESCRIPTOR;

[[nodiscard]] Result<std::unique_ptr<DeviceProcessor>, CodecError> create(
    const AudioConfig& config);

}  // namespace norva::osc_synth
