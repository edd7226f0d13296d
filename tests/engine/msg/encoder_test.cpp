// Frames as the encoder writes them, against bytes worked out by hand.
#include "engine/msg/encoder.hpp"

#include <gtest/gtest.h>

namespace norva {
namespace {

TEST(Encoder, WritesHeadersPaddingAndOptionalFrames) {
    auto empty = codec::encode_batch(7, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    const std::vector<EngineMessage> notes = {
        msg::NoteOn{.track = 2, .note = 60, .velocity = 100, .frame = 0x0102},
        msg::NoteOn{.track = 2, .note = 61, .velocity = 90}};
    auto bytes = codec::encode_batch(7, notes);
    ASSERT_TRUE(bytes);
    const Bytes expected = {
        0x01, 0x00, 90, 0x00, 7,  0x00, 0x00, 0x00, 14, 0, 0, 0, 0, 0, 0, 0,  // header, index 0
        2,    0,    0,  0,    60, 100,  0x02, 0x01, 0,  0, 0, 0, 0, 0, 0, 0,  // payload and padding
        0x01, 0x00, 90, 0x00, 7,  0x00, 0x00, 0x00, 6,  0, 0, 0, 1, 0, 0, 0,  // index 1
        2,    0,    0,  0,    61, 90,   0,    0};
    EXPECT_EQ(*bytes, expected);
}

TEST(Encoder, AResetKeepsItsEpochAndABadMessageFailsTheBatch) {
    const std::vector<EngineMessage> batch = {msg::Reset{.epoch = 9}, msg::SelectTrack{}};
    auto bytes = codec::encode_batch(3, batch);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 16U + 24U);
    EXPECT_EQ((*bytes)[4], 9);
    EXPECT_EQ((*bytes)[16 + 4], 3);
    EXPECT_EQ(Bytes(bytes->begin() + 32, bytes->begin() + 37), (Bytes{0, 0, 0, 0, 0}));

    const std::vector<EngineMessage> bad = {msg::AllNotesOff{.track = 5000},
                                            msg::NoteOn{.track = 1, .velocity = 128}};
    auto refused = codec::encode_batch(3, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "BadPayload { tag: 90 }");
    const std::vector<EngineMessage> beyond = {msg::AllNotesOff{.track = 5000}};
    EXPECT_TRUE(codec::encode_batch(0, beyond));

    const std::vector<EngineMessage> off_loop = {msg::SetLoop{.on = false, .range = {5, 9}}};
    auto loop = codec::encode_batch(0, off_loop);
    ASSERT_TRUE(loop);
    EXPECT_EQ(Bytes(loop->begin() + 16, loop->begin() + 33), Bytes(17, 0));
}

}  // namespace
}  // namespace norva
