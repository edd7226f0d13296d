// Builds a device for a chain: looked up by kind, given its first values, put behind latency
// compensation when it has latency, and packed into a slot with every buffer it will need.
// Control side only: constructors allocate.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/result.hpp"
#include "engine/chain/events.hpp"
#include "engine/devices/device.hpp"
#include "engine/msg/codec_error.hpp"
#include "engine/msg/limits.hpp"
#include "engine/msg/song_values.hpp"
#include "engine/song/chain_slot.hpp"

namespace norva::device {

// The most events a device sees in one block, and the cap on one output buffer.
inline constexpr std::uint64_t BLOCK_EVENT_CAPACITY = BlockEvents::NOTE_CAPACITY;
inline constexpr std::uint64_t EVENT_BUDGET = 131'072;
inline constexpr std::uint64_t MAX_OUTPUT_EVENTS = 65'536;

struct Instance {
    std::unique_ptr<ChainSlot> slot;
    const DeviceDescriptor* descriptor = nullptr;
};

// Fails with `UnknownDevice`, the constructor's error, `OutOfMemory`, or `NoSuchTarget` for
// anything but an audio effect on the master. Nothing is left behind on failure.
Result<Instance, CodecError> instantiate(const AudioConfig& config, TrackIndex target,
                                         std::uint32_t kind, std::uint64_t input_events,
                                         std::uint64_t event_budget,
                                         std::span<const ParamValue> initial);

// The capacity of a MIDI effect's output buffer, or 0 for a device that writes no events.
[[nodiscard]] std::uint64_t output_capacity(const DeviceDescriptor& descriptor,
                                            std::uint64_t input_events,
                                            std::uint64_t event_budget) noexcept;

// Compensation for a device whose latency can be above 0; none otherwise.
[[nodiscard]] std::unique_ptr<CompensationState> compensation_for(std::uint32_t max_latency);

}  // namespace norva::device
