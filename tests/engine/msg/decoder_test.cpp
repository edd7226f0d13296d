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
