// A song rendered step by step through the real transport and the track graph, with small devices
// whose sound shows where each event landed: an instrument that clicks on every note-on, and an
// effect that only delays. Everything is heard in the rendered output.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/control/note_schedule.hpp"
#include "engine/render/track_graph.hpp"
#include "engine/song/links.hpp"
#include "engine/song/song_state.hpp"
#include "engine/time/transport.hpp"

namespace norva::test {

// Middle C, of the given start, length and velocity.
inline WireNote note(Tick start, Tick length, std::uint8_t velocity = 127) {
    return {.start = start, .length = length, .pitch = 60, .velocity = velocity};
}

// Adds a click of its note's velocity on the frame of each note-on, and counts the notes sounding.
class ClickInstrument final : public DeviceProcessor {
public:
    static inline const DeviceDescriptor DESCRIPTOR{.kind = 1, .role = DeviceRole::Instrument};

    const DeviceDescriptor& descriptor() const noexcept override { return DESCRIPTOR; }
    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        for (const DeviceEvent& event : events) {
            if (event.kind == DeviceEvent::Kind::NoteOn && event.frame < io.left.size()) {
                io.left[event.frame] += event.value;
                io.right[event.frame] += event.value;
                ++sounding;
            } else if (event.kind == DeviceEvent::Kind::NoteOff && sounding > 0) {
                --sounding;
            } else if (event.kind == DeviceEvent::Kind::AllNotesOff) {
                sounding = 0;
            }
            if (record) {
                heard.push_back(event);
            }
        }
        if (record) {
            contexts.push_back(context);
        }
    }
    void set_param(std::uint32_t, float) noexcept override {}
    void reset() noexcept override { sounding = 0; }
    std::uint32_t active_voices() const noexcept override { return sounding; }

    std::uint32_t sounding = 0;
    // Keeping what it was given allocates.
    bool record = false;
    std::vector<DeviceEvent> heard;
    std::vector<BlockContext> contexts;
};

// Delays its input by its latency, as a look-ahead effect does; the latency may change up to the
// most it was built for.
class LatentEffect final : public DeviceProcessor {
public:
    static inline const DeviceDescriptor DESCRIPTOR{.kind = 5, .role = DeviceRole::Effect};

    explicit LatentEffect(std::uint32_t latency, std::uint32_t most = 0)
        : latency_(latency),
          most_(std::max(latency, most)),
          left_(most_ + 1, 0.0F),
          right_(most_ + 1, 0.0F) {}

    const DeviceDescriptor& descriptor() const noexcept override { return DESCRIPTOR; }
    void process(const BlockContext&, std::span<const DeviceEvent>, DeviceIo io) noexcept override {
        for (std::size_t i = 0; i < std::min(io.left.size(), io.right.size()); ++i) {
            left_[position_] = io.left[i];
            right_[position_] = io.right[i];
            const std::size_t from = (position_ + left_.size() - latency_) % left_.size();
            position_ = (position_ + 1) % left_.size();
            io.left[i] = left_[from];
            io.right[i] = right_[from];
        }
    }
    void set_param(std::uint32_t, float) noexcept override {}
    void reset() noexcept override {}
    std::uint32_t latency() const noexcept override { return latency_; }
    std::uint32_t max_latency() const noexcept override { return most_; }

    void set_latency(std::uint32_t latency) noexcept { latency_ = std::min(latency, most_); }

private:
    std::uint32_t latency_;
    std::uint32_t most_;
    std::vector<float> left_;
    std::vector<float> right_;
    std::size_t position_ = 0;
};

inline std::unique_ptr<ChainSlot> slot_of(std::unique_ptr<DeviceProcessor> device) {
    auto slot = std::make_unique<ChainSlot>();
    if (device->max_latency() != 0) {
        slot->compensation = std::make_unique<CompensationState>();
        slot->compensation->first = DelayLine(device->max_latency());
        slot->compensation->second = DelayLine(device->max_latency());
    }
    slot->processor = std::move(device);
    return slot;
}

