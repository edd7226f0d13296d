// Every note that a looping clip starts is ended, whatever interrupts it: a stop, a seek or
// all-sound-off at any moment, at tempos whose beats fall between frames, at every rate and in
// uneven blocks. Heard through the built-in synth, behind a probe that keeps every note event.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/control/note_schedule.hpp"
#include "engine/devices/registry.hpp"
#include "engine/msg/device_kind.hpp"
#include "tests/engine/render/renderer_rig.hpp"
#include "tests/engine/render/timing_table.hpp"

namespace norva {
namespace {

using render_test::Rig;
using timing_test::TimingCase;

// A MIDI effect that passes its notes on unchanged and keeps them, at frames counted from the
// first block it rendered.
class NoteProbe final : public DeviceProcessor {
public:
    static inline const DeviceDescriptor DESCRIPTOR{
        .kind = 901, .role = DeviceRole::MidiEffect, .writes_events = true};

    struct Heard {
        DeviceEvent::Kind kind;
        std::uint64_t frame;
        std::uint32_t id;
        std::uint8_t pitch;
    };

    const DeviceDescriptor& descriptor() const noexcept override { return DESCRIPTOR; }
    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        for (const DeviceEvent& event : events) {
            if (event.kind == DeviceEvent::Kind::ParamChange) {
                continue;
            }
            heard.push_back({event.kind, frames + event.frame, event.id, event.pitch});
            if (io.output_events != nullptr) {
                io.output_events->push(event);
            }
        }
        frames += context.frames;
    }
    void set_param(std::uint32_t, float) noexcept override {}
    void reset() noexcept override { resets.push_back(frames); }

    std::uint64_t frames = 0;
    std::vector<Heard> heard;
    std::vector<std::uint64_t> resets;
};

constexpr Tick LOOP_END = 1920;
constexpr std::uint32_t OSC_RELEASE = 4;
constexpr float RELEASE_SECONDS = 0.02F;

// Two notes in a two-beat loop: one ends inside it, the other runs over its end.
const std::vector<WireNote> NOTES{{.start = 0, .length = 480, .pitch = 60, .velocity = 100},
                                  {.start = 1800, .length = 300, .pitch = 64, .velocity = 100}};

struct Song {
    Rig rig;
    NoteProbe* probe = nullptr;
    DeviceProcessor* synth = nullptr;
    double frames_per_tick;
    std::uint64_t played = 0;

    explicit Song(const TimingCase& timing)
        : rig(static_cast<float>(timing.sample_rate)),
          frames_per_tick(timing.sample_rate * 60.0 / (timing.bpm * PPQ)) {
        rig.send(rt::SetTransport{.tempo = timing.bpm});
        rig.send(rt::AddTrack{Track::create(TrackKind::Midi, 0), std::nullopt, 0});

        auto probe_slot = std::make_unique<ChainSlot>();
        auto made_probe = std::make_unique<NoteProbe>();
        probe = made_probe.get();
        probe_slot->processor = std::move(made_probe);
        probe_slot->output_events = std::make_unique<EventBuffer>(4096);
        rig.send(rt::InsertDevice{0, std::move(probe_slot), std::nullopt, 0});

        auto made_synth = device::kind_entry(static_cast<std::uint32_t>(DeviceKind::OscSynth))
                              ->create({.sample_rate = static_cast<float>(timing.sample_rate)});
        EXPECT_TRUE(made_synth.has_value());
        synth = made_synth->get();
        synth->set_param(OSC_RELEASE, RELEASE_SECONDS);
        auto synth_slot = std::make_unique<ChainSlot>();
        synth_slot->processor = std::move(*made_synth);
        rig.send(rt::InsertDevice{0, std::move(synth_slot), std::nullopt, 1});

        auto clip = std::make_unique<Clip>();
        clip->length = 2 * LOOP_END;
        clip->schedule = std::make_unique<NoteSchedule>(compile_notes(NOTES));
        auto growth = std::make_unique<PageGrowth<Clip>>();
        growth->page = std::make_unique<Page<Clip>>();
        rig.send(rt::SetClip{std::move(clip), std::move(growth), 0});
        rig.send(rt::SetTrackPlacements{
            PlacementArray{WirePlacement{.id = 1, .clip = 0, .start = 0, .length = 2 * LOOP_END}},
            0});
        rig.send(rt::SetLoop{.on = true, .start = 0, .end = LOOP_END});
        rig.send(rt::Play{.start = 0});
    }

    // The loop's passes begin where the transport reaches the loop end, computed as it does.
    [[nodiscard]] double pass_start(int pass) const {
        double anchor = 0.0;
        for (int p = 0; p < pass; ++p) {
            anchor = static_cast<double>(LOOP_END) * frames_per_tick + anchor;
        }
        return anchor;
    }
    // A pass's first frame is the first whole frame at or after its start.
    [[nodiscard]] std::uint64_t frame_of(int pass, Tick tick) const {
        const double start = pass_start(pass);
        return static_cast<std::uint64_t>(std::max(
            std::floor(static_cast<double>(tick) * frames_per_tick + start), std::ceil(start)));
    }

