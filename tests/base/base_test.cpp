// Arithmetic at its limits, malformed text, and the log's two bounds.

#include <gtest/gtest.h>

#include <cmath>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/saturating.hpp"
#include "base/utf8.hpp"
#include "tests/support/allocation_trap.hpp"

namespace norva {
namespace {

TEST(Saturating, StopsAtTheLimitsOfTheType) {
    EXPECT_EQ(saturating_add<std::int64_t>(INT64_MAX - 1, 2), INT64_MAX);
    EXPECT_EQ(saturating_add<std::int64_t>(INT64_MIN, -1), INT64_MIN);
    EXPECT_EQ(saturating_sub<std::int64_t>(0, INT64_MIN), INT64_MAX);
    EXPECT_EQ(saturating_sub<std::uint32_t>(1, 2), 0u);
    EXPECT_EQ(saturating_mul<std::int64_t>(INT64_MIN, -1), INT64_MAX);
    EXPECT_EQ(saturating_mul<std::int64_t>(INT64_MAX, -2), INT64_MIN);

    EXPECT_EQ(saturating_cast<std::int64_t>(0x1p63), INT64_MAX);
    EXPECT_EQ(saturating_cast<std::int64_t>(std::nan("")), 0);
    EXPECT_EQ(saturating_cast<std::uint32_t>(-0.5f), 0u);
    EXPECT_EQ(saturating_cast<std::uint8_t>(256), 255);

    EXPECT_EQ(floor_div(-1, 960), -1);
    EXPECT_EQ(floor_div(-960, 960), -1);
    EXPECT_EQ(floor_mod(-1, 960), 959);
}

TEST(Text, MalformedUtf8AndHexAreRefused) {
    EXPECT_TRUE(is_valid_utf8("aé音🎹"));
    for (const char* text : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE9", "a\x80"}) {
        EXPECT_FALSE(is_valid_utf8(text));
    }
    EXPECT_EQ(to_valid_utf8("🎹\xFFé"), "🎹\uFFFDé");
    EXPECT_EQ(trim("\u3000\t à \u00A0\n"), "à");

    EXPECT_EQ(from_hex("00fF"), (Bytes{0x00, 0xFF}));
    for (const char* digits : {"0", "0g", "-1", "+1", " 1"}) {
        EXPECT_FALSE(from_hex(digits)) << digits;
    }
}

TEST(Base64, OnlyCanonicalTextIsRead) {
    const std::pair<std::string_view, std::optional<Bytes>> cases[] = {
        {"", Bytes{}},
        {"AAA=", Bytes{0, 0}},
        {"AAF=", std::nullopt},  // spare bits set
        {"AAE=", Bytes{0, 1}},
        {"AAA", std::nullopt},
        {"A=AA", std::nullopt},
        {"AA==AAAA", std::nullopt},
        {"AA A", std::nullopt},
        {"+/8=", Bytes{0xFB, 0xFF}},
        {"TWFu", Bytes{'M', 'a', 'n'}},
    };
    for (const auto& [text, bytes] : cases) {
        EXPECT_EQ(decode_base64(text), bytes) << text;
    }
}

TEST(FileLog, KeepsEarlyLinesAndSaysOnceThatItIsFull) {
    FileLog log;
    std::string file;
    log.write("early\n");
    log.open([&](std::string_view lines) { file += lines; });
    EXPECT_EQ(file, "early\n");

    log.write(std::string(4'194'304 - 7, 'x') + "\n");
    log.write("over\n");
    log.write("further over\n");
    EXPECT_EQ(file.substr(4'194'302),
              "x\nlog full: further lines go to stderr only until the helper restarts\n");
}

TEST(Panic, IsLoggedWithItsPlaceAndEndsOnlyTheGuardedBody) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run_guarded([] { panic("the invariant holds"); }));
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("] panic: panicked at "), logged.npos);
    EXPECT_NE(logged.find("base_test.cpp:"), logged.npos);
    EXPECT_NE(logged.find("the invariant holds"), logged.npos);
}

TEST(AllocationTrap, SeesAnAllocationAndItsRelease) {
    EXPECT_EQ(test::count_heap_calls([] { Bytes bytes(100); }), 2u);
}

}  // namespace
}  // namespace norva
