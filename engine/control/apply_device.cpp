// The apply of the device-chain messages: insert, remove, bypass, parameters, moves and
// sidechains. Devices are built here, on the control side, with every buffer they need.
#include <algorithm>

#include "base/overloaded.hpp"
#include "base/panic.hpp"
#include "base/saturating.hpp"
#include "engine/control/apply.hpp"
#include "engine/control/device_factory.hpp"
#include "engine/song/track.hpp"

namespace norva {

namespace {

struct EventSizing {
    std::uint64_t input_events = device::BLOCK_EVENT_CAPACITY;
    std::uint64_t budget = device::EVENT_BUDGET;
};

// The devices ahead of `slot` decide how many events reach it and how much of the budget is left.
EventSizing sizing_before(const TrackEntry& chain, SlotIndex slot) {
    EventSizing sizing;
    std::uint64_t used = 0;
    const auto end = std::min<std::size_t>(slot, chain.devices.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (const auto& entry = chain.devices[i]) {
            sizing.input_events = std::max(sizing.input_events, entry->event_capacity);
            used = saturating_add(used, entry->event_capacity);
        }
    }
    const std::uint64_t left = used > device::EVENT_BUDGET ? 0 : device::EVENT_BUDGET - used;
    sizing.budget = std::max<std::uint64_t>(left, 4096);
    return sizing;
}

// A longer chain for the audio side and the mirror's entries moved into one of the same length.
struct ChainGrowth {
    TableGrowth<std::unique_ptr<ChainSlot>> table;
    std::optional<std::vector<std::optional<DeviceEntry>>> devices;
};

// What growing the chain to hold `slot` asks for: the audio side's table and the mirror's.
std::uint64_t chain_growth_bytes(const TrackEntry& chain, SlotIndex slot) {
    const auto length = growth::chain(chain.devices.size(), slot);
    return length
               ? *length * (sizeof(std::unique_ptr<ChainSlot>) + sizeof(std::optional<DeviceEntry>))
               : 0;
}

ChainGrowth grow_chain(const TrackEntry& chain, SlotIndex slot) {
    ChainGrowth grown;
    if (const auto length = growth::chain(chain.devices.size(), slot)) {
        grown.table.emplace(*length);
        grown.devices.emplace(*length);
    }
    return grown;
}

void install(TrackEntry& chain, ChainGrowth& grown) {
    if (grown.devices) {
        std::ranges::move(chain.devices, grown.devices->begin());
        chain.devices = std::move(*grown.devices);
    }
}

Applied insert_device(ApplyContext& context, msg::InsertDevice& message) {
    TrackEntry* chain = context.song.chain_owner(message.track);
    if (chain == nullptr) {
        return fail(CodecError::NoSuchTarget{});
    }
    const auto sizing = sizing_before(*chain, message.slot);
    NORVA_TRY_ASSIGN(auto instance,
                     device::instantiate(context.audio_config, message.track,
                                         static_cast<std::uint32_t>(message.kind),
                                         sizing.input_events, sizing.budget, message.params));
    auto built = or_out_of_memory(
        [&]() -> Result<std::pair<DeviceEntry, ChainGrowth>, CodecError> {
            DeviceEntry entry{.descriptor = instance.descriptor,
                              .kind = static_cast<std::uint32_t>(message.kind)};
            entry.params.reserve(instance.descriptor->params.size());
            entry.event_capacity = instance.slot->output_events == nullptr
                                       ? 0
                                       : instance.slot->output_events->capacity();
            entry.compensated = instance.slot->compensation != nullptr;
            for (const auto& value : message.params) {
                entry.record_param(value.id, value.value);
            }
            return std::pair{std::move(entry), grow_chain(*chain, message.slot)};
        },
        instance.descriptor->params.size() * sizeof(ParamValue) +
            chain_growth_bytes(*chain, message.slot));
    if (!built) {
        return fail(std::move(built).error());
    }
    auto& [entry, grown] = *built;
    install(*chain, grown);
    chain->forget_compensated(message.slot);
    chain->devices[message.slot] = std::move(entry);
    return command(rt::InsertDevice{.owner = message.track,
                                    .slot = std::move(instance.slot),
                                    .growth = std::move(grown.table),
                                    .index = message.slot});
}

Applied remove_device(ApplyContext& context, const msg::RemoveDevice& message) {
    TrackEntry* chain = context.song.chain_owner(message.track);
    DeviceEntry* entry = chain == nullptr ? nullptr : chain->device(message.slot);
    if (entry == nullptr) {
        return fail(CodecError::NoSuchTarget{});
    }
    const bool compensated = entry->compensated;
    chain->devices[message.slot].reset();
    if (compensated) {
        chain->note_compensated(message.slot);
    }
    return command(rt::RemoveDevice{.index = message.slot, .owner = message.track});
}

Applied move_device(ApplyContext& context, const msg::MoveDevice& message) {
    TrackEntry* chain = context.song.chain_owner(message.track);
    DeviceEntry* moving = chain == nullptr ? nullptr : chain->device(message.from);
    if (moving == nullptr) {
        return fail(CodecError::NoSuchTarget{});
    }
    if (message.from == message.to) {
        return no_command();
    }
    if (chain->device(message.to) != nullptr || moving->descriptor->role != DeviceRole::Effect) {
        return fail(CodecError::BadPayload{msg::MoveDevice::KIND});
    }
    auto grown = or_out_of_memory(
        [&]() -> Result<ChainGrowth, CodecError> { return grow_chain(*chain, message.to); },
        chain_growth_bytes(*chain, message.to));
    if (!grown) {
        return fail(std::move(grown).error());
    }

    // A device moved into a slot that a compensated device left needs a fresh instance, so that
    // the tail still sounding there keeps its own delay lines.
    std::unique_ptr<ChainSlot> replacement;
    const bool listed =
        std::ranges::find(chain->compensated_slots, message.to) != chain->compensated_slots.end();
    if (message.track != MASTER_TRACK && listed &&
        (message.from < message.to || moving->compensated)) {
        NORVA_TRY_ASSIGN(auto instance,
                         device::instantiate(context.audio_config, message.track, moving->kind,
                                             device::BLOCK_EVENT_CAPACITY, device::EVENT_BUDGET,
                                             moving->params));
        instance.slot->enabled = moving->enabled;
        instance.slot->processor->set_sidechain(
            moving->sidechain_on ? std::optional(moving->sidechain_source) : std::nullopt);
        replacement = std::move(instance.slot);
    }

    const bool moved_compensated = moving->compensated;
    install(*chain, *grown);
    std::swap(chain->devices[message.from], chain->devices[message.to]);
    chain->forget_compensated(message.to);
    if (replacement != nullptr && moved_compensated) {
        chain->note_compensated(message.from);
    }
    return command(rt::MoveDevice{.from = message.from,
                                  .to = message.to,
                                  .owner = message.track,
                                  .growth = std::move(grown->table),
                                  .replacement = std::move(replacement)});
}

Applied set_sidechain(ApplyContext& context, const msg::SetDeviceSidechain& message) {
    TrackEntry* chain = context.song.chain_owner(message.track);
    DeviceEntry* entry = chain == nullptr ? nullptr : chain->device(message.slot);
    if (entry == nullptr) {
        return fail(CodecError::NoSuchTarget{});
    }
    if (message.track == MASTER_TRACK || !entry->descriptor->takes_sidechain ||
        (message.source && *message.source >= MAX_TRACKS)) {
        return fail(CodecError::BadPayload{msg::SetDeviceSidechain::KIND});
    }
    entry->sidechain_on = message.source.has_value() && *message.source != message.track;
    entry->sidechain_source = message.source.value_or(0);
    return command(rt::SetDeviceSidechain{
        .index = message.slot,
        .track = message.track,
        .source = entry->sidechain_on ? message.source : std::nullopt,
    });
}

}  // namespace

Applied apply_device(ApplyContext& context, EngineMessage& message) {
    return std::visit(
        Overloaded{
            [&](msg::InsertDevice& m) { return insert_device(context, m); },
            [&](const msg::RemoveDevice& m) { return remove_device(context, m); },
            [&](const msg::SetDeviceBypass& m) -> Applied {
                TrackEntry* chain = context.song.chain_owner(m.track);
                DeviceEntry* entry = chain == nullptr ? nullptr : chain->device(m.slot);
                if (entry == nullptr) {
                    return fail(CodecError::NoSuchTarget{});
                }
                entry->enabled = m.enabled;
                return command(
                    rt::SetDeviceBypass{.enabled = m.enabled, .index = m.slot, .owner = m.track});
            },
            [&](const msg::SetDeviceParam& m) -> Applied {
                TrackEntry* chain = context.song.chain_owner(m.track);
                DeviceEntry* entry = chain == nullptr ? nullptr : chain->device(m.slot);
                if (entry == nullptr) {
                    return fail(CodecError::NoSuchTarget{});
                }
                entry->record_param(m.param, m.value);
                return command(rt::SetDeviceParam{
                    .index = m.slot, .owner = m.track, .param = m.param, .value = m.value});
            },
            [&](const msg::MoveDevice& m) { return move_device(context, m); },
            [&](const msg::SetDeviceSidechain& m) { return set_sidechain(context, m); },
            [](const auto&) -> Applied { panic("a message reaches the apply of its topic"); },
        },
        message);
}

}  // namespace norva
