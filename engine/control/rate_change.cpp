// Moving a running engine to another output rate: every device is built again at the new rate
// with what the mirror recorded of it, and the audio side swaps them in with the rate. The song,
// the epoch and the transport stay. Control side only.
#include <vector>

#include "engine/control/device_factory.hpp"
#include "engine/control/inbox.hpp"

namespace norva {

namespace {

inline constexpr std::uint32_t LOWEST_RATE = 8000;
inline constexpr std::uint32_t HIGHEST_RATE = 192000;

struct Rebuilt {
    TrackIndex owner = 0;
    SlotIndex index = 0;
    DeviceEntry* entry = nullptr;
    std::unique_ptr<ChainSlot> slot;
};

Result<std::unique_ptr<ChainSlot>, CodecError> rebuild(const AudioConfig& config, TrackIndex owner,
                                                       const DeviceEntry& entry) {
    NORVA_TRY_ASSIGN(auto instance,
                     device::instantiate(config, owner, entry.kind, device::BLOCK_EVENT_CAPACITY,
                                         device::EVENT_BUDGET, entry.params));
    auto& slot = instance.slot;
    const std::size_t had = slot->output_events == nullptr ? 0 : slot->output_events->capacity();
    if (had != entry.event_capacity) {
        auto resized = or_out_of_memory(
            [&]() -> Result<std::unique_ptr<EventBuffer>, CodecError> {
                return entry.event_capacity == 0
                           ? nullptr
                           : std::make_unique<EventBuffer>(entry.event_capacity);
            },
            entry.event_capacity * sizeof(DeviceEvent));
        if (!resized) {
            return fail(std::move(resized).error());
        }
        slot->output_events = std::move(*resized);
    }
    slot->enabled = entry.enabled;
    if (owner != MASTER_TRACK && entry.descriptor->takes_sidechain) {
        slot->processor->set_sidechain(entry.sidechain_on ? std::optional(entry.sidechain_source)
                                                          : std::nullopt);
    }
    return std::move(slot);
}

}  // namespace

Result<void, CodecError> EngineInbox::change_rate(std::uint32_t sample_rate) {
    if (sample_rate < LOWEST_RATE || sample_rate > HIGHEST_RATE) {
        return fail(CodecError::LimitExceeded{
            .what = "sample rate", .limit = HIGHEST_RATE, .requested = sample_rate});
    }
    queue_.flush();

    std::vector<Rebuilt> devices;
    const auto collect = [&](TrackIndex owner, TrackEntry& chain) {
        for (std::size_t i = 0; i < chain.devices.size(); ++i) {
            if (chain.devices[i]) {
                devices.push_back({owner, static_cast<SlotIndex>(i), &*chain.devices[i], nullptr});
            }
        }
    };
    for (std::size_t t = 0; t < song_.tracks.size(); ++t) {
        if (song_.tracks[t]) {
            collect(static_cast<TrackIndex>(t), *song_.tracks[t]);
        }
    }
    collect(MASTER_TRACK, song_.master);

    // Every swap and the rate must fit at once, so that the audio side never renders a half.
    if (queue_.pending() != 0 || queue_.ring_room() < devices.size() + 1) {
        return fail(CodecError::EngineBusy{});
    }
    AudioConfig config = audio_config_;
    config.sample_rate = static_cast<float>(sample_rate);
    for (auto& device : devices) {
        NORVA_TRY_ASSIGN(device.slot, rebuild(config, device.owner, *device.entry));
    }

    audio_config_ = config;
    for (auto& device : devices) {
        device.entry->compensated = device.slot->compensation != nullptr;
        queue_.push(RtCommand{rt::SwapDevice{
            .owner = device.owner, .index = device.index, .slot = std::move(device.slot)}});
    }
    queue_.push(RtCommand{rt::SetSampleRate{config.sample_rate}});
    queue_.flush();
    return {};
}

}  // namespace norva
