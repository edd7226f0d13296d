// Audio thread: a MIDI clip's notes turned into events, resumable whenever the buffer is full.
#include "engine/clips/note_player.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "base/saturating.hpp"

namespace norva {

namespace {

// Above this a note index would give a voice id of 2^24 or more.
constexpr std::uint32_t LAST_EVENT_ENTRY = 0x1FF'FEFD;
constexpr std::uint32_t VOICE_LIMIT = 1U << 24;

bool is_note_on(std::uint32_t entry) noexcept {
    return (entry & 1U) != 0;
}

std::size_t room(const EventBuffer& buffer) noexcept {
    // The buffer keeps its last place for a closing event.
    return buffer.capacity() > buffer.size() + 1 ? buffer.capacity() - buffer.size() - 1 : 0;
}

}  // namespace

ScheduleView::ScheduleView(std::span<std::uint32_t> words) noexcept : words_(words) {
    if (words.empty()) {
        return;
    }
    const std::uint64_t notes = words[0];
    const std::uint64_t needed = 1 + 6 * notes + (notes + 31) / 32;
    if (needed <= words.size()) {
        notes_ = notes;
    }
}

Tick ScheduleView::time_of(std::uint32_t entry) const noexcept {
    const std::uint64_t note = entry / 2;
    const std::uint64_t low = words_[1 + 4 * note];
    const std::uint64_t high = words_[2 + 4 * note];
    const auto start = static_cast<Tick>((high << 32) | low);
    if (is_note_on(entry)) {
        return start;
    }
    return saturating_add(start, Tick{words_[3 + 4 * note]});
}

bool ScheduleView::sounding(std::uint64_t note) const noexcept {
    return (words_[1 + 6 * notes_ + note / 32] >> (note % 32) & 1U) != 0;
}

void ScheduleView::set_sounding(std::uint64_t note, bool on) noexcept {
    std::uint32_t& word = sounding_word(note / 32);
    const std::uint32_t bit = 1U << (note % 32);
    word = on ? word | bit : word & ~bit;
}

std::uint64_t ScheduleView::first_event_from(Tick tick) const noexcept {
    std::uint64_t low = 0;
    std::uint64_t high = event_count();
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (time_of(event(middle)) < tick) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

std::uint64_t ScheduleView::first_note_on_from(Tick tick) const noexcept {
    std::uint64_t low = first_event_from(tick);
    std::uint64_t high = event_count();
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        const std::uint32_t entry = event(middle);
        if (!is_note_on(entry) && time_of(entry) == tick) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

std::uint32_t NotePlayer::voice_of(std::uint64_t note) const noexcept {
    if (voice_map_count > 0 && voice_map_count <= MAX_VOICE_MAP) {
        const auto* begin = voice_map.begin();
        const auto* end = begin + voice_map_count;
        const auto* found = std::lower_bound(
            begin, end, note, [](const VoiceMapping& m, std::uint64_t n) { return m.note < n; });
        if (found != end && found->note == note && found->voice < VOICE_LIMIT) {
            return found->voice;
        }
    }
    return static_cast<std::uint32_t>(note) + FIRST_PLAIN_VOICE;
}

void NotePlayer::note_released() noexcept {
    if (sounding > 0) {
        --sounding;
    }
    if (sounding == 0) {
        voice_map_count = 0;
    }
}

bool NotePlayer::emit(ScheduleView& schedule, std::uint32_t entry, std::uint32_t frame,
                      EventBuffer& buffer) noexcept {
    const std::uint64_t note = entry / 2;
    if (entry > LAST_EVENT_ENTRY || note >= schedule.note_count()) {
        return true;
    }
    if (room(buffer) == 0) {
        return false;
    }
    const std::uint32_t word = schedule.packed(note);
    const auto pitch = static_cast<std::uint8_t>(word & 0x7FU);
    if (is_note_on(entry)) {
        const float velocity = static_cast<float>((word >> 7) & 0x7FU) / 127.0F;
        const int cents = std::clamp(static_cast<int>((word >> 14) & 0x7FU) - 64, -1200, 1200);
        buffer.push(DeviceEvent::note_on(frame, voice_of(note), pitch, velocity,
                                         static_cast<float>(cents)));
        if (!schedule.sounding(note)) {
            schedule.set_sounding(note, true);
            sounding = saturating_add(sounding, 1U);
        }
    } else if (schedule.sounding(note)) {
        buffer.push(DeviceEvent::note_off(frame, voice_of(note), pitch));
        schedule.set_sounding(note, false);
        note_released();
    }
    return true;
}

bool NotePlayer::release_all(ScheduleView schedule, std::uint32_t frame,
                             EventBuffer& buffer) noexcept {
    for (; release_word < schedule.sounding_words(); ++release_word) {
        std::uint32_t& word = schedule.sounding_word(release_word);
        while (word != 0) {
            const auto bit = static_cast<std::uint64_t>(std::countr_zero(word));
            const std::uint64_t note = release_word * 32 + bit;
            if (note >= schedule.note_count()) {
                word = 0;
                break;
            }
            if (room(buffer) == 0) {
                return false;
            }
            const auto pitch = static_cast<std::uint8_t>(schedule.packed(note) & 0x7FU);
            buffer.push(DeviceEvent::note_off(frame, voice_of(note), pitch));
            word &= word - 1;
            note_released();
        }
    }
    // A finished release starts from the first word next time, or later stops would miss the
    // notes below the word where this one was resumed.
    release_word = 0;
    release_pending = false;
    return true;
}

bool NotePlayer::emit_owed(ScheduleView& schedule, EventBuffer& buffer) noexcept {
    while (next_event < pending_end && next_event < schedule.event_count()) {
        if (!emit(schedule, schedule.event(next_event), 0, buffer)) {
            return false;
        }
        ++next_event;
    }
    pending_end = 0;
    return true;
}

NotePlayer::Result NotePlayer::render(ScheduleView schedule, const ClipPiece& piece, Tick from,
                                      Tick to, const Segment& segment, std::uint64_t frame_base,
                                      EventBuffer& buffer) noexcept {
    const std::uint64_t last_frame =
        segment.frames == 0 ? segment.start : segment.start + segment.frames - 1;
    const auto relative = [frame_base](std::uint64_t frame) {
        return static_cast<std::uint32_t>(frame > frame_base ? frame - frame_base : 0);
    };

    Tick a = from;
    while (a < to) {
        Tick clip_tick = saturating_sub(a, piece.anchor);
        Tick length = 0;
        if (!piece.looping) {
            if (a < piece.anchor) {
                a = std::min(to, piece.anchor);
                continue;
            }
            if (clip_tick > piece.end) {
                return Done{};
            }
            // One tick past the end, so that note-offs on the end still go out.
            length = saturating_add(saturating_sub(piece.end, clip_tick), Tick{1});
        } else if (a >= piece.anchor && clip_tick < piece.loop_end) {
            length = saturating_sub(piece.loop_end, clip_tick);
        } else {
            const Tick loop_length = saturating_sub(piece.loop_end, piece.loop_start);
            if (loop_length <= 0) {
                return Done{};
            }
            clip_tick =
                saturating_add(piece.loop_start,
                               floor_mod(saturating_sub(clip_tick, piece.loop_end), loop_length));
            length = saturating_sub(piece.loop_end, clip_tick);
            if (a < piece.anchor) {
                length = std::min(length, saturating_sub(piece.anchor, a));
            }
        }

        const Tick piece_end = std::min(to, saturating_add(a, length));
        const Tick clip_end = saturating_add(clip_tick, saturating_sub(piece_end, a));
        const std::uint64_t first_frame = segment.frame_of(a);
        const auto split = [&](std::uint64_t frame) -> Result {
            resume = clip_end;
            return Split{frame, a};
        };

        if (relocate) {
            relocate = false;
            next_event = schedule.first_event_from(position.value_or(Tick{0}));
            pending_end = 0;
        }

        const bool continuing = position == clip_tick || resume == clip_tick;
        if (!emit_owed(schedule, buffer)) {
            return split(frame_base + 1);
        }
        if (continuing) {
            resume.reset();
        } else {
            // A jump: what sounds ends first; notes already under way are not started again.
            release_pending = sounding > 0;
            release_word = 0;
            next_event = schedule.first_event_from(clip_tick);
        }
        position = clip_tick;

        if (release_pending) {
            const std::uint32_t frame = relative(first_frame);
            if (!release_all(schedule, frame, buffer)) {
                return split(frame_base + frame + 1);
            }
        }

        // The events are taken in runs that fall on one frame, so that a split never parts them.
        const Tick shift = saturating_sub(a, clip_tick);
        const auto frame_of_event = [&](std::uint64_t index) {
            const Tick song_tick = saturating_add(schedule.time_of(schedule.event(index)), shift);
            const std::uint64_t frame = std::clamp(segment.frame_of(song_tick), first_frame,
                                                   std::max(first_frame, last_frame));
            return relative(frame);
        };
        while (next_event < schedule.event_count() &&
               schedule.time_of(schedule.event(next_event)) < clip_end) {
            const std::uint32_t frame = frame_of_event(next_event);
            std::uint64_t run_end = next_event + 1;
            while (run_end < schedule.event_count() &&
                   schedule.time_of(schedule.event(run_end)) < clip_end &&
                   frame_of_event(run_end) == frame) {
                ++run_end;
            }
            if (run_end - next_event > room(buffer)) {
                if (frame != 0) {
                    return split(frame_base + frame);
                }
                pending_end = run_end;
                while (next_event < run_end &&
                       emit(schedule, schedule.event(next_event), 0, buffer)) {
                    ++next_event;
                }
                return split(frame_base + 1);
            }
            for (; next_event < run_end; ++next_event) {
                emit(schedule, schedule.event(next_event), frame, buffer);
            }
        }

        position = clip_end;
        a = piece_end;
    }
    return Done{};
}

bool NotePlayer::stop(ScheduleView schedule, std::uint32_t frame, EventBuffer& buffer) noexcept {
    if (!emit_owed(schedule, buffer)) {
        return false;
    }
    if (position) {
        position.reset();
        release_pending = sounding > 0;
    }
    return release_all(schedule, frame, buffer);
}

}  // namespace norva
