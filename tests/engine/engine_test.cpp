// A whole engine fed as the page feeds it: frames into the inbox, blocks out of the renderer.
#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "engine/control/inbox.hpp"
#include "engine/msg/encoder.hpp"
#include "engine/render/renderer.hpp"
#include "tests/engine/audio_source/media_files.hpp"
#include "tests/engine/control/inbox_harness.hpp"
#include "tests/support/allocation_trap.hpp"

namespace norva {
namespace {

using test::frames;

std::vector<EngineMessage> one_note_song() {
    msg::SetMidiClip clip{.clip = 0, .length = 3840};
    clip.notes =
        ListChunk<WireNote>::whole({{.start = 0, .length = 1920, .pitch = 69, .velocity = 100}});
    msg::SetTrackPlacements placements{.track = 0};
    placements.placements =
        ListChunk<WirePlacement>::whole({{.id = 1, .clip = 0, .start = 0, .length = 3840}});
    return {msg::Reset{.epoch = 1},
            msg::AddTrack{.track = 0},
            msg::InsertDevice{.track = 0, .slot = 0, .kind = DeviceKind::OscSynth},
            std::move(clip),
            std::move(placements),
            msg::Play{.tick = 0}};
}

float peak_of(const Renderer& renderer) {
    float peak = 0.0F;
    for (const float sample : renderer.left()) {
        peak = std::max(peak, std::abs(sample));
    }
    return peak;
}

TEST(Engine, ALiveNoteFedAsFramesIsHeard) {
    auto engine = Engine::create(48000.0F);
    ASSERT_TRUE(engine.has_value());
    ASSERT_TRUE(engine->inbox->feed(frames(1, one_note_song())));
    ASSERT_TRUE(
        engine->inbox->feed(frames(1, {msg::NoteOn{.track = 0, .note = 60, .velocity = 100}})));
    EXPECT_EQ(engine->inbox->epoch(), 1);

    float peak = 0.0F;
    for (int block = 0; block < 40; ++block) {
        engine->inbox->flush();
        engine->renderer->apply_commands();
        ASSERT_EQ(engine->renderer->render(128), 128U);
        peak = std::max(peak, peak_of(*engine->renderer));
    }
    EXPECT_GT(peak, 0.01F);
    EXPECT_TRUE(engine->renderer->song().play_requested);
}

// Edits stream in between blocks, including ones that replace and remove objects: the audio side
// neither allocates nor frees while it takes them and renders.
TEST(Engine, TheAudioSideNeverTouchesTheHeapWhileEditsStreamIn) {
    auto engine = Engine::create(48000.0F);
    ASSERT_TRUE(engine.has_value());
    ASSERT_TRUE(engine->inbox->feed(frames(1, one_note_song())));
    std::size_t heap_calls = 0;
    for (int block = 0; block < 60; ++block) {
        std::vector<EngineMessage> edits = {
            msg::SetTrackMix{.track = 0, .volume = 0.5F + 0.01F * static_cast<float>(block)},
            msg::SetDeviceParam{.track = 0, .slot = 0, .param = 0, .value = 0.3F}};
        if (block % 10 == 5) {
            edits.emplace_back(
                msg::InsertDevice{.track = 0, .slot = 1, .kind = DeviceKind::Filter});
            edits.emplace_back(msg::SetKeyChanges{.changes = {{.tick = 960, .key = 5}}});
        }
        if (block % 10 == 7) {
            edits.emplace_back(msg::RemoveDevice{.track = 0, .slot = 1});
            msg::SetMidiClip clip{.clip = 0, .length = 3840};
            clip.notes = ListChunk<WireNote>::whole(
                {{.start = 0, .length = 960, .pitch = 64, .velocity = 90}});
            edits.emplace_back(std::move(clip));
        }
        ASSERT_TRUE(engine->inbox->feed(frames(1, std::move(edits))));
        heap_calls += test::count_heap_calls([&] {
            engine->renderer->apply_commands();
            engine->renderer->render(128);
        });
    }
    EXPECT_EQ(heap_calls, 0U);
}

// Building an engine that runs out of memory anywhere fails as out of memory, with a size.
TEST(Engine, ConstructionWithoutMemoryReportsTheSizeAskedFor) {
    std::size_t refusals = 0;
    for (std::size_t nth = 1;; ++nth) {
        test::refuse_heap_request(nth);
        auto engine = Engine::create(48000.0F);
        test::refuse_heap_request(0);
        const std::optional<std::size_t> refused = test::take_refused_request();
        if (!refused) {
            EXPECT_TRUE(engine.has_value());
            break;
        }
        ++refusals;
        ASSERT_FALSE(engine.has_value()) << "request " << nth;
        ASSERT_TRUE(engine.error().is<CodecError::OutOfMemory>()) << "request " << nth;
        EXPECT_NE(std::get<CodecError::OutOfMemory>(engine.error().reason()).bytes, 0U)
            << "request " << nth << " of " << *refused << " bytes";
    }
    EXPECT_GT(refusals, 10U);
}

TEST(Engine, EitherHalfMayGoFirst) {
    for (const bool inbox_first : {true, false}) {
        auto engine = Engine::create(44100.0F);
        ASSERT_TRUE(engine.has_value());
        ASSERT_TRUE(engine->inbox->feed(frames(1, one_note_song())));
        if (inbox_first) {
            engine->inbox.reset();
            engine->renderer->apply_commands();
            engine->renderer->render(64);
        } else {
            engine->renderer.reset();
            engine->inbox->flush();
        }
    }
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// The control side feeds and frees on one thread while another renders.
TEST(EngineThread, TheHalvesShareNothingButTheirRings) {
    auto engine = Engine::create(48000.0F);
    ASSERT_TRUE(engine.has_value());
    ASSERT_TRUE(engine->inbox->feed(frames(1, one_note_song())));
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done.load()) {
            engine->renderer->apply_commands();
            engine->renderer->render(128);
        }
    });
    for (int round = 0; round < 300; ++round) {
        std::vector<EngineMessage> edits = {
            msg::SetTrackMix{.track = 0, .volume = 0.5F},
            msg::InsertDevice{.track = 0, .slot = 1, .kind = DeviceKind::Filter},
            msg::NoteOn{.track = 0, .note = 60, .velocity = 90},
            msg::RemoveDevice{.track = 0, .slot = 1}, msg::NoteOff{.track = 0, .note = 60}};
        ASSERT_TRUE(engine->inbox->feed(frames(1, std::move(edits))));
        ASSERT_TRUE(engine->inbox->upkeep());
    }
    done = true;
    audio.join();
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

TEST(Engine, ARateChangeReachesTheRendererWithTheSongKept) {
    auto engine = Engine::create(48000.0F);
    ASSERT_TRUE(engine.has_value());
    ASSERT_TRUE(engine->inbox->feed(frames(1, one_note_song())));
    engine->renderer->apply_commands();
    ASSERT_TRUE(engine->inbox->change_rate(44100));
    for (int i = 0; i < 4; ++i) {
        engine->renderer->apply_commands();
        engine->renderer->render(128);
        engine->inbox->flush();
    }
    EXPECT_EQ(engine->renderer->sample_rate(), 44100.0F);
    EXPECT_EQ(engine->inbox->sample_rate(), 44100.0F);
    EXPECT_EQ(engine->renderer->song().epoch, 1);
    ASSERT_NE(engine->renderer->song().tracks[0], nullptr);
    EXPECT_NE(engine->renderer->song().tracks[0]->chain[0], nullptr);

    // The rebuilt synth still plays.
    ASSERT_TRUE(
        engine->inbox->feed(frames(1, {msg::NoteOn{.track = 0, .note = 60, .velocity = 100}})));
    float peak = 0.0F;
    for (int block = 0; block < 20; ++block) {
        engine->renderer->apply_commands();
        engine->renderer->render(128);
        peak = std::max(peak, peak_of(*engine->renderer));
    }
    EXPECT_GT(peak, 0.01F);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// Audio clips whose samples arrive as chunks and through a stream while the renderer plays them.
TEST(Engine, TheAudioSideNeverTouchesTheHeapWhileSamplesArrive) {
    auto engine = Engine::create(48000.0F);
    ASSERT_TRUE(engine.has_value());
    constexpr std::uint64_t FRAMES = 40 * 48000;  // Long enough to be streamed.
    const Bytes file = test::wav_file({.channels = 1, .block_align = 2},
                                      test::pcm16(std::vector<std::int16_t>(FRAMES, 8192)));
    msg::SetTrackPlacements placements{.track = 0};
    placements.placements = ListChunk<WirePlacement>::whole(
        {{.id = 1, .clip = 5, .start = 0, .unit = SpanUnit::Frames, .length = FRAMES}});
    ASSERT_TRUE(engine->inbox->feed(frames(
        1, {msg::Reset{.epoch = 1}, msg::AddTrack{.track = 0, .kind = TrackKind::Audio},
            msg::AddAudioSource{.source = 0, .sample_rate = 48000, .channels = 1, .frames = FRAMES},
            msg::SetAudioClip{.clip = 5, .source = 0, .frames = FRAMES}, std::move(placements),
            msg::Play{.tick = 0}})));

    std::size_t heap_calls = 0;
    std::size_t reads = 0;
    float peak = 0.0F;
    for (int block = 0; block < 400; ++block) {
        for (const auto& read : engine->inbox->plan_reads(static_cast<std::uint64_t>(block) * 3)) {
            const auto start = std::min<std::size_t>(read.offset, file.size());
            const auto end = std::min<std::size_t>(start + read.length, file.size());
            engine->inbox->finish_read(
                read.id, ReadData{Bytes(file.begin() + start, file.begin() + end), file.size()});
            ++reads;
        }
        engine->inbox->flush();
        heap_calls += test::count_heap_calls([&] {
            engine->renderer->apply_commands();
            engine->renderer->render(128);
        });
        peak = std::max(peak, peak_of(*engine->renderer));
    }
    EXPECT_EQ(heap_calls, 0U);
    EXPECT_GT(reads, 2U);
    EXPECT_GT(peak, 0.2F);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// The feeder's reads land in a stream that the audio thread plays at the same time.
TEST(EngineThread, StreamsAreFilledWhileTheAudioThreadPlaysThem) {
    auto engine = Engine::create(48000.0F);
    ASSERT_TRUE(engine.has_value());
    constexpr std::uint64_t FRAMES = 40 * 48000;
    const Bytes file = test::wav_file({.channels = 1, .block_align = 2},
                                      test::pcm16(std::vector<std::int16_t>(FRAMES, 8192)));
    msg::SetTrackPlacements placements{.track = 0};
    placements.placements = ListChunk<WirePlacement>::whole(
        {{.id = 1, .clip = 5, .start = 0, .unit = SpanUnit::Frames, .length = FRAMES}});
    ASSERT_TRUE(engine->inbox->feed(frames(
        1, {msg::Reset{.epoch = 1}, msg::AddTrack{.track = 0, .kind = TrackKind::Audio},
            msg::AddAudioSource{.source = 0, .sample_rate = 48000, .channels = 1, .frames = FRAMES},
            msg::SetAudioClip{.clip = 5, .source = 0, .frames = FRAMES}, std::move(placements),
            msg::Play{.tick = 0}})));
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done.load()) {
            engine->renderer->apply_commands();
            engine->renderer->render(512);
        }
    });
    for (std::uint64_t pass = 0; pass < 300; ++pass) {
        for (const auto& read : engine->inbox->plan_reads(pass * 10)) {
            const auto start = std::min<std::size_t>(read.offset, file.size());
            const auto end = std::min<std::size_t>(start + read.length, file.size());
            engine->inbox->finish_read(
                read.id, ReadData{Bytes(file.begin() + start, file.begin() + end), file.size()});
        }
        ASSERT_TRUE(engine->inbox->upkeep());
        if (pass == 150) {
            ASSERT_TRUE(engine->inbox->feed(frames(1, {msg::Seek{.tick = 19'200}})));
        }
        std::this_thread::yield();
    }
    done = true;
    audio.join();
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// A key pressed in the old song, still in the ring when the new song arrives, is not heard there.
TEST(Engine, ALiveNoteOfTheOldSongDoesNotSoundInTheNewOne) {
    auto engine = Engine::create(48000.0F);
    ASSERT_TRUE(engine.has_value());
    const auto synth_song = [](std::uint16_t epoch) {
        return std::vector<EngineMessage>{
            msg::Reset{.epoch = epoch}, msg::AddTrack{.track = 0},
            msg::InsertDevice{.track = 0, .slot = 0, .kind = DeviceKind::OscSynth}};
    };
    ASSERT_TRUE(engine->inbox->feed(frames(1, synth_song(1))));
    engine->renderer->apply_commands();
    ASSERT_TRUE(
        engine->inbox->feed(frames(1, {msg::NoteOn{.track = 0, .note = 60, .velocity = 100}})));
    ASSERT_TRUE(engine->inbox->feed(frames(2, synth_song(2))));

    float peak = 0.0F;
    for (int block = 0; block < 20; ++block) {
        engine->inbox->flush();
        engine->renderer->apply_commands();
        engine->renderer->render(128);
        peak = std::max(peak, peak_of(*engine->renderer));
    }
    EXPECT_EQ(engine->renderer->song().epoch, 2);
    EXPECT_EQ(peak, 0.0F);
}

}  // namespace
}  // namespace norva
