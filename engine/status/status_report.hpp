// The engine's status block: transport, load, counters, meters, launch states, the take's notes,
// modulated values and spectra. The renderer writes it about 30 times a second; the server tick
// copies it and sends each new copy to the page as it stands.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/status/sequenced_block.hpp"

namespace norva {

namespace status {

inline constexpr std::uint32_t FORMAT_TAG = 0x0B;
inline constexpr std::size_t HEADER_WORDS = 28;
inline constexpr std::size_t METER_RECORD_WORDS = 5;
inline constexpr std::size_t CLIP_STATE_WORDS = 4;
inline constexpr std::size_t RECORDED_NOTE_WORDS = 8;
inline constexpr std::size_t LIVE_VALUE_WORDS = 3;
inline constexpr std::size_t SPECTRUM_RECORD_WORDS = 99;

inline constexpr std::size_t MAX_METER_RECORDS = 4097;  // every track, then the master
inline constexpr std::size_t MAX_CLIP_STATES = 8192;
inline constexpr std::size_t MAX_RECORDED_NOTES = 256;
inline constexpr std::size_t MAX_LIVE_VALUES = 128;
inline constexpr std::size_t MAX_SPECTRA = 4;

// The largest report there can be.
inline constexpr std::size_t BLOCK_WORDS =
    HEADER_WORDS + METER_RECORD_WORDS * MAX_METER_RECORDS + CLIP_STATE_WORDS * MAX_CLIP_STATES +
    RECORDED_NOTE_WORDS * MAX_RECORDED_NOTES + LIVE_VALUE_WORDS * MAX_LIVE_VALUES +
    SPECTRUM_RECORD_WORDS * MAX_SPECTRA;
static_assert(BLOCK_WORDS == 56'109);

// Header words.
enum Word : std::size_t {
    STATE = 0,  // format tag, transport state, low 16 bits of the epoch
    SEQUENCE = 1,
    TICK = 2,            // i64
    FRAME_POSITION = 4,  // u64
    LOAD = 6,            // f32
    LIVE_EVENTS_DROPPED = 7,
    FRAMES_SKIPPED = 8,
    UNDERRUNS = 9,
    TRACK_METERS = 10,
    CLIP_STATES = 11,
    RECORDED_NOTES = 12,
    PEAK_VOICES = 13,
    TAKE_NUMBER = 14,
    TAKE_WRITTEN = 15,
    TAKE_LOST = 16,
    TAKE_ACTIVE = 17,
    PEAK_LOAD = 18,  // f32
    SOURCES_NOT_READY = 19,
    STREAM_WAITING = 20,
    SOURCE_KIB = 21,
    NON_FINITE_FRAMES = 22,
    SAMPLE_POSITION = 23,  // u64
    LIVE_VALUES = 25,
    LATENCY = 26,
    SPECTRA = 27,
};

// Kinds in the high half of a clip state's second word.
enum class ClipStateKind : std::uint32_t {
    Queued = 1,
    Playing = 2,
    Ending = 3,  // playing, while a stop or another launch is asked for
    QueuedStopped = 4,
    Returning = 5,
};

}  // namespace status

struct TakenNotes {
    std::uint32_t take_number = 0;
    std::uint32_t written = 0;
};

class StatusReport final : public SequencedBlock {
public:
    explicit StatusReport(std::size_t words = status::BLOCK_WORDS)
        : SequencedBlock(words, status::SEQUENCE) {}

    // The bytes a reader copies: the header, the records that the counts name, capped at the block
    // and rounded up to whole words.
    [[nodiscard]] std::size_t meaningful_bytes() const noexcept;

    // Any thread: copies the latest complete report into `bytes` and returns its sequence, or none
    // when there is no report yet or the writer was busy with it.
    std::optional<std::uint32_t> read(std::vector<std::uint8_t>& bytes) const;

    // The reader: a copy of the report, as `read` made it, went on its way to the page, with the
    // take's notes it carries. The writer counts a note that leaves the take's ring before any
    // such copy carried it as lost.
    void mark_taken(std::span<const std::uint8_t> report) const noexcept;
    // The writer: the take number and the notes written of it, as of the last copy taken; nothing
    // before the first.
    [[nodiscard]] std::optional<TakenNotes> taken_notes() const noexcept;

private:
    // The take number in the high half, its notes written in the low one. Readers hold the report
    // as const: this is the one thing they tell its writer.
    mutable std::atomic<std::uint64_t> taken_{0};
};

}  // namespace norva
