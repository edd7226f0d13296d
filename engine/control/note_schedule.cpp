// The layout: n; four words a note (start low, start high, length, packed values); the 2n note
// events in time order, note-offs before note-ons at equal times; ceil(n / 32) sounding words.
#include "engine/control/note_schedule.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/saturating.hpp"

namespace norva {

namespace {

std::uint32_t clamped_length(Tick length) noexcept {
    if (length <= 0) {
        return 1;
    }
    return static_cast<std::uint32_t>(std::min<Tick>(length, 0xFFFF'FFFF));
}

std::uint32_t packed(const WireNote& note) noexcept {
    const std::uint32_t pitch = std::min<std::uint32_t>(note.pitch, 127);
    const std::uint32_t velocity = std::min<std::uint32_t>(note.velocity, 127);
    const std::uint32_t cents =
        static_cast<std::uint32_t>(std::clamp<int>(note.cents, -50, 50) + 64);
    const std::uint32_t chance = std::min<std::uint32_t>(note.chance, 100);
    const std::uint32_t repeat =
        note.repeat == 0 ? 0 : std::min<std::uint32_t>(note.repeat, 16) - 1;
    return pitch | velocity << 7 | cents << 14 | chance << 21 | repeat << 28;
}

struct Event {
    Tick time;
    std::uint32_t value;  // 2k + 1 a note-on, 2k a note-off.
};

}  // namespace

NoteSchedule compile_notes(std::span<const WireNote> notes) {
    const std::size_t n = notes.size();
    NoteSchedule schedule;
    schedule.words.assign(6 * n + (n + 31) / 32 + 1, 0);
    auto& words = schedule.words;
    words[0] = static_cast<std::uint32_t>(n);

    std::vector<Event> events;
    events.reserve(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const WireNote& note = notes[k];
        const auto start = static_cast<std::uint64_t>(note.start);
        const std::uint32_t length = clamped_length(note.length);
        words[1 + 4 * k] = static_cast<std::uint32_t>(start);
        words[2 + 4 * k] = static_cast<std::uint32_t>(start >> 32);
        words[3 + 4 * k] = length;
        words[4 + 4 * k] = packed(note);
        const auto index = static_cast<std::uint32_t>(k);
        events.push_back({note.start, 2 * index + 1});
        events.push_back({saturating_add(note.start, Tick{length}), 2 * index});
    }
    // Offs (even values) sort before ons at the same time; within a kind, by note index.
    std::ranges::sort(events, [](const Event& a, const Event& b) {
        if (a.time != b.time) {
            return a.time < b.time;
        }
        if ((a.value & 1) != (b.value & 1)) {
            return (a.value & 1) == 0;
        }
        return a.value < b.value;
    });
    for (std::size_t i = 0; i < events.size(); ++i) {
        words[1 + 4 * n + i] = events[i].value;
    }
    return schedule;
}

}  // namespace norva
