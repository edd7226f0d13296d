// The stereo multimode filter, `norva.filter`, with its cutoff moved by an LFO and an envelope.
// Built on the control side; runs on the audio thread.
#pragma once

#include <memory>

#include "base/result.hpp"
#include "engine/devices/device.hpp"
#include "engine/msg/codec_error.hpp"

namespace norva::filter {

extern const DeviceDescriptor DESCRIPTOR;

[[nodiscard]] Result<std::unique_ptr<DeviceProcessor>, CodecError> create(
    const AudioConfig& config);

}  // namespace norva::filter
