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
