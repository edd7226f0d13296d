// Plays a device as the renderer would: in blocks, with events at song frames, a context that
// moves on with each block, and an event buffer for the kinds that write events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/devices/device.hpp"
#include "engine/msg/device_kind.hpp"

namespace norva::test {

std::unique_ptr<DeviceProcessor> make_device(DeviceKind kind, float sample_rate = 48000.0F);
std::unique_ptr<DeviceProcessor> make_device(const DeviceDescriptor& descriptor,
                                             float sample_rate = 48000.0F);

std::unique_ptr<DeviceProcessor> make_device(DeviceKind kind, const AudioConfig& config);

// Built, given these parameter values by id as an insert message would, and reset; its loops as
// wide as `lanes` allows.
std::unique_ptr<DeviceProcessor> make_device(
    DeviceKind kind, std::initializer_list<std::pair<std::uint32_t, float>> values,
    dsp::LaneWidth lanes = dsp::widest_lanes());

struct Rendered {
    std::vector<float> left;
    std::vector<float> right;
    // Frames counted from the start of the render.
    std::vector<DeviceEvent> events;
};

struct RenderPlan {
    std::size_t block_frames = 128;
    double tempo = 120.0;
    double start_tick = 0.0;
    float sample_rate = 48000.0F;
    // Hands each block's events at its first frame to a block of no frames just before it.
    bool events_in_empty_blocks = false;
    // Fed to `process_with_sidechain` when not empty; may be shorter than the input.
    std::span<const float> sidechain_left{};
    std::span<const float> sidechain_right{};
};

// `events` carry frames counted from the start and are sorted by them. The input gives the length;
// `right` may be empty for the same as `left`.
Rendered render(DeviceProcessor& device, std::span<const float> left, std::span<const float> right,
                std::span<const DeviceEvent> events, const RenderPlan& plan = {});

// As above on silence of `frames` frames.
Rendered render_silence(DeviceProcessor& device, std::size_t frames,
                        std::span<const DeviceEvent> events, const RenderPlan& plan = {});

}  // namespace norva::test
