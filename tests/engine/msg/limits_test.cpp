// The limits held against decoded messages, and the error texts the log shows.
#include "engine/msg/limit_check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/msg/codec_error.hpp"

namespace norva {
namespace {

std::string limit_text(const EngineMessage& message) {
    auto checked = codec::check_limits(message);
    return checked ? "ok" : to_string(checked.error());
}

template <class Item>
ListChunk<Item> chunk(std::uint32_t first, std::uint32_t total, std::size_t count) {
    return {.first = first, .total = total, .items = std::vector<Item>(count)};
}

TEST(Limits, EachNumberIsHeldToItsLimitInFieldOrder) {
    std::vector<WirePlacement> placements(4);
    placements[2].id = 1'048'576;
    placements[3].clip = 2'000'000;
    struct Case {
        EngineMessage message;
        std::string text;
    };
    const std::vector<Case> cases = {
        {msg::AddTrack{.track = 4095}, "ok"},
        {msg::AddTrack{.track = 4096},
         R"(LimitExceeded { what: "tracks", limit: 4096, requested: 4096 })"},
        {msg::AddTrack{.track = MASTER_TRACK},
         R"(LimitExceeded { what: "tracks", limit: 4096, requested: 4294967295 })"},
        {msg::SetVolumePan{.track = MASTER_TRACK}, "ok"},
        {msg::InsertDevice{.track = MASTER_TRACK, .slot = 1023}, "ok"},
        {msg::InsertDevice{.track = 5000, .slot = 2000},
         R"(LimitExceeded { what: "tracks", limit: 4096, requested: 5000 })"},
        {msg::MoveDevice{.track = 0, .from = 1, .to = 1024},
         R"(LimitExceeded { what: "devices per track", limit: 1024, requested: 1024 })"},
        {msg::SetDeviceSidechain{.track = 1, .slot = 0, .source = 4096},
         R"(LimitExceeded { what: "tracks", limit: 4096, requested: 4096 })"},
        {msg::SelectTrack{.track = 4096},
         R"(LimitExceeded { what: "tracks", limit: 4096, requested: 4096 })"},
        {msg::SetMidiClip{.clip = 1, .notes = chunk<WireNote>(0, 1'048'577, 0)},
         R"(LimitExceeded { what: "notes per clip", limit: 1048577, requested: 1048577 })"},
        {msg::SetMidiClip{.clip = 1, .notes = chunk<WireNote>(1'048'576, 1'048'576, 4)},
         R"(LimitExceeded { what: "notes per clip", limit: 1048576, requested: 1048580 })"},
        {msg::SetMidiClip{.clip = 1'048'576},
         R"(LimitExceeded { what: "clips", limit: 1048576, requested: 1048576 })"},
        {msg::SetTrackPlacements{.track = 0, .placements = {.total = 4, .items = placements}},
         R"(LimitExceeded { what: "placements", limit: 1048576, requested: 1048576 })"},
        {msg::SetTrackPlacements{.track = 0, .placements = chunk<WirePlacement>(0, 131'073, 0)},
         R"(LimitExceeded { what: "placements per track", limit: 131073, requested: 131073 })"},
        {msg::SetAutomationLane{.lane = 65'536},
         R"(LimitExceeded { what: "lanes", limit: 65536, requested: 65536 })"},
        {msg::SetAutomationLane{
             .lane = 1, .owner = MASTER_TRACK, .points = chunk<WirePoint>(0, 16'777'217, 0)},
         R"(LimitExceeded { what: "points per lane", limit: 16777217, requested: 16777217 })"},
        {msg::AddAudioSource{.source = 4096},
         R"(LimitExceeded { what: "audio sources", limit: 4096, requested: 4096 })"},
        {msg::LaunchScene{.scene = 4095}, "ok"},
        {msg::LaunchScene{.scene = 4096},
         R"(LimitExceeded { what: "scenes", limit: 4096, requested: 4096 })"},
        {msg::SetLaunchSlot{.track = 0, .scene = 1, .clip = 1'048'576},
         R"(LimitExceeded { what: "clips", limit: 1048576, requested: 1048576 })"},
        {msg::Seek{.tick = -1}, "ok"},
    };
    for (const auto& [message, text] : cases) {
        EXPECT_EQ(limit_text(message), text);
    }
}

TEST(CodecErrorText, NamesTheVariantAndItsFields) {
    EXPECT_EQ(to_string(CodecError::UnsupportedVersion{2}), "UnsupportedVersion(2)");
    EXPECT_EQ(to_string(CodecError::UnknownTag{.tag = 7, .skip = 20}),
              "UnknownTag { tag: 7, skip: 20 }");
    EXPECT_EQ(to_string(CodecError::StaleEpoch{.message = 3, .current = 4}),
              "StaleEpoch { message: 3, current: 4 }");
    EXPECT_EQ(to_string(CodecError::TooLarge{16'777'217}), "TooLarge(16777217)");
    EXPECT_EQ(to_string(CodecError::OutOfMemory{480}), "OutOfMemory { bytes: 480 }");
    EXPECT_EQ(to_string(CodecError::BadPayload{30}), "BadPayload { tag: 30 }");
    EXPECT_EQ(to_string(CodecError::UnknownDevice{DeviceKind{0}}), "UnknownDevice(DeviceKind(0))");
    EXPECT_EQ(to_string(CodecError::UnknownDevice{DeviceKind{99}}),
              "UnknownDevice(DeviceKind(99))");
    EXPECT_EQ(to_string(CodecError::EngineBusy{}), "EngineBusy");
    EXPECT_EQ(to_string(CodecError::NoSuchTarget{}), "NoSuchTarget");
    EXPECT_EQ(CodecError(CodecError::NoSuchTarget{}).code(), 11U);
}

}  // namespace
}  // namespace norva
