// A synthesized drum kit of four one-shot voices: kick, snare, clap and hi-hat.
#pragma once

#include <memory>

#include "base/result.hpp"
#include "engine/devices/device.hpp"
#include "engine/msg/codec_error.hpp"

namespace norva::drums {

extern const DeviceDescriptor DESCRIPTOR;

[[nodiscard]] Result<std::unique_ptr<DeviceProcessor>, CodecError> create(
    const AudioConfig& config);

}  // namespace norva::drums
