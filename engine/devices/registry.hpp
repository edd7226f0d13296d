// The table of the built-in device kinds, and the only way to create a device.
// Constructors allocate, so they run on the control side.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/result.hpp"
#include "engine/devices/device.hpp"
#include "engine/msg/codec_error.hpp"

namespace norva::device {

// Builds a silent device with every parameter at its default. It fails only with `OutOfMemory`.
using Constructor = Result<std::unique_ptr<DeviceProcessor>, CodecError> (*)(const AudioConfig&);

struct RegistryEntry {
    const DeviceDescriptor& descriptor;
    Constructor create;
};

// Every kind, in display order, which is not the order of their numbers.
[[nodiscard]] std::span<const RegistryEntry* const> registry() noexcept;

// The entry of a kind number, or null when no device has that number.
[[nodiscard]] const RegistryEntry* kind_entry(std::uint32_t kind) noexcept;

// The longest time any kind's parameter takes to move to a new value.
[[nodiscard]] double longest_smoothing_seconds() noexcept;

}  // namespace norva::device
