// Plays a device block by block for the device tests.
#include "tests/engine/devices/device_render.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/saturating.hpp"
#include "engine/devices/registry.hpp"

namespace norva::test {

std::unique_ptr<DeviceProcessor> make_device(const DeviceDescriptor& descriptor,
                                             float sample_rate) {
    return make_device(static_cast<DeviceKind>(descriptor.kind), sample_rate);
}

std::unique_ptr<DeviceProcessor> make_device(DeviceKind kind, float sample_rate) {
    return make_device(kind, AudioConfig{.max_block_frames = 2048, .sample_rate = sample_rate});
}

std::unique_ptr<DeviceProcessor> make_device(DeviceKind kind, const AudioConfig& config) {
    const device::RegistryEntry* entry = device::kind_entry(static_cast<std::uint32_t>(kind));
    if (entry == nullptr) {
        throw std::invalid_argument("no such device kind");
    }
    auto made = entry->create(config);
    if (!made) {
        throw std::runtime_error("the device could not be built");
    }
    std::unique_ptr<DeviceProcessor> device = std::move(*made);
    device->reset();
    return device;
}

std::unique_ptr<DeviceProcessor> make_device(
    DeviceKind kind, std::initializer_list<std::pair<std::uint32_t, float>> values,
    dsp::LaneWidth lanes) {
    std::unique_ptr<DeviceProcessor> device =
        make_device(kind, AudioConfig{.max_block_frames = 2048, .lanes = lanes});
    for (const auto& [id, value] : values) {
        device->set_param(id, value);
    }
    device->reset();
    return device;
}

namespace {

std::size_t event_capacity(const DeviceDescriptor& descriptor, std::size_t input_events) {
    std::uint64_t capacity =
        saturating_mul<std::uint64_t>(input_events, descriptor.output_events_per_input);
    capacity = saturating_add(capacity, descriptor.extra_output_events);
    capacity = saturating_add<std::uint64_t>(capacity, 1);
    return static_cast<std::size_t>(std::min<std::uint64_t>(capacity, 65536));
}

}  // namespace

Rendered render(DeviceProcessor& device, std::span<const float> left, std::span<const float> right,
                std::span<const DeviceEvent> events, const RenderPlan& plan) {
    const std::size_t frames = left.size();
    Rendered out;
    out.left.assign(left.begin(), left.end());
    out.right = right.empty() ? out.left : std::vector<float>(right.begin(), right.end());
    out.right.resize(frames);

    const DeviceDescriptor& descriptor = device.descriptor();
    EventBuffer buffer(descriptor.writes_events ? event_capacity(descriptor, 5123) : 0);
    const double ticks_per_frame = plan.tempo * 960.0 / 60.0 / plan.sample_rate;

    std::vector<DeviceEvent> block_events;
    std::vector<float> side_left;
    std::vector<float> side_right;
    std::size_t next_event = 0;
    const auto run = [&](std::size_t start, std::size_t count) {
        BlockContext context;
        context.tempo = plan.tempo;
        context.tick = plan.start_tick + static_cast<double>(start) * ticks_per_frame;
        context.playing = true;
        context.sample_rate = plan.sample_rate;
        context.frames = static_cast<std::uint32_t>(count);
        block_events.clear();
        while (next_event < events.size() && (events[next_event].frame < start + count ||
                                              (count == 0 && events[next_event].frame == start))) {
            DeviceEvent event = events[next_event++];
            event.frame =
                static_cast<std::uint32_t>(event.frame - std::min<std::size_t>(event.frame, start));
            block_events.push_back(event);
        }
        buffer.clear();
        DeviceIo io{std::span(out.left).subspan(start, count),
                    std::span(out.right).subspan(start, count),
                    descriptor.writes_events ? &buffer : nullptr};
        if (plan.sidechain_left.empty() && plan.sidechain_right.empty()) {
            device.process(context, block_events, io);
        } else {
            const auto slice = [&](std::span<const float> channel) {
                const std::size_t from = std::min(start, channel.size());
                return channel.subspan(from, std::min(count, channel.size() - from));
            };
            device.process_with_sidechain(
                context, block_events, io,
                {slice(plan.sidechain_left), slice(plan.sidechain_right)});
        }
        buffer.close();
        for (DeviceEvent event : buffer.events()) {
            if (event.kind == DeviceEvent::Kind::ParamChange) {
                continue;
            }
            event.frame += static_cast<std::uint32_t>(start);
            out.events.push_back(event);
        }
    };

    for (std::size_t start = 0; start < frames; start += plan.block_frames) {
        if (plan.events_in_empty_blocks) {
            run(start, 0);
        }
        run(start, std::min(plan.block_frames, frames - start));
    }
    if (frames == 0) {
        run(0, 0);
    }
    return out;
}

Rendered render_silence(DeviceProcessor& device, std::size_t frames,
                        std::span<const DeviceEvent> events, const RenderPlan& plan) {
    const std::vector<float> silence(frames, 0.0F);
    return render(device, silence, silence, events, plan);
}

}  // namespace norva::test
