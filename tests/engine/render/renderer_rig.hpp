// A renderer with the control side's ring ends in the test's hands, and instruments and clips
// that show what the audio side did.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/render/renderer.hpp"

namespace norva::render_test {

// Holds a constant level while any note is down, and reports what it was told.
class HoldInstrument final : public DeviceProcessor {
public:
    static inline const DeviceDescriptor DESCRIPTOR{.kind = 900, .role = DeviceRole::Instrument};

    explicit HoldInstrument(float level) : level_(level) {}

    const DeviceDescriptor& descriptor() const noexcept override { return DESCRIPTOR; }
    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        std::size_t frame = 0;
        const auto fill_to = [&](std::size_t end) {
            const float value = held_ > 0 ? level_ : 0.0F;
            for (; frame < end && frame < io.left.size(); ++frame) {
                io.left[frame] += value;
                io.right[frame] += value;
            }
        };
        for (const DeviceEvent& event : events) {
            fill_to(event.frame);
            if (event.kind == DeviceEvent::Kind::NoteOn) {
                velocities_[notes_on_ % velocities_.size()] = event.value;
                ++held_;
                ++notes_on_;
                if (sounding_count_ < sounding_.size()) {
                    sounding_[sounding_count_++] = event.id;
                }
            } else if (event.kind == DeviceEvent::Kind::NoteOff) {
                const auto end = sounding_.begin() + static_cast<std::ptrdiff_t>(sounding_count_);
                if (const auto found = std::find(sounding_.begin(), end, event.id); found != end) {
                    *found = sounding_[--sounding_count_];
                }
                if (held_ > 0) {
                    --held_;
                    released_[released_count_++ % released_.size()] = event.id;
                }
            } else if (event.kind == DeviceEvent::Kind::AllNotesOff) {
                held_ = 0;
                sounding_count_ = 0;
                ++all_off_;
            }
        }
        fill_to(io.left.size());
        last_context_ = context;
    }
    void set_param(std::uint32_t /*id*/, float value) noexcept override { level_ = value; }
    void reset() noexcept override {
        held_ = 0;
        sounding_count_ = 0;
        ++resets_;
    }
    std::uint32_t active_voices() const noexcept override { return held_; }

    std::uint32_t held_ = 0;
    std::uint32_t notes_on_ = 0;
    std::uint32_t all_off_ = 0;
    std::uint32_t resets_ = 0;
    std::array<std::uint32_t, 16> released_{};
    std::size_t released_count_ = 0;
    std::array<float, 16> velocities_{};  // of the note-ons, by their count
    // The voices still sounding, told apart by id where `held_` only counts.
    std::array<std::uint32_t, 64> sounding_{};
    std::size_t sounding_count_ = 0;
    BlockContext last_context_{};

private:
    float level_;
};

// The control side's ends of the rings, and the renderer.
struct Rig {
    RingProducer<RtCommand> commands;
    RingConsumer<RetiredObject> retired;
    RingProducer<LiveEvent> live;
    RingConsumer<RemovedObject> removed;
    RingConsumer<SourceDemand> demands;
    std::shared_ptr<EngineCounters> counters = std::make_shared<EngineCounters>();
    std::shared_ptr<ScopeBlock> scope = std::make_shared<ScopeBlock>();
    std::shared_ptr<SpectrumBlock> spectra = std::make_shared<SpectrumBlock>();
    std::unique_ptr<Renderer> renderer;

    explicit Rig(float rate = 48000.0F) {
        auto command_ring = SpscRing<RtCommand>::create(COMMAND_RING_CAPACITY);
        auto retired_ring = SpscRing<RetiredObject>::create(RETIRED_RING_CAPACITY);
        auto live_ring = SpscRing<LiveEvent>::create(LIVE_EVENT_RING_CAPACITY);
        auto removed_ring = SpscRing<RemovedObject>::create(REMOVED_RING_CAPACITY);
        auto demand_ring = SpscRing<SourceDemand>::create(SOURCE_DEMAND_RING_CAPACITY);
        commands = std::move(command_ring.producer);
        retired = std::move(retired_ring.consumer);
        live = std::move(live_ring.producer);
        removed = std::move(removed_ring.consumer);
        demands = std::move(demand_ring.consumer);
        renderer = std::make_unique<Renderer>(
            rate, AudioSideLinks{
                      .commands = std::move(command_ring.consumer),
                      .retired = std::move(retired_ring.producer),
                      .live = std::move(live_ring.consumer),
                      .removed = std::move(removed_ring.producer),
                      .demands = std::move(demand_ring.producer),
                      .source_status = std::make_shared<SourceLoadStatus>(),
                      .counters = counters,
                      .scope = scope,
                      .spectra = spectra,
                      .song = SongState::create(),
                  });
    }