class TrackHarness {
public:
    explicit TrackHarness(double rate = 48000.0)
        : song(SongState::create()),
          clock(rate),
          segments(2050),
          removed(SpscRing<RemovedObject>::create(64)),
          ramp(static_cast<std::uint32_t>(std::max(1.0, std::round(rate * 0.005)))) {}

    // A MIDI track at `index` with a click instrument; returns the instrument.
    ClickInstrument& add_track(TrackIndex index) {
        auto track = Track::create(TrackKind::Midi, 1);
        auto device = std::make_unique<ClickInstrument>();
        ClickInstrument& instrument = *device;
        track->chain[0] = slot_of(std::move(device));
        song->tracks[index] = std::move(track);
        graph.mark_graph_changed();
        return instrument;
    }

    Track& track(TrackIndex index) { return *song->tracks[index]; }

    // Moves the device with latency at `position` to the end of its track's tail list, as the
    // audio thread removes one that may still sound.
    void remove_latent_device(TrackIndex index, std::size_t position) {
        std::unique_ptr<ChainSlot> device = std::move(track(index).chain[position]);
        device->enabled = false;
        device->slot_key = static_cast<std::uint16_t>(position);
        device->state = TailState::RemovedCompensated;
        device->compensation->tail_level = device->level;
        device->compensation->pending_tail = true;
        TailList& tails = track(index).tails;
        tails.slots[tails.count++] = std::move(device);
    }

    // An audio track at `index` without devices, playing a mono source of `samples` from tick 0
    // as clip `clip`; the source is loaded whole as one chunk, or left to its stream.
    void add_audio_track(TrackIndex index, ClipIndex clip_id, SourceIndex source_index,
                         const std::vector<float>& samples, std::uint32_t rate, bool chunked) {
        song->tracks[index] = Track::create(TrackKind::Audio, 3);
        add_audio_clip(clip_id, source_index, samples, rate, chunked);
        track(index).placements.push_back({.id = 1,
                                           .clip = clip_id,
                                           .start = 0,
                                           .unit = SpanUnit::Frames,
                                           .length = samples.size()});
    }

    // Clip `clip_id`: the whole of a mono source of `samples`, loaded as one chunk or left to
    // its stream.
    void add_audio_clip(ClipIndex clip_id, SourceIndex source_index,
                        const std::vector<float>& samples, std::uint32_t rate, bool chunked) {
        auto source = std::make_unique<SourceRecord>();
        source->frames = samples.size();
        source->sample_rate = rate;
        source->channels = 1;
        if (chunked) {
            auto chunk = std::make_unique<LoadedChunk>();
            chunk->samples = samples;
            chunk->length = samples.size();
            chunk->channels = 1;
            source->chunks[0] = std::move(chunk);
        }
        song->sources[source_index] = std::move(source);
        if (!song->clips.has_page(clip_id)) {
            PageGrowth<Clip> growth{.page = std::make_unique<Page<Clip>>()};
            song->clips.adopt(clip_id, growth);
        }
        auto clip = std::make_unique<Clip>();
        clip->audio = std::make_unique<AudioClip>(
            AudioClip{.length = samples.size(), .source = source_index, .gain = 1.0F});
        *song->clips.slot(clip_id) = std::move(clip);
    }

    void put_clip(ClipIndex id, std::vector<WireNote> notes, Tick length) {
        if (!song->clips.has_page(id)) {
            PageGrowth<Clip> growth{.page = std::make_unique<Page<Clip>>()};
            song->clips.adopt(id, growth);
        }
        auto clip = std::make_unique<Clip>();
        clip->length = length;
        clip->schedule = std::make_unique<NoteSchedule>(compile_notes(notes));
        *song->clips.slot(id) = std::move(clip);
    }

    void place(TrackIndex index, ClipIndex clip, Tick start, Tick length, Tick offset = 0) {
        track(index).placements.push_back(
            {.id = static_cast<std::uint32_t>(track(index).placements.size() + 1),
             .clip = clip,
             .start = start,
             .offset = static_cast<std::uint64_t>(offset),
             .length = static_cast<std::uint64_t>(length)});
    }

