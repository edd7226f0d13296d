#include "engine/song/table.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "engine/song/links.hpp"
#include "engine/song/rt_command.hpp"
#include "tests/support/allocation_trap.hpp"

namespace norva {
namespace {

TEST(TableGrowth, ALargerTableIsAdoptedWithItsEntriesAndTheOldOneGoesBack) {
    FlatTable<std::unique_ptr<int>> table(4);
    table[1] = std::make_unique<int>(11);
    table[3] = std::make_unique<int>(33);
    TableGrowth<std::unique_ptr<int>> growth(std::in_place, 8);

    const auto calls = test::count_heap_calls([&] { adopt_growth(table, growth); });

    EXPECT_EQ(calls, 0U);
    ASSERT_EQ(table.size(), 8U);
    EXPECT_EQ(*table[1], 11);
    EXPECT_EQ(*table[3], 33);
    ASSERT_TRUE(growth.has_value());
    EXPECT_EQ(growth->size(), 4U);
    for (const auto& entry : *growth) {
        EXPECT_EQ(entry, nullptr);
    }
}

TEST(TableGrowth, AGrowthNoLargerThanTheTableGoesBackUnchanged) {
    for (const std::size_t offered : {4U, 2U}) {
        FlatTable<std::unique_ptr<int>> table(4);
        table[0] = std::make_unique<int>(5);
        TableGrowth<std::unique_ptr<int>> growth(std::in_place, offered);
        adopt_growth(table, growth);
        EXPECT_EQ(table.size(), 4U);
        EXPECT_EQ(*table[0], 5);
        EXPECT_EQ(growth->size(), offered);
    }
}

TEST(PageGrowth, InstallsTheTableAndThePageOnlyWhereTheyAreMissing) {
    PagedTable<int> clips(4);
    // Clip 4096 lies on page 4, beyond a table of 4 pages.
    PageGrowth<int> growth{.table = PageTable<int>(8), .page = std::make_unique<Page<int>>()};
    clips.adopt(4096, growth);
    EXPECT_EQ(clips.page_count(), 8U);
    EXPECT_TRUE(clips.has_page(4096));
    EXPECT_FALSE(clips.has_page(0));
    EXPECT_EQ(growth.page, nullptr);
    EXPECT_EQ(growth.table->size(), 4U);  // The replaced table, to be freed.

    // A page that exists already is not replaced: the offered one goes back.
    *clips.slot(4097) = std::make_unique<int>(9);
    PageGrowth<int> again{.page = std::make_unique<Page<int>>()};
    clips.adopt(4100, again);
    EXPECT_NE(again.page, nullptr);
    EXPECT_EQ(*clips.find(4097), 9);

    // An id beyond the table keeps its page in the growth.
    PageGrowth<int> beyond{.page = std::make_unique<Page<int>>()};
    clips.adopt(8 * 1024, beyond);
    EXPECT_NE(beyond.page, nullptr);
    EXPECT_EQ(clips.slot(8 * 1024), nullptr);
}

TEST(SongState, StartsWithTheTablesOfAFreshMirror) {
    const auto song = SongState::create();
    EXPECT_EQ(song->tracks.size(), 16U);
    EXPECT_EQ(song->master_chain.size(), 4U);
    EXPECT_EQ(song->clips.page_count(), 4U);
    EXPECT_EQ(song->lanes.page_count(), 1U);
    EXPECT_EQ(song->sources.size(), 16U);
    EXPECT_EQ(song->tempo, 120.0);
    EXPECT_EQ(song->launch_quantize, Quantize::Bar);

    const auto track = Track::create(TrackKind::Audio, 3);
    EXPECT_EQ(track->chain.size(), 4U);
    EXPECT_EQ(track->launch_slots.size(), 8U);
    EXPECT_EQ(track->stream_generation, 3U);
}

}  // namespace
}  // namespace norva
