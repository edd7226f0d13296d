// The pool that devices' lines come from: pieces zeroed and apart, regions shared and given back.
#include "engine/devices/state_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace norva::device {
namespace {

// Regions from the plain allocator, counted; refused once `refuse` is set.
struct CountedRegions {
    static inline int live = 0;
    static inline bool refuse = false;

    static void* take(std::size_t bytes) noexcept {
        if (refuse) {
            return nullptr;
        }
        ++live;
        return plain_state_regions().take(bytes);
    }
    static void give_back(void* region, std::size_t bytes) noexcept {
        --live;
        plain_state_regions().give_back(region, bytes);
    }
};

class StatePoolTest : public ::testing::Test {
protected:
    StatePoolTest() {
        CountedRegions::live = 0;
        CountedRegions::refuse = false;
    }

    StatePool pool_{{&CountedRegions::take, &CountedRegions::give_back}};
};

bool overlap(std::pair<std::uintptr_t, std::size_t> a, std::pair<std::uintptr_t, std::size_t> b) {
    return a.first < b.first + b.second && b.first < a.first + a.second;
}

TEST_F(StatePoolTest, PiecesAreZeroedAlignedApartAndShareRegions) {
    // A reverb's lines at 48 kHz, and odd sizes between them.
    const std::vector<std::size_t> sizes{111'000, 1, 38'416, 63, 65, 111'000, 4096, 700'001};
    std::vector<std::pair<void*, std::size_t>> pieces;
    for (int round = 0; round < 6; ++round) {
        for (const std::size_t bytes : sizes) {
            void* piece = pool_.take(bytes);
            ASSERT_NE(piece, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece) % STATE_PIECE_ALIGNMENT, 0U);
            const auto* first = static_cast<const unsigned char*>(piece);
            EXPECT_TRUE(std::all_of(first, first + bytes, [](unsigned char b) { return b == 0; }));
            std::memset(piece, 0xA5, bytes);
            pieces.emplace_back(piece, bytes);
        }
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        for (std::size_t j = i + 1; j < pieces.size(); ++j) {
            ASSERT_FALSE(
                overlap({reinterpret_cast<std::uintptr_t>(pieces[i].first), pieces[i].second},
                        {reinterpret_cast<std::uintptr_t>(pieces[j].first), pieces[j].second}));
        }
    }
    // About 5.8 MB in all: packed into three regions of 2 MiB, or four where a large piece falls
    // past a region's end.
    EXPECT_LE(CountedRegions::live, 4);
    EXPECT_EQ(static_cast<std::size_t>(CountedRegions::live), pool_.region_count());

    // Given back and taken again, a piece reads as zeros, where the old one was written over.
    pool_.give_back(pieces[5].first, pieces[5].second);
    void* again = pool_.take(pieces[5].second);
    EXPECT_EQ(again, pieces[5].first);
    const auto* first = static_cast<const unsigned char*>(again);
    EXPECT_TRUE(
        std::all_of(first, first + pieces[5].second, [](unsigned char b) { return b == 0; }));
    pieces[5].first = again;

    // In any order, the last piece of a region gives the region back.
    std::reverse(pieces.begin() + 10, pieces.end());
    for (const auto& [piece, bytes] : pieces) {
        pool_.give_back(piece, bytes);
    }
    EXPECT_EQ(CountedRegions::live, 0);
    EXPECT_EQ(pool_.region_count(), 0U);
}

TEST_F(StatePoolTest, GapsJoinSoThatAFreedStretchTakesALargerPiece) {
    std::vector<void*> pieces;
    for (int i = 0; i < 16; ++i) {
        pieces.push_back(pool_.take(STATE_REGION_BYTES / 16));
    }
    ASSERT_EQ(CountedRegions::live, 1);
    // Pieces 4 to 7 given back out of order leave one gap of a quarter region.
    for (const int i : {5, 7, 4, 6}) {
        pool_.give_back(pieces[static_cast<std::size_t>(i)], STATE_REGION_BYTES / 16);
    }
    EXPECT_EQ(pool_.take(STATE_REGION_BYTES / 4), pieces[4]);
    EXPECT_EQ(CountedRegions::live, 1);
    // Larger than a region: one of its own, whole regions long.
    void* large = pool_.take(STATE_REGION_BYTES * 2 + 1);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(CountedRegions::live, 2);
    pool_.give_back(large, STATE_REGION_BYTES * 2 + 1);
    EXPECT_EQ(CountedRegions::live, 1);
}

TEST_F(StatePoolTest, RefusedRegionsAndImpossibleSizesGiveNothing) {
    void* kept = pool_.take(STATE_REGION_BYTES - 64);
    CountedRegions::refuse = true;
    EXPECT_EQ(pool_.take(128), nullptr);
    // Room left in a region needs no new one.
    EXPECT_NE(pool_.take(64), nullptr);
    EXPECT_EQ(pool_.take(SIZE_MAX - 8), nullptr);
    EXPECT_EQ(pool_.take(0), nullptr);
    CountedRegions::refuse = false;
    EXPECT_NE(kept, nullptr);
}

TEST(StateBuffer, AnImpossibleSizeFailsTheDeviceAsOutOfMemory) {
    EXPECT_THROW(StateBuffer<float>(SIZE_MAX / 2), BufferAllocationFailed);
    StateBuffer<float> buffer(1000);
    ASSERT_EQ(buffer.size(), 1000U);
    EXPECT_TRUE(
        std::all_of(buffer.data(), buffer.data() + 1000, [](float s) { return s == 0.0F; }));
    StateBuffer<float> moved = std::move(buffer);
    EXPECT_EQ(moved.size(), 1000U);
    EXPECT_EQ(buffer.data(), nullptr);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace norva::device
