// Plays a MIDI clip's compiled notes as note events for a track's chain, one stretch of constant
// tempo at a time. It remembers where it stopped, so a block that goes on from there sends only
// what is new, and any jump first ends every sounding note. Audio thread only; never allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "engine/devices/device_event.hpp"
#include "engine/time/ticks.hpp"
#include "engine/time/transport.hpp"

namespace norva {

inline constexpr std::size_t MAX_VOICE_MAP = 96;
// A note without a mapped voice sounds under its index plus this.
inline constexpr std::uint32_t FIRST_PLAIN_VOICE = 129;

// The words of a clip's compiled notes, for n notes: n; per note its start tick (two words, low
// first), its length (at least 1) and its packed pitch, velocity, cents, chance and repeat; the 2n
// events in time order (2k + 1 the note-on of note k, 2k its note-off); then the sounding bits.
class ScheduleView {
public:
    // A schedule too short for its note count has no notes.
    explicit ScheduleView(std::span<std::uint32_t> words) noexcept;

    [[nodiscard]] std::uint64_t note_count() const noexcept { return notes_; }
    [[nodiscard]] std::uint64_t event_count() const noexcept { return 2 * notes_; }
    [[nodiscard]] std::uint32_t event(std::uint64_t index) const noexcept {
        return words_[1 + 4 * notes_ + index];
    }
    // The tick of an event entry: a note-on at its note's start, a note-off at its end.
    [[nodiscard]] Tick time_of(std::uint32_t entry) const noexcept;
    [[nodiscard]] std::uint32_t packed(std::uint64_t note) const noexcept {
        return words_[4 + 4 * note];
    }
    [[nodiscard]] bool sounding(std::uint64_t note) const noexcept;
    void set_sounding(std::uint64_t note, bool on) noexcept;
    [[nodiscard]] std::uint64_t sounding_words() const noexcept { return (notes_ + 31) / 32; }
    [[nodiscard]] std::uint32_t& sounding_word(std::uint64_t index) noexcept {
        return words_[1 + 6 * notes_ + index];
    }
    // The first event whose time is at or after `tick`.
    [[nodiscard]] std::uint64_t first_event_from(Tick tick) const noexcept;
    // The first note-on at or after `tick`: past the note-offs at `tick`, which come first.
    [[nodiscard]] std::uint64_t first_note_on_from(Tick tick) const noexcept;

private:
    std::span<std::uint32_t> words_;
    std::uint64_t notes_ = 0;
};

// Which part of a clip plays, and where: clip tick 0 lies at song tick `anchor`.
struct ClipPiece {
    Tick anchor = 0;
    // The clip's length: the last clip tick that plays when it does not loop.
    Tick end = 0;
    bool looping = false;
    // A loop must not be empty.
    Tick loop_start = 0;
    Tick loop_end = 0;
};

struct VoiceMapping {
    std::uint32_t note = 0;
    std::uint32_t voice = 0;
};

struct NotePlayer {
    struct Done {};
    // The event buffer filled up: render up to `frame` (of the step), empty the buffer and call
    // again from `tick` with `frame` as the frame base.
    struct Split {
        std::uint64_t frame = 0;
        Tick tick = 0;
    };
    using Result = std::variant<Done, Split>;

    // Sends the events of song ticks [from, to) of a segment, at frames counted from
    // `frame_base`.
    Result render(ScheduleView schedule, const ClipPiece& piece, Tick from, Tick to,
                  const Segment& segment, std::uint64_t frame_base, EventBuffer& buffer) noexcept;

    // Releases every sounding note at `frame`; false when the buffer filled before the end, and
    // the next call goes on where this one stopped.
    bool release_all(ScheduleView schedule, std::uint32_t frame, EventBuffer& buffer) noexcept;

    // Sends what is owed at frame 0, then releases every note; false when the buffer filled.
    bool stop(ScheduleView schedule, std::uint32_t frame, EventBuffer& buffer) noexcept;

    // Forgets everything; the schedule's sounding bits are the caller's.
    void clear() noexcept { *this = NotePlayer{}; }

    [[nodiscard]] std::uint32_t voice_of(std::uint64_t note) const noexcept;

    // Clip tick up to which events have gone out, exclusive; none once stopped.
    std::optional<Tick> position{};
    // The clip tick at which a call that a split ended goes on.
    std::optional<Tick> resume{};
    std::uint64_t next_event = 0;
    // Events [next_event, pending_end) are owed and go out at frame 0 of the next call.
    std::uint64_t pending_end = 0;
    // The next word of sounding bits that a release in progress looks at.
    std::uint64_t release_word = 0;
    std::uint32_t sounding = 0;
    bool release_pending = false;
    // The clip's notes were replaced while playing; the next call finds its place again.
    bool relocate = false;
    // Voices that notes carried over from a replaced clip keep; sorted by note index. Last, so
    // that what every call reads shares a cache line.
    std::size_t voice_map_count = 0;
    std::array<VoiceMapping, MAX_VOICE_MAP> voice_map{};

private:
    // False when the buffer is full; a note-off of a silent note sends nothing.
    bool emit(ScheduleView& schedule, std::uint32_t entry, std::uint32_t frame,
              EventBuffer& buffer) noexcept;
    bool emit_owed(ScheduleView& schedule, EventBuffer& buffer) noexcept;
    void note_released() noexcept;
};

}  // namespace norva
