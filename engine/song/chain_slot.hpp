// One device in a track's or the master's chain, with every buffer it will need. Built on the
// control side and handed over in `InsertDevice` or `MoveDevice`; the audio thread runs it and
// hands it back through the retired or the removed-object ring.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/devices/device.hpp"
#include "engine/devices/device_event.hpp"
#include "engine/song/compensation.hpp"

namespace norva {

// Where a slot stands once it has left its chain and is fading out as a tail.
enum class TailState : std::uint8_t { Inserted, Removed, RemovedCompensated, Moved };

struct ChainSlot {
    std::unique_ptr<DeviceProcessor> processor{};
    // Only for a device with latency.
    std::unique_ptr<CompensationState> compensation{};
    // Only for a MIDI effect that writes events of its own.
    std::unique_ptr<EventBuffer> output_events{};
    // The fade level: 1 heard, 0 bypassed; for a tail, its fade-out.
    float level = 1.0F;
    std::uint16_t slot_key = 0;
    TailState state = TailState::Inserted;
    // The device processes; 0 when it is bypassed.
    bool enabled = true;

    [[nodiscard]] DeviceRole role() const noexcept { return kind().role; }

    // The device's own figure, bounded by what the delay lines can hold.
    [[nodiscard]] std::uint32_t max_latency() const noexcept {
        const auto latency = kind().max_latency;
        if (compensation == nullptr) {
            return latency;
        }
        const auto held = static_cast<std::uint32_t>(compensation->first.mask());
        return latency < held ? latency : held;
    }

private:
    // What the device's kind fixes at its construction.
    struct KindFigures {
        const DeviceProcessor* device = nullptr;
        DeviceRole role = DeviceRole::Effect;
        std::uint32_t max_latency = 0;
    };

    // The walks along a chain ask every step for the role and the largest latency of each
    // device: they are asked of the device once, and again only for another device.
    [[nodiscard]] const KindFigures& kind() const noexcept {
        if (kind_.device != processor.get()) {
            kind_ = {processor.get(), processor->descriptor().role, processor->max_latency()};
        }
        return kind_;
    }

    mutable KindFigures kind_{};
};

}  // namespace norva
