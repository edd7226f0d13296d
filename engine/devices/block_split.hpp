// How every device walks a block: it renders up to each event's frame, applies the event, and goes
// on. Audio thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "engine/devices/block_context.hpp"
#include "engine/devices/device.hpp"
#include "engine/devices/device_event.hpp"

namespace norva {

// The frames that a device handles: what the context announces and both channels hold.
[[nodiscard]] inline std::uint32_t block_frames(const BlockContext& context,
                                                const DeviceIo& io) noexcept {
    const std::size_t frames =
        std::min({static_cast<std::size_t>(context.frames), io.left.size(), io.right.size()});
    return static_cast<std::uint32_t>(frames);
}

// Calls render(first, end) for the runs of frames between the events and apply(event) for each
// event, in order. An event at or before the current frame acts there, one beyond the block acts at
// its last frame, and a block of no frames still applies every event.
template <class Render, class Apply>
void split_at_events(std::uint32_t frames, std::span<const DeviceEvent> events, Render&& render,
                     Apply&& apply) {
    std::uint32_t position = 0;
    for (const DeviceEvent& event : events) {
        const std::uint32_t last = frames == 0 ? 0 : frames - 1;
        const std::uint32_t at = std::clamp(event.frame, position, std::max(position, last));
        if (at > position) {
            render(position, at);
            position = at;
        }
        apply(event);
    }
    if (position < frames) {
        render(position, frames);
    }
}

// The split of a device that acts on parameter changes alone and ignores every other event.
template <class Render>
void split_at_param_changes(std::uint32_t frames, std::span<const DeviceEvent> events,
                            DeviceProcessor& device, Render&& render) {
    split_at_events(frames, events, std::forward<Render>(render), [&](const DeviceEvent& event) {
        if (event.kind == DeviceEvent::Kind::ParamChange) {
            device.set_param(event.id, event.value);
        }
    });
}

}  // namespace norva
