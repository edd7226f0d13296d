// What each MIDI effect does to the notes it is given, measured on the events it writes, and the
// rule they all keep: every note they start, they end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "engine/devices/notes/note_rules.hpp"
#include "engine/devices/notes/scales.hpp"
#include "engine/devices/registry.hpp"
#include "engine/msg/device_kind.hpp"
#include "tests/engine/devices/device_render.hpp"

namespace norva {
namespace {

using Kind = DeviceEvent::Kind;

std::vector<DeviceEvent> of_kind(const std::vector<DeviceEvent>& events, Kind kind) {
    std::vector<DeviceEvent> chosen;
    std::ranges::copy_if(events, std::back_inserter(chosen),
                         [kind](const DeviceEvent& event) { return event.kind == kind; });
    return chosen;
}

std::vector<std::uint8_t> pitches(const std::vector<DeviceEvent>& events) {
    std::vector<std::uint8_t> result;
    for (const DeviceEvent& event : events) {
        result.push_back(event.pitch);
    }
    return result;
}

std::vector<std::uint32_t> frames(const std::vector<DeviceEvent>& events) {
    std::vector<std::uint32_t> result;
    for (const DeviceEvent& event : events) {
        result.push_back(event.frame);
    }
    return result;
}

struct Effect {
    std::unique_ptr<DeviceProcessor> device;

    explicit Effect(DeviceKind kind) : device(test::make_device(kind)) {}

    Effect& set(std::string_view key, float value) {
        for (const ParamDescriptor& param : device->descriptor().params) {
            if (param.key == key) {
                device->set_param(param.id, value);
                return *this;
            }
        }
        ADD_FAILURE() << "no parameter " << key;
        return *this;
    }

