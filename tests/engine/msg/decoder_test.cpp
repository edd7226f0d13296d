// Payloads written out by hand, so that the decoder is not checked against the encoder alone.
#include "engine/msg/decoder.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "engine/msg/encoder.hpp"

namespace norva {
namespace {

void put(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}
void put_f32(Bytes& out, float value) {
    put(out, std::bit_cast<std::uint32_t>(value), 4);
}

template <class Message>
Message decoded(std::uint16_t kind, const Bytes& payload) {
    auto message = codec::decode_payload(0, kind, payload);
    EXPECT_TRUE(message.has_value()) << (message ? "" : to_string(message.error()));
    return message ? std::get<Message>(*message) : Message{};
}

TEST(Decoder, ReadsTrackAndDeviceFieldsAtTheirOffsets) {
    Bytes mix;
    put(mix, 7, 4);
    put_f32(mix, 0.5F);
    put_f32(mix, -0.25F);
    put(mix, 1, 1);
    const auto track_mix = decoded<msg::SetTrackMix>(12, mix);
    EXPECT_EQ(track_mix.track, 7U);
    EXPECT_EQ(track_mix.volume, 0.5F);
    EXPECT_EQ(track_mix.pan, -0.25F);
    EXPECT_TRUE(track_mix.mute);

    Bytes volume_pan;
    put(volume_pan, 0xFFFF'FFFF, 4);
    put(volume_pan, 0, 1);
    put_f32(volume_pan, 9.0F);
    put(volume_pan, 1, 1);
    put_f32(volume_pan, 0.75F);
    const auto vp = decoded<msg::SetVolumePan>(17, volume_pan);
    EXPECT_EQ(vp.track, MASTER_TRACK);
    EXPECT_FALSE(vp.volume.has_value());
    EXPECT_EQ(vp.pan, 0.75F);

    Bytes insert;
    put(insert, 2, 4);
    put(insert, 3, 2);
    put(insert, 6, 4);
    put(insert, 11, 4);
    put_f32(insert, 440.0F);
    const auto device = decoded<msg::InsertDevice>(20, insert);
    EXPECT_EQ(device.track, 2U);
    EXPECT_EQ(device.slot, 3);
    EXPECT_EQ(device.kind, DeviceKind::Filter);
    ASSERT_EQ(device.params.size(), 1U);
    EXPECT_EQ(device.params[0].id, 11U);
    EXPECT_EQ(device.params[0].value, 440.0F);

    // What follows the fixed fields must be whole pairs.
    insert.push_back(0);
    EXPECT_FALSE(codec::decode_payload(0, 20, insert));
}

TEST(Decoder, RefusesValuesOutsideTheirRanges) {
    Bytes key_changes;
    put(key_changes, 2, 4);
    put(key_changes, 10, 8);
    put(key_changes, 5, 2);
    put(key_changes, 10, 8);  // Not after the tick before it.
    put(key_changes, 6, 2);
    EXPECT_FALSE(codec::decode_payload(0, 5, key_changes));

    Bytes mix;
    put(mix, 0, 4);
    put(mix, std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN()), 4);
    put_f32(mix, 0.0F);
    put(mix, 0, 1);
    EXPECT_FALSE(codec::decode_payload(0, 12, mix));

    Bytes bad_bool = {0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 2};
    EXPECT_FALSE(codec::decode_payload(0, 12, bad_bool));

    Bytes tempo;
    put(tempo, std::bit_cast<std::uint64_t>(1000.0), 8);
    tempo.insert(tempo.end(), {4, 4, 3});
    EXPECT_FALSE(codec::decode_payload(0, 1, tempo));
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

Bytes midi_clip(std::int64_t length, bool looping, std::int64_t start, std::int64_t end) {
    Bytes out;
    put(out, 3, 4);
    put(out, static_cast<std::uint64_t>(length), 8);
    put(out, looping ? 1 : 0, 1);
    put(out, static_cast<std::uint64_t>(start), 8);
    put(out, static_cast<std::uint64_t>(end), 8);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, 0, 4);
    return out;
}

Bytes audio_clip(float gain, bool looping, std::uint64_t start, std::uint64_t end) {
    Bytes out;
    put(out, 1, 4);
    put(out, 2, 4);
    put(out, 0, 8);
    put(out, 100, 8);
    put_f32(out, gain);
    put(out, looping ? 1 : 0, 1);
    put(out, start, 8);
    put(out, end, 8);
    return out;
}

Bytes note_on(std::uint8_t note, std::size_t extra) {
    Bytes out;
    put(out, 1, 4);
    put(out, note, 1);
    put(out, 64, 1);
    out.resize(out.size() + extra, 0);
    return out;
}

Bytes set_loop(bool on, std::int64_t start, std::int64_t end) {
    Bytes out;
    put(out, on ? 1 : 0, 1);
    put(out, static_cast<std::uint64_t>(start), 8);
    put(out, static_cast<std::uint64_t>(end), 8);
    return out;
}

TEST(Decoder, ChecksClipLoopsGainsLiveLengthsAndLoopsAsTheWireAllows) {
    struct Case {
        std::uint16_t kind;
        Bytes payload;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {30, midi_clip(960, true, 0, 960), true},
        {30, midi_clip(960, true, 100, 100), false},
        {30, midi_clip(960, true, -1, 960), false},
        {30, midi_clip(960, false, -1, 0), true},
        {42, audio_clip(-0.0F, false, 0, 0), true},
        {42, audio_clip(-0.5F, false, 0, 0), false},
        {42, audio_clip(1.0F, true, 10, 10), false},
        {42, audio_clip(1.0F, true, 10, 100), true},
        {90, note_on(60, 0), true},
        {90, note_on(60, 8), true},
        {90, note_on(60, 4), false},
        {90, note_on(128, 0), false},
        {83, set_loop(false, 50, 10), true},
        {83, set_loop(true, 50, 10), false},
        {83, set_loop(true, std::numeric_limits<std::int64_t>::min(), 10), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(codec::decode_payload(0, cases[i].kind, cases[i].payload).has_value(),
                  cases[i].accepted)
            << "case " << i;
    }
    const auto with_frame = decoded<msg::NoteOn>(90, note_on(60, 8));
    EXPECT_EQ(with_frame.frame, std::optional<std::uint64_t>(0));
    EXPECT_FALSE(decoded<msg::NoteOn>(90, note_on(60, 0)).frame.has_value());
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

// The list entries and the wider records share one layout between encoder and decoder, so their
// offsets are pinned here by hand.
TEST(Decoder, ReadsListEntriesAndSourcesAtTheirOffsets) {
    Bytes clip;
    put(clip, 9, 4);     // clip
    put(clip, 3840, 8);  // length
    put(clip, 1, 1);     // looping
    put(clip, 960, 8);   // loop start
    put(clip, 1920, 8);  // loop end
    put(clip, 4, 4);     // first index
    put(clip, 5, 4);     // total
    put(clip, 1, 4);     // notes here
    put(clip, 480, 8);   // note start
    put(clip, 240, 8);   // note length
    clip.insert(clip.end(), {64, 100, 0xF6 /* -10 cents */, 75, 3});
    ASSERT_EQ(clip.size(), 41U + 21U);
    const auto midi = decoded<msg::SetMidiClip>(30, clip);
    EXPECT_EQ(midi.clip, 9U);
    EXPECT_EQ(midi.length, 3840);
    ASSERT_TRUE(midi.loop.has_value());
    EXPECT_EQ(midi.loop->start, 960);
    EXPECT_EQ(midi.loop->end, 1920);
    EXPECT_EQ(midi.notes.first, 4U);
    EXPECT_EQ(midi.notes.total, 5U);
    ASSERT_EQ(midi.notes.items.size(), 1U);
    const WireNote& note = midi.notes.items[0];
    EXPECT_EQ(note.start, 480);
    EXPECT_EQ(note.length, 240);
    EXPECT_EQ(note.pitch, 64);
    EXPECT_EQ(note.velocity, 100);
    EXPECT_EQ(note.cents, -10);
    EXPECT_EQ(note.chance, 75);
    EXPECT_EQ(note.repeat, 3);

    Bytes placements;
    put(placements, 2, 4);      // track
    put(placements, 0, 4);      // first index
    put(placements, 1, 4);      // total
    put(placements, 1, 4);      // placements here
    put(placements, 77, 4);     // id
    put(placements, 12, 4);     // clip
    put(placements, 7680, 8);   // start
    put(placements, 1, 1);      // in frames
    put(placements, 44100, 8);  // offset
    put(placements, 96000, 8);  // length
    ASSERT_EQ(placements.size(), 16U + 33U);
    const auto placed = decoded<msg::SetTrackPlacements>(50, placements);
    EXPECT_EQ(placed.track, 2U);
    ASSERT_EQ(placed.placements.items.size(), 1U);
    const WirePlacement& placement = placed.placements.items[0];
    EXPECT_EQ(placement.id, 77U);
    EXPECT_EQ(placement.clip, 12U);
    EXPECT_EQ(placement.start, 7680);
    EXPECT_EQ(placement.unit, SpanUnit::Frames);
    EXPECT_EQ(placement.offset, 44100U);
    EXPECT_EQ(placement.length, 96000U);

    Bytes lane;
    put(lane, 300, 4);          // lane
    put(lane, 0xFFFF'FFFF, 4);  // the master owns it
    put(lane, 0, 1);            // a device parameter
    put(lane, 6, 2);            // slot
    put(lane, 0x0102'0304, 4);  // parameter
    put(lane, 0, 4);            // first index
    put(lane, 1, 4);            // total
    put(lane, 1, 4);            // points here
    put(lane, 1920, 8);         // tick
    put_f32(lane, 0.25F);       // value
    put(lane, 4, 1);            // shape
    ASSERT_EQ(lane.size(), 27U + 13U);
    const auto automation = decoded<msg::SetAutomationLane>(60, lane);
    EXPECT_EQ(automation.lane, 300U);
    EXPECT_EQ(automation.owner, MASTER_TRACK);
    EXPECT_EQ(automation.target,
              (LaneTarget{.kind = LaneTargetKind::DeviceParam, .slot = 6, .param = 0x0102'0304}));
    ASSERT_EQ(automation.points.items.size(), 1U);
    EXPECT_EQ(automation.points.items[0].tick, 1920);
    EXPECT_EQ(automation.points.items[0].value, 0.25F);
    EXPECT_EQ(automation.points.items[0].shape, 4);

    Bytes source;
    put(source, 17, 4);      // source
    put(source, 44100, 4);   // rate
    put(source, 2, 1);       // channels
    put(source, 123456, 8);  // frames
    for (std::uint8_t byte = 0; byte < 32; ++byte) {
        source.push_back(byte);
    }
    const auto added = decoded<msg::AddAudioSource>(40, source);
    EXPECT_EQ(added.source, 17U);
    EXPECT_EQ(added.sample_rate, 44100U);
    EXPECT_EQ(added.channels, 2);
    EXPECT_EQ(added.frames, 123456U);
    EXPECT_EQ(added.hash[0], 0);
    EXPECT_EQ(added.hash[31], 31);
}

}  // namespace
}  // namespace norva