    // Clip `clip`: a click every `every` ticks through 3840 ticks, placed on track `index` from
    // tick 0.
    void place_click_train(TrackIndex index, ClipIndex clip, Tick every) {
        std::vector<WireNote> clicks;
        for (Tick tick = 0; tick < CLICK_TRAIN_TICKS; tick += every) {
            clicks.push_back(note(tick, 3));
        }
        put_clip(clip, std::move(clicks), CLICK_TRAIN_TICKS);
        place(index, clip, 0, CLICK_TRAIN_TICKS);
    }

    // The frames of that click train, each heard `delay` frames late, as far as the output goes,
    // at 120 beats a minute: 25 frames a tick.
    [[nodiscard]] std::vector<std::size_t> click_train_frames(Tick every, std::size_t delay) const {
        std::vector<std::size_t> frames;
        for (Tick tick = 0; tick < CLICK_TRAIN_TICKS &&
                            static_cast<std::size_t>(tick) * 25 + delay < heard_left.size();
             tick += every) {
            frames.push_back(static_cast<std::size_t>(tick) * 25 + delay);
        }
        return frames;
    }

    void play(Tick from = 0) {
        song->play_requested = true;
        song->pending_locate = from;
    }

    // Renders one step of `frames` and keeps what it sounded.
    void step(std::size_t frames) {
        TransportRequests requests{.tempo = song->tempo,
                                   .play = song->play_requested,
                                   .recording = song->recording,
                                   .locate = std::exchange(song->pending_locate, std::nullopt),
                                   .loop = {song->loop.on, song->loop.start, song->loop.end}};
        clock.begin_step(requests, frames);
        clock.collect(segments);
        const BlockTimeline timeline = clock.timeline(segments.segments());
        BlockContext context{.tempo = song->tempo,
                             .tick = timeline.start_tick,
                             .numerator = song->signature.numerator,
                             .denominator = song->signature.denominator,
                             .playing = timeline.playing,
                             .sample_rate = static_cast<float>(clock.sample_rate()),
                             .frames = static_cast<std::uint32_t>(frames)};
        std::vector<float> left(frames, 0.0F);
        std::vector<float> right(frames, 0.0F);
        const TrackStep step{timeline, context, live,
                             ramp,     left,    right,
                             demands,  &status, static_cast<std::uint32_t>(clock.sample_rate())};
        graph.update_latency(*song);
        graph.render_tracks(*song, step, removed.producer);
        buried = graph.render_buried(buried, *song, step, removed.producer).head;
        graph.render_master(*song, master, step, removed.producer);
        clock.advance();
        live.clear();
        heard_left.insert(heard_left.end(), left.begin(), left.end());
        heard_right.insert(heard_right.end(), right.begin(), right.end());
    }

    // A new track fades in over its first ramp, so tests start listening after a quiet step.
    void settle() {
        step(512);
        heard_left.clear();
        heard_right.clear();
    }

    void steps(std::span<const std::size_t> sizes) {
        for (std::size_t frames : sizes) {
            step(frames);
        }
    }

    // The frames at which the left output is not silent.
    [[nodiscard]] std::vector<std::size_t> sounding_frames(float threshold = 1e-6F) const {
        std::vector<std::size_t> frames;
        for (std::size_t i = 0; i < heard_left.size(); ++i) {
            if (std::fabs(heard_left[i]) > threshold) {
                frames.push_back(i);
            }
        }
        return frames;
    }

    static constexpr Tick CLICK_TRAIN_TICKS = 3840;

    std::unique_ptr<SongState> song;
    TrackGraph graph;
    TransportClock clock;
    SegmentList segments;
    SpscRing<RemovedObject>::Ends removed;
    MixerStrip master = MixerStrip::for_master();
    std::uint32_t ramp;
    Track* buried = nullptr;
    RingProducer<SourceDemand>* demands = nullptr;
    SourceLoadStatus status;
    std::vector<LiveEvent> live;
    std::vector<float> heard_left;
    std::vector<float> heard_right;
};

}  // namespace norva::test
