// The layout: n; four words a note (start low, start high, length, packed values); the 2n note
// events in time order, note-offs before note-ons at equal times; ceil(n / 32) sounding words.
#include "engine/control/note_schedule.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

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

}  // namespace

NoteSchedule allocate_schedule(std::size_t notes) {
    NoteSchedule schedule;
    schedule.words.assign(schedule_words(notes), 0);
    schedule.words[0] = static_cast<std::uint32_t>(notes);
    return schedule;
}

void fill_schedule(NoteSchedule& schedule, std::span<const WireNote> notes) noexcept {
    const std::size_t n = notes.size();
    auto& words = schedule.words;
    if (words.size() != schedule_words(n)) {
        return;
    }
    const auto events = std::span(words).subspan(1 + 4 * n, 2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const WireNote& note = notes[k];
        const auto start = static_cast<std::uint64_t>(note.start);
        words[1 + 4 * k] = static_cast<std::uint32_t>(start);
        words[2 + 4 * k] = static_cast<std::uint32_t>(start >> 32);
        words[3 + 4 * k] = clamped_length(note.length);
        words[4 + 4 * k] = packed(note);
        const auto index = static_cast<std::uint32_t>(k);
        events[2 * k] = 2 * index + 1;
        events[2 * k + 1] = 2 * index;
    }
    // An event's time comes from its note's words: a note-on at the start, a note-off at the
    // start plus the stored length. Offs (even values) sort before ons at the same time; within a
    // kind, by note index.
    const auto time_of = [&](std::uint32_t event) {
        const std::size_t k = event / 2;
        const auto start = static_cast<Tick>(std::uint64_t{words[1 + 4 * k]} |
                                             std::uint64_t{words[2 + 4 * k]} << 32);
        return (event & 1) != 0 ? start : saturating_add(start, Tick{words[3 + 4 * k]});
    };
    std::ranges::sort(events, [&](std::uint32_t a, std::uint32_t b) {
        const Tick time_a = time_of(a);
        const Tick time_b = time_of(b);
        if (time_a != time_b) {
            return time_a < time_b;
        }
        if ((a & 1) != (b & 1)) {
            return (a & 1) == 0;
        }
        return a < b;
    });
}

NoteSchedule compile_notes(std::span<const WireNote> notes) {
    NoteSchedule schedule = allocate_schedule(notes.size());
    fill_schedule(schedule, notes);
    return schedule;
}

}  // namespace norva