    std::vector<DeviceEvent> play(std::size_t frames_to_render, std::vector<DeviceEvent> events,
                                  test::RenderPlan plan = {}) {
        std::ranges::stable_sort(events, {}, &DeviceEvent::frame);
        return test::render_silence(*device, frames_to_render, events, plan).events;
    }
};

TEST(Stack, AddsItsVoicesAsOneChord) {
    Effect stack(DeviceKind::Stack);
    const auto out = stack.play(
        4800, {DeviceEvent::note_on(100, 5, 60, 0.5F), DeviceEvent::note_off(2000, 5, 60)});
    const auto on = of_kind(out, Kind::NoteOn);
    ASSERT_EQ(on.size(), 2U);
    EXPECT_EQ(pitches(on), (std::vector<std::uint8_t>{60, 67}));
    EXPECT_EQ(frames(on), (std::vector<std::uint32_t>{100, 100}));
    EXPECT_EQ(on[0].id + 1, on[1].id);
    EXPECT_EQ(on[0].id % 8, 0U);
    const auto off = of_kind(out, Kind::NoteOff);
    EXPECT_EQ(frames(off), (std::vector<std::uint32_t>{2000, 2000}));
}

TEST(Stack, StrumsWithTensionAndCrescendo) {
    const std::tuple<float, std::vector<std::uint32_t>> cases[] = {
        {0, {0, 2400, 4800}}, {100, {0, 3840, 4800}}, {-100, {0, 960, 4800}}};
    for (const auto& [tension, delays] : cases) {
        Effect stack(DeviceKind::Stack);
        stack.set("voice2", 1).set("voice2_interval", 12).set("strum", 0.1F);
        stack.set("tension", tension).set("crescendo", 100);
        const auto on =
            of_kind(stack.play(9600, {DeviceEvent::note_on(0, 1, 60, 1.0F)}), Kind::NoteOn);
        EXPECT_EQ(frames(on), delays) << "tension " << tension;
        EXPECT_EQ(pitches(on), (std::vector<std::uint8_t>{60, 67, 72}));
        ASSERT_EQ(on.size(), 3U);
        EXPECT_FLOAT_EQ(on[0].value, 1.0F / 127.0F);
        EXPECT_FLOAT_EQ(on[1].value, 0.5F);
        EXPECT_FLOAT_EQ(on[2].value, 1.0F);
    }

    // A release before a strummed note is due cancels it.
    Effect stack(DeviceKind::Stack);
    stack.set("strum", 0.1F).set("direction", 1);
    const auto out = stack.play(
        9600, {DeviceEvent::note_on(0, 1, 60, 1.0F), DeviceEvent::note_off(1000, 1, 60)});
    EXPECT_EQ(pitches(of_kind(out, Kind::NoteOn)), (std::vector<std::uint8_t>{67}));
    EXPECT_EQ(pitches(of_kind(out, Kind::NoteOff)), (std::vector<std::uint8_t>{67}));
}

TEST(Stack, ScaleModeKeepsAnOffKeyNoteAboveItsKeyNote) {
    Effect stack(DeviceKind::Stack);
    stack.set("mode", 1).set("voice1_interval", 2);
    // C major in every block.
    const auto out = [&] {
        BlockContext context;
        context.frames = 128;
        context.key = notes::scale_key(0, 0);
        EventBuffer buffer(64);
        const DeviceEvent input[] = {DeviceEvent::note_on(0, 1, 61, 1.0F)};
        std::vector<float> silence(128);
        stack.device->process(context, input, {silence, silence, &buffer});
        return std::vector<DeviceEvent>(buffer.events().begin(), buffer.events().end());
    }();
    EXPECT_EQ(pitches(out), (std::vector<std::uint8_t>{61, 65}));
}

// An all-notes-off frees every chord slot at once; a slot taken again must not sound the voices
// of the larger chord it held before.
TEST(Stack, FreedSlotPlaysNoGhostNotes) {
    Effect stack(DeviceKind::Stack);
    stack.set("voice2", 1).set("voice3", 1);
    std::vector<DeviceEvent> song{DeviceEvent::note_on(0, 1, 60, 1.0F),
                                  DeviceEvent::all_notes_off(100)};
    stack.play(200, song);
    stack.set("voice2", 0).set("voice3", 0);
    const auto out = stack.play(
        2000, {DeviceEvent::note_on(0, 2, 50, 1.0F), DeviceEvent::note_off(1000, 2, 50)});
    EXPECT_EQ(pitches(of_kind(out, Kind::NoteOn)), (std::vector<std::uint8_t>{50, 57}));
    EXPECT_EQ(pitches(of_kind(out, Kind::NoteOff)), (std::vector<std::uint8_t>{50, 57}));
}

// Heard through the built-in synth with a 1 s release, two chords one after the other sound as
// each chord alone, summed: the second chord's notes never take the voices that still release the
// first's.
TEST(Stack, AChordLeavesTheReleaseOfTheChordBeforeIt) {
    constexpr std::size_t FRAMES = 96'000;
    // The synth's release and gain.
    static constexpr std::uint32_t RELEASE = 4;
    static constexpr std::uint32_t GAIN = 5;
    const auto heard = [&](std::vector<DeviceEvent> input) {
        Effect stack(DeviceKind::Stack);
        const auto notes = stack.play(FRAMES, std::move(input));
        // Quiet enough that the synth's saturation adds nothing measurable.
        auto synth = test::make_device(DeviceKind::OscSynth, {{RELEASE, 1.0F}, {GAIN, 0.2F}});
        return test::render_silence(*synth, FRAMES, notes).left;
    };
    const std::vector<DeviceEvent> first{DeviceEvent::note_on(0, 1, 60, 0.2F),
                                         DeviceEvent::note_off(4800, 1, 60)};
    const std::vector<DeviceEvent> second{DeviceEvent::note_on(9600, 2, 64, 0.2F),
                                          DeviceEvent::note_off(14'400, 2, 64)};
    std::vector<DeviceEvent> both = first;
    both.insert(both.end(), second.begin(), second.end());

    const auto together = heard(both);
    const auto alone_first = heard(first);
    const auto alone_second = heard(second);
    double sum_energy = 0.0;
    double difference_energy = 0.0;
    for (std::size_t i = 0; i < FRAMES; ++i) {
        const double sum = double{alone_first[i]} + double{alone_second[i]};
        sum_energy += sum * sum;
        difference_energy += (together[i] - sum) * (together[i] - sum);
    }
    const double difference_db = 10.0 * std::log10(difference_energy / sum_energy);
    EXPECT_LT(difference_db, -60.0);
}

TEST(Swing, DelaysTheOffBeatsAndKeepsLengths) {
    // 120 BPM at 48 kHz: 25 frames a tick... 0.04 ticks a frame; tick 240 is frame 6000.
    Effect swing(DeviceKind::Swing);
    const auto out = swing.play(30'000, {
                                            DeviceEvent::note_on(0, 1, 60, 1.0F),
                                            DeviceEvent::note_off(3000, 1, 60),
                                            DeviceEvent::note_on(6000, 2, 62, 1.0F),
                                            DeviceEvent::note_off(9000, 2, 62),
                                            DeviceEvent::note_on(12'000, 3, 64, 1.0F),
                                            DeviceEvent::note_off(15'000, 3, 64),
                                        });
    // 58 % of a pair of sixteenths: 38.4 ticks, 0.02 s, 960 frames late.
    EXPECT_EQ(frames(of_kind(out, Kind::NoteOn)), (std::vector<std::uint32_t>{0, 6960, 12'000}));
    EXPECT_EQ(frames(of_kind(out, Kind::NoteOff)),
              (std::vector<std::uint32_t>{3000, 9960, 15'000}));

    // The window: 60 ticks from the off-beat swings, 61 does not.
    Effect windowed(DeviceKind::Swing);
    const auto near = windowed.play(
        20'000, {DeviceEvent::note_on(7500, 1, 60, 1.0F), DeviceEvent::note_on(7525, 2, 61, 1.0F)});
    EXPECT_EQ(frames(of_kind(near, Kind::NoteOn)), (std::vector<std::uint32_t>{7525, 8460}));
}

TEST(Swing, AStopDropsTheStartsStillWaiting) {
    Effect swing(DeviceKind::Swing);
    auto device = std::move(swing.device);
    EventBuffer buffer(64);
    std::vector<float> silence(6100);
    BlockContext context;
    context.playing = true;
    context.frames = 6100;
    const DeviceEvent input[] = {DeviceEvent::note_on(6000, 1, 62, 1.0F)};
    device->process(context, input, {silence, silence, &buffer});
    EXPECT_EQ(buffer.size(), 0U);
    buffer.clear();
    context.playing = false;
    context.frames = 2000;
    const DeviceEvent release[] = {DeviceEvent::note_off(10, 1, 62)};
    device->process(context, release, {silence, silence, &buffer});
    EXPECT_EQ(buffer.size(), 0U);
}

TEST(Cascade, ArpeggiatesOnTheGridAtTheDefaults) {
    Effect cascade(DeviceKind::Cascade);
    const auto out = cascade.play(30'000, {DeviceEvent::note_on(0, 1, 60, 0.5F)});
    const auto on = of_kind(out, Kind::NoteOn);
    EXPECT_EQ(frames(on), (std::vector<std::uint32_t>{0, 6000, 12'000, 18'000, 24'000}));
    const auto off = of_kind(out, Kind::NoteOff);
    EXPECT_EQ(frames(off), (std::vector<std::uint32_t>{4800, 10'800, 16'800, 22'800, 28'800}));
}

TEST(Cascade, WalksTheHeldNotesInEachOrder) {
    const std::tuple<float, float, std::vector<std::uint8_t>> cases[] = {
        {2, 1, {60, 64, 67, 64, 60, 64, 67}},  // up then down
        {3, 1, {67, 64, 60, 64, 67, 64, 60}},  // down then up
        {0, 2, {60, 64, 67, 72, 76, 79, 60}},  // up over two octaves
        {4, 1, {67, 60, 64, 67, 60, 64, 67}},  // as played
    };
    for (const auto& [order, octaves, expected] : cases) {
        Effect cascade(DeviceKind::Cascade);
        cascade.set("order", order).set("octaves", octaves);
        const auto on = of_kind(cascade.play(6000 * 7 - 10, {DeviceEvent::note_on(0, 1, 67, 1.0F),
                                                             DeviceEvent::note_on(0, 2, 60, 1.0F),
                                                             DeviceEvent::note_on(0, 3, 64, 1.0F)}),
                                Kind::NoteOn);
        EXPECT_EQ(pitches(on), expected) << "order " << order;
    }
}

// With latch on, the releases that a stop brings arrive after the stop was seen; they must end
// the pattern, or it would play on for ever.
TEST(Cascade, AStopEndsALatchedPattern) {
    Effect cascade(DeviceKind::Cascade);
    cascade.set("latch", 1);
    auto& device = *cascade.device;
    EventBuffer buffer(256);
    std::vector<float> silence(12'000);
    BlockContext context;
    context.playing = true;
    context.frames = 12'000;
    const DeviceEvent press[] = {DeviceEvent::note_on(0, 1, 60, 1.0F)};
    device.process(context, press, {silence, silence, &buffer});
    EXPECT_EQ(of_kind({buffer.events().begin(), buffer.events().end()}, Kind::NoteOn).size(), 2U);

    context.playing = false;
    context.tick = 480;
    buffer.clear();
    const DeviceEvent release[] = {DeviceEvent::note_off(0, 1, 60)};
    device.process(context, release, {silence, silence, &buffer});
    buffer.clear();
    context.frames = 48'000;
    silence.resize(48'000);
    device.process(context, {}, {silence, silence, &buffer});
    EXPECT_EQ(buffer.size(), 0U);
}

// At 133 BPM a one-bar loop is not a whole number of frames, so after the wrap the block starts
// a little past the loop's first tick; its downbeat must still sound, in every pass.
TEST(Cascade, KeepsTheDownbeatOfALoopBetweenSamples) {
    Effect cascade(DeviceKind::Cascade);
    auto& device = *cascade.device;
    const double ticks_per_frame = 133.0 * 16.0 / 48'000.0;
    const double loop_ticks = 3840.0;
    EventBuffer buffer(256);
    std::vector<float> silence(128);
    double tick = 0.0;
    std::vector<double> downbeats;
    bool pressed = false;
    for (int block = 0; block < 3000; ++block) {
        BlockContext context;
        context.tempo = 133.0;
        context.playing = true;
        context.tick = tick;
        std::uint32_t frames_in_block = 128;
        const double frames_to_loop = (loop_ticks - tick) / ticks_per_frame;
        if (frames_to_loop < 128.0) {
            frames_in_block = static_cast<std::uint32_t>(std::ceil(frames_to_loop));
        }
        context.frames = frames_in_block;
        buffer.clear();
        const DeviceEvent press[] = {DeviceEvent::note_on(0, 1, 60, 1.0F)};
        device.process(context, pressed ? std::span<const DeviceEvent>{} : press,
                       {std::span(silence).first(frames_in_block),
                        std::span(silence).first(frames_in_block), &buffer});
        pressed = true;
        for (const DeviceEvent& event : buffer.events()) {
            const double at = tick + event.frame * ticks_per_frame;
            if (event.kind == Kind::NoteOn && at < ticks_per_frame * 2) {
                downbeats.push_back(at);
            }
        }
        tick += frames_in_block * ticks_per_frame;
        if (tick >= loop_ticks) {
            tick -= loop_ticks;
        }
    }
    // 3000 blocks of about 128 frames are about 4.7 passes of the loop.
    EXPECT_EQ(downbeats.size(), 5U);
}

TEST(Lattice, AgreesWithABruteForceSearchOfTheScale) {
    for (std::uint32_t scale = 0; scale < 12; ++scale) {
        for (float rule = 0; rule < 3; ++rule) {
            Effect lattice(DeviceKind::Lattice);
            lattice.set("source", 1).set("scale", static_cast<float>(scale)).set("root", 2);
            lattice.set("rule", rule);
            const std::uint16_t key = notes::scale_key(scale, 2);
            std::vector<DeviceEvent> song;
            for (std::uint32_t pitch = 0; pitch < 128; ++pitch) {
                song.push_back(DeviceEvent::note_on(pitch * 2, pitch + 1,
                                                    static_cast<std::uint8_t>(pitch), 1.0F));
                song.push_back(DeviceEvent::note_off(pitch * 2 + 1, pitch + 1,
                                                     static_cast<std::uint8_t>(pitch)));
            }
            const auto out = of_kind(lattice.play(300, song), Kind::NoteOn);
            std::vector<std::uint8_t> expected;
            for (int pitch = 0; pitch < 128; ++pitch) {
                // Every note within 11 semitones, by distance, the lower first on a tie.
                std::optional<int> best;
                for (int distance = 0; distance < 12 && !best; ++distance) {
                    for (const int candidate : {pitch - distance, pitch + distance}) {
                        const bool allowed = (key >> ((candidate % 12 + 12) % 12)) & 1;
                        const bool direction_ok = rule == 0 || (rule == 1 && candidate <= pitch) ||
                                                  (rule == 2 && candidate >= pitch);
                        const bool in_range = rule != 0 || (candidate >= 0 && candidate <= 127);
                        if (!best && allowed && direction_ok && in_range) {
                            best = candidate;
                        }
                    }
                }
                if (best && *best >= 0 && *best <= 127) {
                    expected.push_back(static_cast<std::uint8_t>(*best));
                }
            }
            EXPECT_EQ(pitches(out), expected) << "scale " << scale << " rule " << rule;
        }
    }
}

TEST(Lattice, NotesOnOnePitchSoundAsOne) {
    Effect lattice(DeviceKind::Lattice);
    lattice.set("source", 1);
    const auto out = lattice.play(
        100, {DeviceEvent::note_on(0, 1, 61, 1.0F), DeviceEvent::note_on(1, 2, 60, 1.0F),
              DeviceEvent::note_off(2, 1, 61), DeviceEvent::note_off(3, 2, 60)});
    EXPECT_EQ(frames(of_kind(out, Kind::NoteOn)), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(frames(of_kind(out, Kind::NoteOff)), (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(pitches(out), (std::vector<std::uint8_t>{60, 60}));

    Effect matrix(DeviceKind::Lattice);
    matrix.set("source", 2).set("map_c", 7).set("transpose", 24);
    const auto moved = matrix.play(
        100, {DeviceEvent::note_on(0, 1, 60, 1.0F), DeviceEvent::note_on(1, 2, 48, 1.0F),
              DeviceEvent::note_on(2, 3, 110, 1.0F)});
    EXPECT_EQ(pitches(moved), (std::vector<std::uint8_t>{79, 67}));
}

TEST(Scatter, MovesByItsChanceAndEndsWhatItStarted) {
    const std::tuple<float, std::size_t> cases[] = {{0, 0}, {100, 200}};
    for (const auto& [chance, moved_count] : cases) {
        Effect scatter(DeviceKind::Scatter);
        scatter.set("chance", chance);
        std::vector<DeviceEvent> song;
        for (std::uint32_t n = 0; n < 200; ++n) {
            song.push_back(DeviceEvent::note_on(n * 10, n, 60, 1.0F));
            song.push_back(DeviceEvent::note_off(n * 10 + 5, n, 60));
        }
        const auto out = scatter.play(2000, song);
        const auto on = of_kind(out, Kind::NoteOn);
        const auto off = of_kind(out, Kind::NoteOff);
        EXPECT_EQ(std::ranges::count_if(on, [](const DeviceEvent& e) { return e.pitch != 60; }),
                  static_cast<std::ptrdiff_t>(moved_count));
        for (const DeviceEvent& note : on) {
            EXPECT_TRUE(note.pitch == 60 || note.pitch == 48 || note.pitch == 72);
        }
        EXPECT_EQ(pitches(on), pitches(off));
    }

    Effect cycle(DeviceKind::Scatter);
    cycle.set("chance", 100).set("order", 1).set("choices", 3).set("interval", 1);
    std::vector<DeviceEvent> song;
    for (std::uint32_t n = 0; n < 5; ++n) {
        song.push_back(DeviceEvent::note_on(n * 10, n, 60, 1.0F));
    }
    EXPECT_EQ(pitches(cycle.play(100, song)), (std::vector<std::uint8_t>{61, 59, 62, 61, 59}));
}

TEST(Trim, GivesEveryNoteItsOwnLength) {
    const std::tuple<float, float, float, std::uint32_t> cases[] = {
        {0, 100, 0, 6000}, {1, 100, 0, 4000}, {2, 100, 0, 9000}, {0, 50, 0, 3000}};
    for (const auto& [feel, gate, key_track, length] : cases) {
        Effect trim(DeviceKind::Trim);
        trim.set("feel", feel).set("gate", gate).set("key_track", key_track);
        const auto out = trim.play(
            20'000, {DeviceEvent::note_on(100, 1, 60, 1.0F), DeviceEvent::note_off(15'000, 1, 60)});
        EXPECT_EQ(frames(out), (std::vector<std::uint32_t>{100, 100 + length}));
    }

    // Free, following the pitch at +100 %: an octave down doubles 0.1 s.
    Effect tracked(DeviceKind::Trim);
    tracked.set("mode", 0).set("key_track", 100);
    const auto out = tracked.play(
        20'000, {DeviceEvent::note_on(0, 1, 48, 1.0F), DeviceEvent::note_on(0, 2, 72, 1.0F),
                 DeviceEvent::note_on(0, 3, 60, 1.0F, 1200.0F)});
    EXPECT_EQ(frames(of_kind(out, Kind::NoteOff)), (std::vector<std::uint32_t>{2400, 2400, 9600}));

    // Triggered at the release, with the press's velocity.
    Effect released(DeviceKind::Trim);
    released.set("trigger", 1);
    const auto late = released.play(
        20'000, {DeviceEvent::note_on(0, 1, 60, 0.25F), DeviceEvent::note_off(3000, 1, 60)});
    ASSERT_EQ(late.size(), 2U);
    EXPECT_EQ(late[0].frame, 3000U);
    EXPECT_FLOAT_EQ(late[0].value, 0.25F);
    EXPECT_EQ(late[1].frame, 9000U);
}

// For every MIDI effect, under random notes, parameter changes, stops and loops: every note it
// starts, it ends, once the input has released its keys and the transport has stopped.
TEST(MidiEffects, EveryNoteTheyStartTheyEnd) {
    for (const device::RegistryEntry* entry : device::registry()) {
        if (entry->descriptor.role != DeviceRole::MidiEffect) {
            continue;
        }
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << entry->descriptor.id << " seed " << seed);
            auto device = test::make_device(entry->descriptor);
            std::mt19937 random(seed);
            for (const ParamDescriptor& param : entry->descriptor.params) {
                std::uniform_real_distribution<double> value(param.min, param.max);
                device->set_param(param.id, static_cast<float>(value(random)));
            }
            EventBuffer buffer(4096);
            std::vector<float> silence(512);
            std::map<std::uint32_t, std::uint8_t> sounding;
            std::map<std::uint32_t, std::uint8_t> held_input;
            std::uint32_t next_id = 1;
            double tick = 0.0;
            bool playing = true;
            const auto run_block = [&](std::uint32_t frames_in_block,
                                       std::vector<DeviceEvent> input) {
                BlockContext context;
                context.tempo = 90.0 + random() % 90;
                context.playing = playing;
                context.tick = tick;
                context.frames = frames_in_block;
                context.key = static_cast<std::uint16_t>(random() % 2 == 0 ? 0 : 0xAB5);
                buffer.clear();
                device->process(context, input,
                                {std::span(silence).first(frames_in_block),
                                 std::span(silence).first(frames_in_block), &buffer});
                buffer.close();
                for (const DeviceEvent& event : buffer.events()) {
                    if (event.kind == Kind::AllNotesOff) {
                        sounding.clear();
                    } else if (event.kind == Kind::NoteOn) {
                        sounding[event.id] = event.pitch;
                    } else if (event.kind == Kind::NoteOff) {
                        const auto found = sounding.find(event.id);
                        if (found != sounding.end() && found->second == event.pitch) {
                            sounding.erase(found);
                        }
                    }
                }
                tick += frames_in_block * context.tempo * 16.0 / 48'000.0;
            };
            for (int block = 0; block < 600; ++block) {
                const auto frames_in_block = static_cast<std::uint32_t>(random() % 300);
                std::vector<DeviceEvent> input;
                // Only keys pressed before this block may be released in it.
                const std::uint32_t first_new_id = next_id;
                for (int n = random() % 4; n > 0; --n) {
                    const auto at = frames_in_block == 0
                                        ? 0U
                                        : static_cast<std::uint32_t>(random() % frames_in_block);
                    if (!held_input.empty() && held_input.begin()->first < first_new_id &&
                        random() % 2 == 0) {
                        const auto [id, pitch] = *held_input.begin();
                        held_input.erase(held_input.begin());
                        input.push_back(DeviceEvent::note_off(at, id, pitch));
                    } else if (random() % 20 == 0) {
                        const ParamDescriptor& param =
                            entry->descriptor.params[random() % entry->descriptor.params.size()];
                        input.push_back(DeviceEvent::param_change(
                            at, param.id, static_cast<float>(param.min + random() % 5)));
                    } else {
                        const auto pitch = static_cast<std::uint8_t>(30 + random() % 70);
                        held_input[next_id] = pitch;
                        input.push_back(DeviceEvent::note_on(at, next_id++, pitch, 0.8F));
                    }
                }
                std::ranges::stable_sort(input, {}, &DeviceEvent::frame);
                if (random() % 40 == 0) {
                    tick = std::max(0.0, tick - 1920.0);
                }
                if (random() % 60 == 0) {
                    playing = !playing;
                }
                run_block(frames_in_block, input);
            }
            std::vector<DeviceEvent> releases;
            for (const auto& [id, pitch] : held_input) {
                releases.push_back(DeviceEvent::note_off(0, id, pitch));
            }
            playing = true;
            run_block(64, releases);
            playing = false;
            for (int block = 0; block < 400; ++block) {
                run_block(512, {});
            }
            EXPECT_TRUE(sounding.empty())
                << sounding.size() << " notes still sound, first id "
                << (sounding.empty() ? 0 : sounding.begin()->first) << " pitch "
                << (sounding.empty() ? 0 : sounding.begin()->second);
        }
    }
}

// A song's draws depend on where its notes lie, not on where playing started.
TEST(ChanceEffects, PlayTheSameFromAnyStart) {
    const std::pair<DeviceKind, std::vector<std::pair<std::string_view, float>>> effects[] = {
        {DeviceKind::Scatter, {}},
        {DeviceKind::Stack, {{"voice2", 1}, {"voice1_chance", 50}, {"voice2_chance", 50}}},
        {DeviceKind::Swing, {{"humanize_time", 0.01F}, {"humanize_velocity", 10}}},
    };
    for (const auto& [kind, settings] : effects) {
        const auto play_from = [&](std::uint32_t start_frame) {
            Effect effect(kind);
            for (const auto& [key, value] : settings) {
                effect.set(key, value);
            }
            std::vector<DeviceEvent> song;
            for (std::uint32_t n = 0; n < 64; ++n) {
                const std::uint32_t at = n * 1500 + 700;
                if (at >= start_frame) {
                    song.push_back(DeviceEvent::note_on(at - start_frame, n + 1,
                                                        static_cast<std::uint8_t>(40 + n), 0.7F));
                }
            }
            test::RenderPlan plan;
            plan.tempo = 123.0;
            plan.start_tick = start_frame * 123.0 * 16.0 / 48'000.0;
            auto out = of_kind(effect.play(100'000 - start_frame, song, plan), Kind::NoteOn);
            for (DeviceEvent& event : out) {
                event.frame += start_frame;
                event.id = 0;
            }
            return out;
        };
        // Between two notes, further from the earlier one than swing and humanising can delay it.
        constexpr std::uint32_t START = 30'650;
        const auto whole = play_from(0);
        const auto later = play_from(START);
        std::vector<DeviceEvent> tail;
        std::ranges::copy_if(whole, std::back_inserter(tail),
                             [](const DeviceEvent& event) { return event.frame >= START; });
        EXPECT_EQ(later, tail) << static_cast<int>(kind);
        EXPECT_GT(tail.size(), 10U);
    }
}

}  // namespace
}  // namespace norva
