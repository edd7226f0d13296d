// The seven-band stereo equaliser, `norva.contour`, with a scope of its latest output.
// Built on the control side; runs on the audio thread.
#pragma once

#include <memory>

#include "base/result.hpp"
#include "engine/devices/device.hpp"
#include "engine/msg/codec_error.hpp"

namespace norva::contour {

extern const DeviceDescriptor DESCRIPTOR;

[[nodiscard]] Result<std::unique_ptr<DeviceProcessor>, CodecError> create(
    const AudioConfig& config);

}  // namespace norva::contour
