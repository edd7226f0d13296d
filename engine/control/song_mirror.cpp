// The song mirror's bookkeeping and the rules by which audio-side tables grow.
// Control side only.
#include "engine/control/song_mirror.hpp"

#include <algorithm>

#include "engine/song/song_state.hpp"
#include "engine/song/track.hpp"

namespace norva {

void DeviceEntry::record_param(std::uint32_t id, float value) {
    const ParamDescriptor* param = descriptor == nullptr ? nullptr : descriptor->find_param(id);
    if (param == nullptr) {
        return;
    }
    const auto conformed = param->conform(value);
    if (!conformed) {
        return;
    }
    const auto found = std::ranges::find(params, id, &ParamValue::id);
    if (found != params.end()) {
        found->value = *conformed;
    } else if (params.size() < params.capacity()) {
        params.push_back({id, *conformed});
    }
}

TrackEntry::TrackEntry() : devices(INITIAL_CHAIN_SLOTS) {
    compensated_slots.reserve(MAX_COMPENSATED_SLOTS);
}

DeviceEntry* TrackEntry::device(SlotIndex slot) noexcept {
    if (slot >= devices.size() || !devices[slot]) {
        return nullptr;
    }
    return &*devices[slot];
}

const DeviceEntry* TrackEntry::device(SlotIndex slot) const noexcept {
    if (slot >= devices.size() || !devices[slot]) {
        return nullptr;
    }
    return &*devices[slot];
}

void TrackEntry::forget_compensated(SlotIndex slot) noexcept {
    std::erase(compensated_slots, slot);
}

void TrackEntry::note_compensated(SlotIndex slot) {
    if (compensated_slots.size() < MAX_COMPENSATED_SLOTS &&
        std::ranges::find(compensated_slots, slot) == compensated_slots.end()) {
        compensated_slots.push_back(slot);
    }
}

SongMirror::SongMirror()
    : tracks(INITIAL_TRACK_SLOTS),
      clip_pages(INITIAL_CLIP_PAGES, 0),
      lane_pages(INITIAL_LANE_PAGES, 0),
      source_table_len(INITIAL_SOURCE_SLOTS) {}

TrackEntry* SongMirror::chain_owner(TrackIndex index) noexcept {
    return index == MASTER_TRACK ? &master : track(index);
}

TrackEntry* SongMirror::track(TrackIndex index) noexcept {
    return index < tracks.size() && tracks[index] ? &*tracks[index] : nullptr;
}

const TrackEntry* SongMirror::track(TrackIndex index) const noexcept {
    return index < tracks.size() && tracks[index] ? &*tracks[index] : nullptr;
}

namespace growth {

namespace {

std::size_t doubled_past(std::size_t length, std::size_t index) {
    std::size_t n = std::max<std::size_t>(length, 1);
    while (n <= index) {
        n *= 2;
    }
    return n;
}

}  // namespace

std::optional<std::size_t> pointer_table(std::size_t length, std::uint32_t index) {
    if (index < length) {
        return std::nullopt;
    }
    return std::min(doubled_past(length, index), std::max<std::size_t>(4096, index + 1));
}

std::optional<std::size_t> chain(std::size_t length, std::uint32_t slot) {
    if (slot < length) {
        return std::nullopt;
    }
    return std::min(doubled_past(length, slot), std::max<std::size_t>(1024, slot + 1));
}

PagePlan pages(const std::vector<std::uint8_t>& page_bytes, std::uint32_t id,
               std::size_t max_pages) {
    const std::size_t page = page_of(id);
    if (page < page_bytes.size()) {
        return {.table_length = std::nullopt, .page = page_bytes[page] == 0};
    }
    return {.table_length = std::min(doubled_past(page_bytes.size(), page), max_pages),
            .page = true};
}

}  // namespace growth
}  // namespace norva
