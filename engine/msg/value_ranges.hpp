// The ranges that the decoder demands of single values and of whole messages.
// Booleans and floats are checked by their type; what has no rule here may hold any value.
#pragma once

#include <cstdint>
#include <vector>

#include "base/saturating.hpp"
#include "engine/msg/message.hpp"

namespace norva::codec {

inline constexpr double MIN_TEMPO = 20;
inline constexpr double MAX_TEMPO = 999;
inline constexpr std::uint8_t MAX_MIDI_VALUE = 127;
inline constexpr std::int8_t MAX_CENTS = 50;
inline constexpr std::uint8_t MAX_CHANCE = 100;
inline constexpr std::uint8_t MAX_REPEAT = 16;

bool in_range(const auto&) {
    return true;
}

inline bool in_range(Quantize quantize) {
    return quantize <= Quantize::Bars8;
}

inline bool in_range(TrackKind kind) {
    return kind <= TrackKind::Audio;
}

inline bool in_range(SpanUnit unit) {
    return unit <= SpanUnit::Frames;
}

inline bool in_range(LaneTargetKind kind) {
    return kind <= LaneTargetKind::Pan;
}

inline bool in_range(const TimeSignature& signature) {
    return signature.is_valid();
}

inline bool in_range(const WireNote& note) {
    return note.pitch <= MAX_MIDI_VALUE && note.velocity <= MAX_MIDI_VALUE &&
           note.cents >= -MAX_CENTS && note.cents <= MAX_CENTS && note.chance <= MAX_CHANCE &&
           note.repeat >= 1 && note.repeat <= MAX_REPEAT;
}

inline bool in_range(const WirePoint& point) {
    return point.shape < CURVE_SHAPE_COUNT;
}

inline bool in_range(const msg::SetTransport& message) {
    return message.tempo >= MIN_TEMPO && message.tempo <= MAX_TEMPO;
}

// What holds at tick 0 is a setting of the song, so the changes start after it.
template <class Change>
bool ticks_rise_from_zero(const std::vector<Change>& changes) {
    Tick previous = 0;
    for (const Change& change : changes) {
        if (change.tick <= previous) {
            return false;
        }
        previous = change.tick;
    }
    return true;
}

inline bool in_range(const msg::SetKeyChanges& message) {
    return message.changes.size() <= MAX_KEY_CHANGES && ticks_rise_from_zero(message.changes);
}

inline bool in_range(const msg::SetTimeSignatureChanges& message) {
    return message.changes.size() <= MAX_TIME_SIGNATURE_CHANGES &&
           ticks_rise_from_zero(message.changes);
}

inline bool in_range(const msg::SetMidiClip& message) {
    const auto& loop = message.loop;
    return !loop || (loop->start >= 0 && loop->start < loop->end && loop->end <= message.length);
}

inline bool in_range(const msg::SetAudioClip& message) {
    const auto& loop = message.loop;
    return message.gain >= 0 && (!loop || (loop->start < loop->end && loop->end <= message.frames));
}

// The loop's length must itself fit into a tick. An off loop's ends are not checked.
inline bool in_range(const msg::SetLoop& message) {
    const auto& range = message.range;
    return !message.on || (range.start < range.end &&
                           range.start + saturating_sub(range.end, range.start) == range.end);
}

inline bool in_range(const msg::NoteOn& message) {
    return message.note <= MAX_MIDI_VALUE && message.velocity <= MAX_MIDI_VALUE;
}

inline bool in_range(const msg::NoteOff& message) {
    return message.note <= MAX_MIDI_VALUE;
}

}  // namespace norva::codec
