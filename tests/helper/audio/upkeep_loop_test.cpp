#include "helper/audio/upkeep_loop.hpp"

#include <gtest/gtest.h>

#include "tests/helper/audio/fake_engine.hpp"

namespace norva {
namespace {

TEST(UpkeepLoop, KeepsTheEngineUpWhileTheSlotLivesAndLatchesItsRefusal) {
    auto state = std::make_shared<test::FakeEngineState>();
    auto slot = std::make_shared<EngineSlot>();
    const std::weak_ptr<EngineSlot> weak = slot;
    EXPECT_TRUE(output::upkeep_once(weak)) << "an empty slot is passed over";
    EXPECT_EQ(state->upkeeps, 0);

    slot->install(LiveEngine(test::make_fake_engine(state, 48000).control), 48000);
    state->upkeep_refusal = StreamError{CodecError::Truncated{16, 10}, 32};
    EXPECT_TRUE(output::upkeep_once(weak));
    EXPECT_TRUE(output::upkeep_once(weak));
    EXPECT_EQ(state->upkeeps, 2);
    // Truncated is the first error, so its code is -1.
    EXPECT_EQ(slot->take_refusal(), (StreamRefusal{.code = -1, .at = 32, .epoch = 1}));
    EXPECT_EQ(slot->take_refusal(), std::nullopt) << "the second refusal was only logged";

    slot.reset();
    EXPECT_FALSE(output::upkeep_once(weak)) << "the loop ends with the slot";
}

}  // namespace
}  // namespace norva
