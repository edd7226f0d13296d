// The slice repeater, `norva.hiccup`, whose captures follow a seeded chance on the tempo grid.
// Built on the control side; runs on the audio thread.
#pragma once

#include <memory>

#include "base/result.hpp"
#include "engine/devices/device.hpp"
#include "engine/msg/codec_error.hpp"

namespace norva::hiccup {

extern const DeviceDescriptor DESCRIPTOR;

[[nodiscard]] Result<std::unique_ptr<DeviceProcessor>, CodecError> create(
    const AudioConfig& config);

}  // namespace norva::hiccup
