// The one interface behind which every instrument, MIDI effect and audio effect runs. A device is
// built on the control side; in a chain it is called by the audio thread alone, and never
// allocates, frees, locks or fails.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/devices/block_context.hpp"
#include "engine/devices/descriptor.hpp"
#include "engine/devices/device_event.hpp"
#include "engine/devices/dsp/lane_width.hpp"
#include "engine/devices/dsp/next_places.hpp"

namespace norva {

struct AudioConfig {
    // Rate-dependent buffers are sized for at most this rate, so that their size has a bound.
    static constexpr float MAX_BUFFER_RATE = 192000.0F;

    std::size_t max_block_frames = 2048;
    // A device takes 48000 Hz in place of a rate that is not finite or is below 8000 Hz.
    float sample_rate = 48000.0F;
    // The widest loops that the device may run; a test narrows it to compare the widths.
    dsp::LaneWidth lanes = dsp::widest_lanes();

    // The rate that every coefficient of a device uses.
    [[nodiscard]] float device_rate() const noexcept {
        return std::isfinite(sample_rate) && sample_rate >= 8000.0F ? sample_rate : 48000.0F;
    }

    // The rate for which the device's buffers are sized.
    [[nodiscard]] float buffer_rate() const noexcept {
        return std::min(device_rate(), MAX_BUFFER_RATE);
    }
};

struct DeviceIo {
    // The audio, processed in place.
    std::span<float> left;
    std::span<float> right;
    // Where a MIDI effect writes the events that it passes on. Other devices leave it alone.
    EventBuffer* output_events = nullptr;
};

// A channel may be shorter than the block: the missing samples count as silence.
struct SidechainInput {
    std::span<const float> left;
    std::span<const float> right;
};

// A value that a device moves on its own, such as a modulated cutoff, for the page to show.
struct LiveValue {
    std::uint32_t param_id = 0;
    float value = 0.0F;
};

class DeviceProcessor {
public:
    DeviceProcessor() = default;
    DeviceProcessor(const DeviceProcessor&) = delete;
    DeviceProcessor& operator=(const DeviceProcessor&) = delete;
    virtual ~DeviceProcessor() = default;

    [[nodiscard]] virtual const DeviceDescriptor& descriptor() const noexcept = 0;

    // Handles as many frames as the context and both channels have, each event taking effect at
    // its frame. An event beyond the block acts at the last frame, and a block of no frames still
    // applies its events.
    virtual void process(const BlockContext& context, std::span<const DeviceEvent> events,
                         DeviceIo io) noexcept = 0;

    // The same, but a device that takes a sidechain listens to it instead of to its own input.
    virtual void process_with_sidechain(const BlockContext& context,
                                        std::span<const DeviceEvent> events, DeviceIo io,
                                        SidechainInput /*sidechain*/) noexcept {
        process(context, events, io);
    }

    // Ignores an unknown id and a value that is not finite; see `ParamDescriptor::conform`.
    virtual void set_param(std::uint32_t id, float value) noexcept = 0;

    // Forgets all sound and all notes, and ends every ramp. The parameters keep their values.
    virtual void reset() noexcept = 0;

    [[nodiscard]] virtual std::uint32_t active_voices() const noexcept { return 0; }

    // In decibels, 0 or positive.
    [[nodiscard]] virtual float gain_reduction() const noexcept { return 0.0F; }

    // The frames by which the output is delayed now. It changes only while the output is silent.
    [[nodiscard]] virtual std::uint32_t latency() const noexcept { return 0; }

    [[nodiscard]] virtual std::optional<LiveValue> live_value() const noexcept {
        return std::nullopt;
    }

    // The most that `latency` can ever be. It is fixed at construction.
    [[nodiscard]] virtual std::uint32_t max_latency() const noexcept { return 0; }

    // The track that feeds the sidechain. The device only keeps it for the engine.
    [[nodiscard]] virtual std::optional<std::uint32_t> sidechain() const noexcept {
        return std::nullopt;
    }

    virtual void set_sidechain(std::optional<std::uint32_t> /*source_track*/) noexcept {}

    // Copies the latest output, oldest sample first, and returns the number of samples copied.
    [[nodiscard]] virtual std::size_t read_scope(std::span<float> /*samples*/) const noexcept {
        return 0;
    }

    // Adds where the next block reads first, when that has likely left the cache since the last
    // one, such as where long lines go on. The chain walk hands these places to the devices of
    // the track before, which ask for them while they work.
    virtual void add_next_places(dsp::NextPlaces& /*places*/) noexcept {}
};

}  // namespace norva