    void send(RtCommand::Body body) { ASSERT_FALSE(commands.push(RtCommand{std::move(body)})); }

    void play(LiveEvent event) { ASSERT_FALSE(live.push(std::move(event))); }

    // A MIDI track at `index` with one instrument, settled after a first block.
    HoldInstrument* add_instrument_track(TrackIndex index, float level = 0.25F) {
        auto slot = std::make_unique<ChainSlot>();
        auto device = std::make_unique<HoldInstrument>(level);
        HoldInstrument* raw = device.get();
        slot->processor = std::move(device);
        send(rt::AddTrack{Track::create(TrackKind::Midi, 0), std::nullopt, index});
        send(rt::InsertDevice{index, std::move(slot), std::nullopt, 0});
        cycle(512);
        return raw;
    }

    std::size_t cycle(std::uint64_t frames) {
        renderer->apply_commands();
        const std::size_t rendered = renderer->render(frames);
        while (retired.pop()) {
        }
        while (removed.pop()) {
        }
        return rendered;
    }

    std::vector<std::uint8_t> report() const {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(renderer->status()->read(bytes));
        return bytes;
    }
};

inline LiveEvent note_on(TrackIndex track, std::uint8_t note = 60, std::uint16_t epoch = 0) {
    return {.kind = LiveEvent::Kind::NoteOn,
            .note = note,
            .velocity = 100,
            .track = track,
            .epoch = epoch};
}

inline LiveEvent note_off(TrackIndex track, std::uint8_t note = 60, std::uint16_t epoch = 0) {
    return {.kind = LiveEvent::Kind::NoteOff, .note = note, .track = track, .epoch = epoch};
}

inline std::uint32_t word(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + 4 * index, 4);
    return value;
}

inline std::int64_t signed_pair(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    std::int64_t value = 0;
    std::memcpy(&value, bytes.data() + 4 * index, 8);
    return value;
}

struct TestNote {
    Tick start;
    Tick length;
    std::uint8_t pitch;
};

// A clip's notes compiled as the control side does: the notes, the events in time order (note-ons
// before note-offs at one tick) and the sounding bits.
inline std::unique_ptr<Clip> midi_clip(std::vector<TestNote> notes) {
    auto clip = std::make_unique<Clip>();
    clip->length = 4 * 3840;
    auto& words = (clip->schedule = std::make_unique<NoteSchedule>())->words;
    words.push_back(static_cast<std::uint32_t>(notes.size()));
    for (const TestNote& note : notes) {
        words.push_back(static_cast<std::uint32_t>(note.start));
        words.push_back(static_cast<std::uint32_t>(note.start >> 32));
        words.push_back(static_cast<std::uint32_t>(note.length));
        words.push_back(note.pitch | (100U << 7) | (64U << 14));
    }
    std::vector<std::pair<Tick, std::uint32_t>> events;
    for (std::uint32_t k = 0; k < notes.size(); ++k) {
        events.emplace_back(notes[k].start, 2 * k + 1);
        events.emplace_back(notes[k].start + notes[k].length, 2 * k);
    }
    using Event = std::pair<Tick, std::uint32_t>;
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        // Note-offs before note-ons, as the control side compiles them.
        return a.second % 2 < b.second % 2;
    });
    for (const auto& event : events) {
        words.push_back(event.second);
    }
    words.resize(words.size() + (notes.size() + 31) / 32, 0);
    return clip;
}

// Puts a clip of these notes at id 5 and places it on track 0 from tick 0 for four bars.
inline void place_clip(Rig& rig, std::vector<TestNote> notes) {
    auto growth = std::make_unique<PageGrowth<Clip>>();
    growth->page = std::make_unique<Page<Clip>>();
    rig.send(rt::SetClip{midi_clip(std::move(notes)), std::move(growth), 5});
    rig.send(rt::SetTrackPlacements{
        PlacementArray{WirePlacement{.id = 1, .clip = 5, .start = 0, .length = 4 * 3840}}, 0});
}

}  // namespace norva::render_test
