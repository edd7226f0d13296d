// The control side's copy of the shape of the audio side's song: which tracks and devices exist,
// how long each audio-side table is, and what each device needs to be built again. Messages are
// checked against it before any command is made. Control side only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/devices/descriptor.hpp"
#include "engine/msg/limits.hpp"
#include "engine/msg/song_values.hpp"

namespace norva {

struct DeviceEntry {
    const DeviceDescriptor* descriptor = nullptr;
    std::uint32_t kind = 0;
    // Every value set so far, clamped and stepped, at most one per parameter.
    std::vector<ParamValue> params{};
    bool sidechain_on = false;
    // As last given, also while the sidechain is off.
    std::uint32_t sidechain_source = 0;
    // Of the device's own output event buffer; 0 without one.
    std::uint64_t event_capacity = 0;
    bool enabled = true;
    // The device runs behind latency compensation.
    bool compensated = false;

    // Ignores a value that is not finite and an id that the device does not have.
    void record_param(std::uint32_t id, float value);
};

inline constexpr std::size_t MAX_COMPENSATED_SLOTS = 32;

struct TrackEntry {
    // As long as the audio side's chain.
    std::vector<std::optional<DeviceEntry>> devices;
    // Slots that a compensated device left: a device moved into one needs a fresh instance.
    std::vector<SlotIndex> compensated_slots;
    std::uint64_t launch_slot_count = 8;

    TrackEntry();

    [[nodiscard]] DeviceEntry* device(SlotIndex slot) noexcept;
    [[nodiscard]] const DeviceEntry* device(SlotIndex slot) const noexcept;
    void forget_compensated(SlotIndex slot) noexcept;
    void note_compensated(SlotIndex slot);
};

struct SongMirror {
    // As long as the audio side's track table.
    std::vector<std::optional<TrackEntry>> tracks;
    TrackEntry master;
    // One byte a page of 1024 ids: whether the audio side has that page.
    std::vector<std::uint8_t> clip_pages;
    std::vector<std::uint8_t> lane_pages;
    std::uint64_t source_table_len = 16;

    SongMirror();

    // Null for a missing track; the master answers to `MASTER_TRACK`.
    [[nodiscard]] TrackEntry* chain_owner(TrackIndex track) noexcept;
    [[nodiscard]] TrackEntry* track(TrackIndex track) noexcept;
    [[nodiscard]] const TrackEntry* track(TrackIndex track) const noexcept;
};

namespace growth {

// The new length of a track, source or launch-slot table that must hold `index`, or none when it
// already does.
[[nodiscard]] std::optional<std::size_t> pointer_table(std::size_t length, std::uint32_t index);

// The same for a device chain, which stops at 1024 slots.
[[nodiscard]] std::optional<std::size_t> chain(std::size_t length, std::uint32_t slot);

// What a clip or lane id needs: a longer page table, a page, both or neither.
struct PagePlan {
    std::optional<std::size_t> table_length;
    bool page = false;
};

[[nodiscard]] PagePlan pages(const std::vector<std::uint8_t>& page_bytes, std::uint32_t id,
                             std::size_t max_pages);

}  // namespace growth
}  // namespace norva