    // Renders up to `until` in blocks of `block`, the last one cut short; keeps the left channel.
    void render_to(std::uint64_t until, std::size_t block, std::vector<float>& heard) {
        while (played < until) {
            const std::size_t rendered = rig.cycle(std::min<std::uint64_t>(block, until - played));
            const auto left = rig.renderer->left();
            heard.insert(heard.end(), left.begin(), left.begin() + rendered);
            played += rendered;
        }
    }
};

enum class Interruption { AllSoundOff, StopAndPlay, Seek };

struct Moment {
    Interruption interruption;
    // In the loop's second pass.
    Tick tick;
    const char* name;
};

const Moment MOMENTS[] = {
    {Interruption::AllSoundOff, 1860, "all-sound-off while a note runs over the loop's end"},
    {Interruption::AllSoundOff, 240, "all-sound-off while a note ends inside the loop"},
    {Interruption::AllSoundOff, 1000, "all-sound-off while nothing sounds"},
    {Interruption::StopAndPlay, 1860, "stop and play while a note runs over the loop's end"},
    {Interruption::Seek, 1860, "seek while a note runs over the loop's end"},
    {Interruption::Seek, 240, "seek while a note ends inside the loop"},
};

constexpr int PASSES = 5;

TEST(NoteBalance, EveryNoteEndsAfterStopsSeeksAndAllSoundOffAtAnyMoment) {
    for (const TimingCase& timing : timing_test::timing_cases()) {
        for (const Moment& moment : MOMENTS) {
            SCOPED_TRACE(::testing::Message() << timing << ", " << moment.name);
            Song song(timing);
            std::vector<float> heard;
            const std::uint64_t at = song.frame_of(1, moment.tick);
            song.render_to(at, timing.block_frames, heard);
            switch (moment.interruption) {
                case Interruption::AllSoundOff:
                    song.rig.send(rt::AllSoundOff{});
                    break;
                case Interruption::StopAndPlay:
                    song.rig.send(rt::Stop{});
                    song.render_to(at + timing.block_frames, timing.block_frames, heard);
                    song.rig.send(rt::Play{.start = moment.tick});
                    break;
                case Interruption::Seek:
                    song.rig.send(rt::Seek{.target = 0});
                    break;
            }
            const std::uint64_t end = song.frame_of(PASSES, 0);
            song.render_to(end, timing.block_frames, heard);
            song.rig.send(rt::Stop{});
            const auto release_frames =
                static_cast<std::uint64_t>(2.0F * RELEASE_SECONDS * timing.sample_rate);
            song.render_to(end + release_frames + 2048, timing.block_frames, heard);

            // Notes start on the frame of their tick while nothing interrupts the loop.
            std::vector<std::uint64_t> starts;
            for (const NoteProbe::Heard& event : song.probe->heard) {
                if (event.kind == DeviceEvent::Kind::NoteOn && event.frame < at) {
                    starts.push_back(event.frame);
                }
            }
            std::vector<std::uint64_t> expected{song.frame_of(0, 0), song.frame_of(0, 1800),
                                                song.frame_of(1, 0)};
            if (moment.tick > 1800) {
                expected.push_back(song.frame_of(1, 1800));
            }
            EXPECT_EQ(starts, expected);

            // No note starts again while it sounds, none outlasts its length or the loop's end,
            // and all have ended once the transport has stopped.
            std::map<std::uint32_t, std::uint64_t> sounding;
            std::size_t next_reset = 0;
            const auto longest = static_cast<std::uint64_t>(480 * song.frames_per_tick) + 2;
            for (const NoteProbe::Heard& event : song.probe->heard) {
                while (next_reset < song.probe->resets.size() &&
                       song.probe->resets[next_reset] <= event.frame) {
                    sounding.clear();
                    ++next_reset;
                }
                if (event.kind == DeviceEvent::Kind::AllNotesOff) {
                    sounding.clear();
                } else if (event.kind == DeviceEvent::Kind::NoteOn) {
                    EXPECT_FALSE(sounding.contains(event.id))
                        << "note " << int{event.pitch} << " starts again at frame " << event.frame
                        << " while it sounds since frame " << sounding[event.id];
                    sounding[event.id] = event.frame;
                } else if (const auto on = sounding.find(event.id); on != sounding.end()) {
                    EXPECT_LE(event.frame - on->second, longest)
                        << "note " << int{event.pitch} << " from frame " << on->second;
                    sounding.erase(on);
                }
            }
            EXPECT_TRUE(sounding.empty()) << sounding.size() << " notes never end";
            EXPECT_EQ(song.rig.renderer->sounding_voices(), 0U);

            // Heard: after the interruption, the passes are silent between the end of the first
            // note's release and the start of the second note.
            if (moment.interruption == Interruption::AllSoundOff) {
                for (int pass = 2; pass < PASSES; ++pass) {
                    const std::uint64_t from = song.frame_of(pass, 480) + release_frames;
                    const std::uint64_t to = song.frame_of(pass, 1800);
                    float loudest = 0.0F;
                    for (std::uint64_t frame = from; frame < to; ++frame) {
                        loudest = std::max(loudest, std::fabs(heard[frame]));
                    }
                    EXPECT_EQ(loudest, 0.0F) << "pass " << pass << " drones at "
                                             << 20.0F * std::log10(loudest) << " dBFS";
                }
            }
        }
    }
}

}  // namespace
}  // namespace norva
