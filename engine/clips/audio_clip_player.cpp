// Audio thread: the audio clip player's decisions, voices, reads and demands.
#include "engine/clips/audio_clip_player.hpp"
#include "engine/clips/audio_voice_read.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "base/saturating.hpp"
#include "engine/render/automation_curve.hpp"
#include "engine/song/links.hpp"
#include "engine/song/song_state.hpp"
#include "engine/time/ticks.hpp"

namespace norva {

namespace {

constexpr std::uint64_t ONE = std::uint64_t{1} << 32;
constexpr std::uint64_t MAX_STEP = 64 * ONE;
constexpr float TINY = 1.1754944e-38F;  // 2^-126

const SourceRecord* source_of(const SongState& song, SourceIndex index) noexcept {
    return index < song.sources.size() ? song.sources[index].get() : nullptr;
}

const AudioClip* audio_clip_of(const SongState& song, ClipIndex id) noexcept {
    const Clip* clip = song.clips.find(id);
    return clip != nullptr && clip->schedule == nullptr ? clip->audio.get() : nullptr;
}

bool same_clip_data(const AudioClip& a, const AudioClip& b) noexcept {
    return a.source == b.source && a.source_offset == b.source_offset && a.length == b.length &&
           a.looping == b.looping &&
           (!a.looping || (a.loop_start == b.loop_start && a.loop_end == b.loop_end));
}

// The record a voice plays: the song's at its source index while that is still the one it
// started on, else one that left the song and stays for the voice's fade-out.
const SourceRecord* record_of(const SongState& song, const AudioVoice& voice) noexcept {
    const SourceRecord* current = source_of(song, voice.clip.source);
    if (current != nullptr && current->stamp == voice.source_stamp) {
        return current;
    }
    return song.leaving_sources.find(voice.source_stamp);
}

std::uint32_t usable_rate(const SourceRecord& source) noexcept {
    return std::max<std::uint32_t>(source.sample_rate, 1);
}

// Where a decision plays at a frame, in 32.32 clip frames, and the region it wraps in: a
// looping clip's loop, or the whole clip for a placement that is longer than its clip. A
// placement also gives the source frames it still plays from there.
struct StartPosition {
    __int128 clip_frames = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> wrap;
    std::optional<std::uint64_t> span_left;
};

std::uint64_t step_for(std::uint32_t source_rate, std::uint32_t engine_rate) noexcept {
    return std::min<std::uint64_t>(
        static_cast<std::uint64_t>((static_cast<unsigned __int128>(source_rate) << 32) /
                                   std::max<std::uint32_t>(engine_rate, 1)),
        MAX_STEP);
}

// Not `ticks_per_second(tempo) / rate`, which rounds apart from this in the last bit: a placement's
// length in ticks, and so which placement a voice plays on into, follows from this one.
double ticks_per_source_frame(const AudioPlayContext& context, std::uint32_t source_rate) noexcept {
    return context.tempo * static_cast<double>(PPQ) / (static_cast<double>(source_rate) * 60.0);
}

Tick ticks_of(std::uint64_t frames, double ticks_per_frame) noexcept {
    return saturating_cast<Tick>(std::round(static_cast<double>(frames) * ticks_per_frame));
}

// Whether `next` plays on in the source where `placement` stops, closely enough in ticks that
// one voice plays both.
bool continues(const WirePlacement& placement, const WirePlacement& next,
               double ticks_per_frame) noexcept {
    const std::uint64_t continued = placement.offset + placement.length;
    return next.clip == placement.clip &&
           (next.offset == continued || next.offset == continued + 1) &&
           saturating_add(placement.start, ticks_of(placement.length + 1, ticks_per_frame)) >=
               next.start;
}

// Where a placement's frames end in its clip, counted on from its offset without wrapping: a
// placement that the next one continues ends where that one does.
std::uint64_t span_end(const PlacementArray& placements, PlacementArray::const_iterator placement,
                       double ticks_per_frame) noexcept {
    const auto next = placement + 1;
    const WirePlacement& last =
        next != placements.end() && continues(*placement, *next, ticks_per_frame) ? *next
                                                                                  : *placement;
    return saturating_add(last.offset, last.length);
}

std::optional<StartPosition> start_position(const AudioDecision& decision, const AudioClip& clip,
                                            const Segment& segment, std::uint64_t frame,
                                            std::uint64_t step) noexcept {
    // Whole frames since the frame on which the start tick falls, rounded down as the tick
    // mapping places every tick: a clip begins on a frame at phase 0, so a clip at the engine's
    // rate plays its samples as they are.
    const double start_frame = std::floor(exact_frame(segment, decision.start_tick));
    const __int128 since = static_cast<__int128>(frame) -
                           static_cast<__int128>(saturating_cast<std::int64_t>(start_frame));
    StartPosition result;
    __int128 position = since * static_cast<__int128>(step);
    if (decision.kind == AudioDecision::Kind::Placement) {
        position += static_cast<__int128>(decision.source_offset) << 32;
        const __int128 left = static_cast<__int128>(decision.span_end) - (position >> 32);
        if (left <= 0) {
            return std::nullopt;
        }
        result.span_left = static_cast<std::uint64_t>(
            std::min<__int128>(left, std::numeric_limits<std::uint64_t>::max()));
    }

    if (clip.looping && clip.loop_start < clip.loop_end && clip.loop_end <= clip.length) {
        result.wrap = std::pair{clip.loop_start, clip.loop_end};
    } else if (decision.kind == AudioDecision::Kind::Placement && clip.length > 0) {
        result.wrap = std::pair{std::uint64_t{0}, clip.length};
    }
    if (result.wrap) {
        // Wrapped by the remainder, so a looping clip's timeline also runs before its start.
        const __int128 wrap_start = static_cast<__int128>(result.wrap->first) << 32;
        const __int128 wrap_end = static_cast<__int128>(result.wrap->second) << 32;
        if (position >= wrap_end || position < 0) {
            const __int128 span = wrap_end - wrap_start;
            __int128 offset = (position - wrap_start) % span;
            if (offset < 0) {
                offset += span;
            }
            position = wrap_start + offset;
        }
    } else if (position < 0 || position >= (static_cast<__int128>(clip.length) << 32)) {
        return std::nullopt;
    }
    result.clip_frames = position;
    return result;
}

// A placement edited while its voice plays: the voice plays on to the placement's new end, or,
// when that leaves it less than a fade, fades out at once.
void follow_span_edit(AudioVoice& voice, const AudioDecision& decision,
                      std::uint32_t source_fade) noexcept {
    const __int128 left = static_cast<__int128>(*voice.span_left) +
                          static_cast<__int128>(decision.span_end) -
                          static_cast<__int128>(voice.decision.span_end);
    voice.decision = decision;
    // A voice that read nothing past its file's end, where it now plays on, makes way for a
    // fresh one, which starts where the placement's ticks put it.
    const bool past_what_was_read =
        voice.past_end && left > static_cast<__int128>(*voice.span_left);
    if (left < static_cast<__int128>(source_fade) || past_what_was_read) {
        voice.stop();
        voice.span_left.reset();
        return;
    }
    voice.span_left = static_cast<std::uint64_t>(
        std::min<__int128>(left, std::numeric_limits<std::uint64_t>::max()));
}

// Frames until the voice ends: the clip's end, unless the loop wraps first, and a placement's own
// end; none when nothing ends it.
std::optional<std::uint64_t> frames_left(const AudioVoice& voice, bool inside_loop) noexcept {
    std::optional<std::uint64_t> left;
    if (!inside_loop) {
        left = voice.end > voice.play_frame ? voice.end - voice.play_frame : 0;
    }
    if (voice.span_left) {
        left = std::min(left.value_or(*voice.span_left), *voice.span_left);
    }
    return left;
}

// What is left of the fade at the voice's end, `left` source frames away: over the source's last
// 2 ms of frames, or, where those round to a single frame (below 750 Hz) and so to no fade at
// all, over the last 2 ms of output inside that frame.
float end_fade_at(const AudioVoice& voice, std::uint64_t left, std::uint32_t source_fade,
                  std::uint32_t engine_rate) noexcept {
    if (source_fade > 1) {
        return left < source_fade ? static_cast<float>(left) / static_cast<float>(source_fade)
                                  : 1.0F;
    }
    const double output_fade = fade_frames(engine_rate);
    const double until_end = (static_cast<double>(left) * static_cast<double>(ONE) -
                              static_cast<double>(voice.phase_fraction)) /
                             static_cast<double>(std::max<std::uint64_t>(voice.step, 1));
    return until_end < output_fade ? static_cast<float>(until_end / output_fade) : 1.0F;
}

// Moves the play position on by one source frame, across the loop.
void advance_frame(AudioVoice& voice, bool inside_loop) noexcept {
    if (voice.span_left && *voice.span_left > 0) {
        --*voice.span_left;
    }
    if (voice.frames_ahead > 0) {
        --voice.frames_ahead;
    }
    if (inside_loop && voice.play_frame + 1 >= voice.loop_end) {
        voice.play_frame = voice.loop_start + (voice.play_frame + 1 - voice.loop_end) %
                                                  (voice.loop_end - voice.loop_start);
    } else if (voice.play_frame < voice.end) {
        ++voice.play_frame;
    }
}

// The voice's position in 32.32 clip frames.
__int128 clip_position(const AudioVoice& voice) noexcept {
    const std::uint64_t played =
        voice.play_frame - std::min(voice.play_frame, voice.clip.source_offset);
    return (static_cast<__int128>(played) << 32) | voice.phase_fraction;
}

// A difference of clip positions taken the short way round the voice's loop, so that two
// positions on either side of its seam lie as close as they play.
__int128 around_loop(const AudioVoice& voice, __int128 difference) noexcept {
    if (!voice.looping) {
        return difference;
    }
    const __int128 span = static_cast<__int128>(voice.loop_end - voice.loop_start) << 32;
    __int128 residue = (difference % span + span) % span;
    if (residue > span / 2) {
        residue -= span;
    }
    return residue;
}

// Half a tick at the tempo of now, in 32.32 clip frames: a placement starts on a tick, which
// places its frames only to within that much.
std::uint64_t half_tick(const AudioVoice& voice, const Segment& segment) noexcept {
    const auto half = saturating_cast<std::uint64_t>(std::ceil(segment.samples_per_tick / 2.0));
    return saturating_mul(voice.step, half);
}

// How far apart two placements' positions may lie for one to go on where the other stops: each
// sits within half a tick of its frames, the voice's own at the tempo of when it took the voice,
// so that neighbours each placed on the tick nearest their own first frame lie up to a tick apart.
__int128 junction_room(const AudioVoice& voice, const Segment& segment) noexcept {
    return static_cast<__int128>(voice.tick_room) + half_tick(voice, segment) + voice.step +
           2 * static_cast<__int128>(ONE);
}

// Where the frames of the voice's placement end, with those of the next placement when that
// goes on in the source there and starts where they end: on the frames they play, not on the
// ticks they cover at the tempo of now. A junction is judged from where the placement's own start
// tick put its frames, whatever the junctions before it left between that and the voice.
std::uint64_t span_end_as_played(const AudioVoice& voice, const PlacementArray& placements,
                                 const Segment& segment, std::uint64_t frame) noexcept {
    const auto after = std::upper_bound(
        placements.begin(), placements.end(), voice.decision.start_tick,
        [](Tick value, const WirePlacement& placement) { return value < placement.start; });
    auto placement = after;
    while (placement != placements.begin() && (placement - 1)->start == voice.decision.start_tick &&
           (placement - 1)->id != voice.decision.placement) {
        --placement;
    }
    if (placement == placements.begin() || (placement - 1)->id != voice.decision.placement) {
        return voice.decision.span_end;
    }
    const WirePlacement& own = *(placement - 1);
    const std::uint64_t own_end = saturating_add(own.offset, own.length);
    const WirePlacement* next = placement != placements.end() ? &*placement : nullptr;
    if (next == nullptr || next->clip != own.clip ||
        (next->offset != own_end && next->offset != own_end + 1)) {
        return own_end;
    }
    // The placement's frames still to play from where its tick put them, against the source
    // frames that pass until the next one's start tick.
    const __int128 own_left =
        ((static_cast<__int128>(*voice.span_left) + static_cast<__int128>(own_end) -
          static_cast<__int128>(voice.decision.span_end))
         << 32) -
        voice.phase_fraction - voice.tick_lead;
    const double until_next = (exact_frame(segment, next->start) - static_cast<double>(frame)) *
                              static_cast<double>(voice.step);
    const __int128 room = junction_room(voice, segment);
    if (!std::isfinite(until_next) ||
        std::fabs(until_next - static_cast<double>(own_left)) > static_cast<double>(room)) {
        return own_end;
    }
    return saturating_add(next->offset, next->length);
}

// One clip going on across two placements keeps its voice, when the new placement's start tick
// puts it where the old one's put the voice. Its frames are then counted from where the voice
// is, so that the two play as many as they hold together. A voice that read nothing past its
// file's end cannot go on there.
bool take_over(AudioVoice& voice, const AudioDecision& decision, const AudioClip& clip,
               const Segment& segment, std::uint64_t frame) noexcept {
    const std::optional<StartPosition> implied =
        start_position(decision, clip, segment, frame, voice.step);
    if (!implied || !implied->span_left || voice.past_end) {
        return false;
    }
    const __int128 now = clip_position(voice);
    const __int128 lead = around_loop(voice, implied->clip_frames - now);
    const __int128 junction = lead - voice.tick_lead;
    const __int128 room = junction_room(voice, segment);
    if (junction > room || -junction > room) {
        return false;
    }
    const __int128 left =
        static_cast<__int128>(*implied->span_left) + ((now + lead) >> 32) - (now >> 32);
    voice.decision = decision;
    voice.span_left = static_cast<std::uint64_t>(
        std::clamp<__int128>(left, 0, std::numeric_limits<std::uint64_t>::max()));
    voice.tick_lead = static_cast<std::int64_t>(std::clamp<__int128>(
        lead, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
    voice.tick_room = half_tick(voice, segment);
    return true;
}

}  // namespace

Tick tick_at_frame(const Segment& segment, std::uint64_t frame) noexcept {
    const auto target = static_cast<double>(frame);
    Tick tick = saturating_cast<Tick>(std::floor(
        (target + 1.0 - segment.anchor_frame) / segment.samples_per_tick + segment.anchor_tick));
    const auto frame_of = [&](Tick t) { return std::floor(exact_frame(segment, t)); };
    for (int i = 0; i < 4 && frame_of(tick) > target; ++i) {
        tick = saturating_sub(tick, Tick{1});
    }
    for (int i = 0; i < 4 && frame_of(saturating_add(tick, Tick{1})) <= target; ++i) {
        tick = saturating_add(tick, Tick{1});
    }
    return tick;
}

AudioDecision AudioClipPlayer::decide(const AudioPlayContext& context, const AudioSession& session,
                                      Tick tick) const noexcept {
    if (session.follows_launches) {
        const std::optional<AudioSession::Launched>& launched = session.launched;
        if (launched && audio_clip_of(context.song, launched->clip) != nullptr) {
            const AudioClip& clip = *audio_clip_of(context.song, launched->clip);
            if (tick >= launched->tick || clip.looping) {
                return {AudioDecision::Kind::Launched, launched->clip, 0, launched->tick};
            }
            return {.next_change = launched->tick};
        }
        return {};
    }

    const PlacementArray& placements = context.placements;
    const auto after = std::upper_bound(
        placements.begin(), placements.end(), tick,
        [](Tick value, const WirePlacement& placement) { return value < placement.start; });
    const std::optional<Tick> next_start =
        after != placements.end() ? std::optional<Tick>(after->start) : std::nullopt;
    if (after != placements.begin()) {
        const WirePlacement& placement = *(after - 1);
        const AudioClip* clip = audio_clip_of(context.song, placement.clip);
        const SourceRecord* source =
            clip != nullptr ? source_of(context.song, clip->source) : nullptr;
        if (clip != nullptr && source != nullptr) {
            const double ticks_per_frame = ticks_per_source_frame(context, usable_rate(*source));
            const AudioDecision in_force{
                .kind = AudioDecision::Kind::Placement,
                .clip = placement.clip,
                .placement = placement.id,
                .start_tick = placement.start,
                .next_change = next_start,
                .source_offset = placement.offset,
                .span_end = span_end(placements, after - 1, ticks_per_frame)};
            // The length is in source frames: while its voice sounds, the placement lasts as
            // long as the voice has frames of it, whatever the tempo did meanwhile, and once they
            // have played nothing of it comes back. Only a placement that no voice plays yet is
            // measured in ticks, at the tempo of now.
            const AudioVoice& voice = voices_[current_];
            if (voice.sounding() && voice.span_left && voice.decision.same_as(in_force)) {
                return in_force;
            }
            if (played_through_ && played_through_->same_as(in_force)) {
                AudioDecision nothing;
                if (next_start) {
                    nothing.next_change = std::max(*next_start, saturating_add(tick, Tick{1}));
                }
                return nothing;
            }
            Tick end = saturating_add(placement.start, ticks_of(placement.length, ticks_per_frame));
            if (next_start && *next_start > end && continues(placement, *after, ticks_per_frame)) {
                // The next placement goes on in the source where this one stops: one voice
                // plays both.
                end = *next_start;
            }
            if (next_start) {
                end = std::min(end, *next_start);
            }
            if (tick < end) {
                AudioDecision decision = in_force;
                decision.next_change = end;
                return decision;
            }
        }
    }
    AudioDecision nothing;
    if (next_start) {
        nothing.next_change = std::max(*next_start, saturating_add(tick, Tick{1}));
    }
    return nothing;
}

bool AudioClipPlayer::slot_free() const noexcept {
    return voices_[0].free() || voices_[1].free();
}

void AudioClipPlayer::apply(const AudioPlayContext& context, const AudioDecision& decision,
                            const Segment& segment, std::uint64_t frame, bool first_step) noexcept {
    AudioVoice& voice = voices_[current_];
    const bool sounding = voice.sounding();
    if (!sounding) {
        if (decision.kind == AudioDecision::Kind::Nothing) {
            pending_.reset();
            return;
        }
    } else {
        if (decision.kind == AudioDecision::Kind::Nothing) {
            voice.stop();
            pending_.reset();
            return;
        }
        const AudioClip* clip = audio_clip_of(context.song, decision.clip);
        const bool unchanged =
            clip != nullptr && same_clip_data(*clip, voice.clip) &&
            record_of(context.song, voice) == source_of(context.song, voice.clip.source);
        if (!first_step && unchanged && voice.decision.same_as(decision)) {
            follow_played_span(context, segment, frame);
            return;
        }
        if (!first_step && unchanged && voice.decision.kind == AudioDecision::Kind::Placement &&
            decision.kind == AudioDecision::Kind::Placement &&
            voice.decision.clip == decision.clip &&
            take_over(voice, decision, *clip, segment, frame)) {
            pending_.reset();
            follow_played_span(context, segment, frame);
            return;
        }
    }
    if (pending_ && pending_->same_as(decision) && !first_step) {
        return;
    }
    voice.stop();
    pending_.reset();
    if (!sounding || slot_free()) {
        start(context, decision, segment, frame);
    } else {
        pending_ = decision;
    }
}

void AudioClipPlayer::follow_played_span(const AudioPlayContext& context, const Segment& segment,
                                         std::uint64_t frame) noexcept {
    AudioVoice& voice = voices_[current_];
    if (!voice.sounding() || !voice.span_left) {
        return;
    }
    AudioDecision judged = voice.decision;
    judged.span_end = span_end_as_played(voice, context.placements, segment, frame);
    if (judged.span_end != voice.decision.span_end) {
        follow_span_edit(voice, judged, fade_frames(voice.source_rate));
    }
}

void AudioClipPlayer::start(const AudioPlayContext& context, const AudioDecision& decision,
                            const Segment& segment, std::uint64_t frame) noexcept {
    if (!voices_[current_].free()) {
        voices_[current_].stop();
        current_ = 1 - current_;
    }
    AudioVoice& voice = voices_[current_];
    const std::uint32_t generation = voice.stream.generation;
    voice = AudioVoice{};
    voice.stream.generation = generation;
    const AudioClip* clip = audio_clip_of(context.song, decision.clip);
    const SourceRecord* source = clip != nullptr ? source_of(context.song, clip->source) : nullptr;
    if (clip == nullptr || source == nullptr) {
        return;
    }

    const std::uint32_t rate = usable_rate(*source);
    voice.step = step_for(rate, context.engine_rate);

    const std::optional<StartPosition> position =
        start_position(decision, *clip, segment, frame, voice.step);
    if (!position) {
        return;
    }
    const std::optional<std::pair<std::uint64_t, std::uint64_t>> wrap = position->wrap;

    voice.clip = *clip;
    voice.source_stamp = source->stamp;
    voice.decision = decision;
    voice.channels = std::max<std::uint16_t>(source->channels, 1);
    voice.source_rate = rate;
    voice.end = std::min(clip->source_offset + clip->length, source->frames);
    const auto whole_frames = static_cast<std::uint64_t>(position->clip_frames >> 32);
    voice.play_frame = std::min(clip->source_offset + whole_frames, voice.end);
    voice.read_position = voice.play_frame;
    voice.phase_fraction = static_cast<std::uint32_t>(position->clip_frames & 0xFFFF'FFFF);
    voice.span_left = position->span_left;
    voice.tick_room = half_tick(voice, segment);
    if (wrap && clip->source_offset + wrap->second <= voice.end && wrap->first < wrap->second) {
        voice.looping = true;
        voice.loop_start = clip->source_offset + wrap->first;
        voice.loop_end = clip->source_offset + wrap->second;
    }
    voice.stream.generation = next_nonzero(voice.stream.generation);
    voice.fades.gain = std::isfinite(clip->gain) && clip->gain > 0.0F ? clip->gain : 0.0F;
    voice.state = VoiceState::Sounding;
    // Before the first reads, which ask how far the voice plays.
    follow_played_span(context, segment, frame);
    push_demand(voice, current_, context, source);

    bool took_stream = false;
    const Frame first = fetch(voice, current_, context, source, took_stream);
    const Frame second = fetch(voice, current_, context, source, took_stream);
    const Frame third = fetch(voice, current_, context, source, took_stream);
    voice.history.seed(first, second, third);
}

void AudioClipPlayer::render_voices(const AudioPlayContext& context, std::uint64_t from,
                                    std::uint64_t to, std::span<float> left,
                                    std::span<float> right) noexcept {
    const float fade_step = 1.0F / static_cast<float>(fade_frames(context.engine_rate));
    for (std::size_t slot = 0; slot < voices_.size(); ++slot) {
        AudioVoice& voice = voices_[slot];
        if (voice.free()) {
            continue;
        }
        const SourceRecord* source = record_of(context.song, voice);
        if (source == nullptr || source != source_of(context.song, voice.clip.source)) {
            // Removed or replaced under the voice: it fades out as when its clip goes, on the
            // samples of the record it started on.
            voice.stop();
            voice.source_left = true;
        }
        const AudioClip* clip = audio_clip_of(context.song, voice.decision.clip);
        float target = voice.fades.gain;
        if (clip == nullptr) {
            voice.stop();
        } else {
            target = std::isnan(clip->gain) || clip->gain < 0.0F ? 0.0F : clip->gain;
        }
        if (voice.stream.demand_owed) {
            push_demand(voice, slot, context, source);
        }
        const std::uint32_t source_fade = fade_frames(voice.source_rate);

        for (std::uint64_t k = from; k < to && !voice.free(); ++k) {
            const bool inside_loop = voice.looping && voice.play_frame >= voice.loop_start &&
                                     voice.play_frame < voice.loop_end;
            const std::optional<std::uint64_t> left_frames = frames_left(voice, inside_loop);
            if (left_frames == 0) {
                end_voice(voice);
                break;
            }
            voice.fades.move(voice.state, voice.history.has_data(), target, fade_step);
            const float end_fade =
                left_frames ? end_fade_at(voice, *left_frames, source_fade, context.engine_rate)
                            : 1.0F;
            const float g = voice.fades.level(end_fade);
            if (g != 0.0F && k < left.size() && k < right.size()) {
                const std::array<float, 2> y =
                    voice.history.at(static_cast<float>(voice.phase_fraction) / 4294967296.0F);
                const float y_left = y[0] * g;
                const float y_right = y[1] * g;
                left[k] += std::fabs(y_left) < TINY ? 0.0F : y_left;
                right[k] += std::fabs(y_right) < TINY ? 0.0F : y_right;
            }

            const std::uint64_t total = std::uint64_t{voice.phase_fraction} + voice.step;
            voice.phase_fraction = static_cast<std::uint32_t>(total & 0xFFFF'FFFF);
            for (std::uint64_t crossed = total >> 32; crossed > 0; --crossed) {
                if (voice.ahead.used_up()) {
                    // What the rest of this call will play: this frame's crossings, then those
                    // of the frames after it.
                    const std::uint64_t later =
                        (std::uint64_t{voice.phase_fraction} + (to - k - 1) * voice.step) >> 32;
                    read_ahead(voice, slot, context, source, crossed + later);
                }
                voice.history.shift_in(voice.ahead.take());
                advance_frame(voice, inside_loop);
            }
            if (voice.state == VoiceState::Stopping && voice.fades.fade <= 0.0F) {
                voice.state = VoiceState::Free;
            }
        }
    }
}

void AudioClipPlayer::end_voice(AudioVoice& voice) noexcept {
    if (voice.sounding() && voice.decision.kind == AudioDecision::Kind::Launched) {
        clip_end_ = voice.decision;
    }
    if (voice.sounding() && voice.decision.kind == AudioDecision::Kind::Placement) {
        played_through_ = voice.decision;
    }
    voice.state = VoiceState::Free;
}

void AudioClipPlayer::render(const AudioPlayContext& context, Mode mode,
                             const AudioSession& session, const Segment* segment,
                             std::uint64_t from, std::uint64_t to, std::span<float> left,
                             std::span<float> right) noexcept {
    if (mode == Mode::StopAll || segment == nullptr) {
        for (AudioVoice& voice : voices_) {
            voice.stop();
        }
        pending_.reset();
        last_end_tick_.reset();
        played_through_.reset();
        render_voices(context, from, to, left, right);
        return;
    }

    // A new segment that does not go on where the last render ended (a locate, a loop wrap)
    // starts a fresh voice at the right place.
    const bool continues_segment = last_end_tick_ && *last_end_tick_ == segment->start_tick;
    for (std::uint64_t t = from; t < to;) {
        const bool first_step = t == from && from == segment->start && !continues_segment;
        if (first_step) {
            // After a jump the position comes from the ticks again.
            played_through_.reset();
        }
        const Tick tick = tick_at_frame(*segment, t);
        const AudioDecision decision = decide(context, session, tick);
        apply(context, decision, *segment, t, first_step);

        std::uint64_t v = to;
        if (decision.next_change) {
            const double at = std::floor(exact_frame(*segment, *decision.next_change));
            if (at < static_cast<double>(v)) {
                v = std::max(t + 1, saturating_cast<std::uint64_t>(std::max(at, 0.0)));
            }
        }
        if (pending_) {
            const float fade = std::min({voices_[0].fades.fade, voices_[1].fades.fade, 1.0F});
            const auto wait = static_cast<std::uint64_t>(
                std::ceil(static_cast<float>(fade_frames(context.engine_rate)) * fade));
            v = std::min(v, t + std::max<std::uint64_t>(1, wait));
        }
        render_voices(context, t, v, left, right);
        if (pending_ && v < to && slot_free()) {
            const AudioDecision next = *pending_;
            pending_.reset();
            start(context, next, *segment, v);
        }
        t = v;
    }
    last_end_tick_ =
        to >= segment->start + segment->frames ? segment->end_tick : tick_at_frame(*segment, to);
}

void AudioClipPlayer::silence() noexcept {
    for (AudioVoice& voice : voices_) {
        voice.state = VoiceState::Free;
    }
    pending_.reset();
    played_through_.reset();
}

}  // namespace norva
