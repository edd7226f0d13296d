// Device instantiation for chains. Control side only.
#include "engine/control/device_factory.hpp"

#include <algorithm>

#include "base/saturating.hpp"
#include "engine/chain/delay_line.hpp"
#include "engine/devices/registry.hpp"

namespace norva::device {

std::uint64_t output_capacity(const DeviceDescriptor& descriptor, std::uint64_t input_events,
                              std::uint64_t event_budget) noexcept {
    if (descriptor.role != DeviceRole::MidiEffect || !descriptor.writes_events) {
        return 0;
    }
    std::uint64_t capacity = saturating_mul(input_events, descriptor.output_events_per_input);
    capacity = saturating_add(capacity, descriptor.extra_output_events);
    capacity = saturating_add(capacity, std::uint64_t{1});
    return std::min({capacity, event_budget, MAX_OUTPUT_EVENTS});
}

std::unique_ptr<CompensationState> compensation_for(std::uint32_t max_latency) {
    if (max_latency == 0) {
        return nullptr;
    }
    const auto frames = std::min(max_latency, MAX_COMPENSATION);
    auto state = std::make_unique<CompensationState>();
    state->first = DelayLine(frames);
    state->second = DelayLine(frames);
    return state;
}

Result<Instance, CodecError> instantiate(const AudioConfig& config, TrackIndex target,
                                         std::uint32_t kind, std::uint64_t input_events,
                                         std::uint64_t event_budget,
                                         std::span<const ParamValue> initial) {
    const RegistryEntry* entry = kind_entry(kind);
    if (entry == nullptr) {
        return fail(CodecError::UnknownDevice{static_cast<DeviceKind>(kind)});
    }
    NORVA_TRY_ASSIGN(auto processor, entry->create(config));
    for (const auto& value : initial) {
        processor->set_param(value.id, value.value);
    }
    processor->reset();

    const DeviceDescriptor& descriptor = processor->descriptor();
    if (target == MASTER_TRACK && descriptor.role != DeviceRole::Effect) {
        return fail(CodecError::NoSuchTarget{});
    }
    const std::size_t capacity =
        target == MASTER_TRACK ? 0 : output_capacity(descriptor, input_events, event_budget);
    return or_out_of_memory(
        [&]() -> Result<Instance, CodecError> {
            auto slot = std::make_unique<ChainSlot>();
            slot->compensation = compensation_for(processor->max_latency());
            if (capacity != 0) {
                slot->output_events = std::make_unique<EventBuffer>(capacity);
            }
            slot->processor = std::move(processor);
            return Instance{std::move(slot), &descriptor};
        },
        sizeof(ChainSlot) + capacity * sizeof(DeviceEvent));
}

}  // namespace norva::device
