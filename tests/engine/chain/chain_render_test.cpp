// The chain render as a device sees it: its notes and parameter changes merged in frame order,
// only the first instrument sounding, and a bypass that crossfades.

#include "engine/chain/chain_render.hpp"

#include <gtest/gtest.h>

#include "tests/engine/render/track_harness.hpp"

namespace norva {
namespace {

struct ChainFixture {
    ChainFixture() : workspace(256) { chain.resize(4); }

    void render(std::span<const DeviceEvent> notes, std::span<const ParamEvent> params,
                std::size_t frames = 64) {
        left.assign(frames, 0.0F);
        right.assign(frames, 0.0F);
        const BlockContext context{.frames = static_cast<std::uint32_t>(frames)};
        render_chain(chain, tails, {notes, params, context, {}, 16}, workspace, left, right);
    }

    Chain chain;
    TailList tails;
    ChainWorkspace workspace;
    std::vector<float> left;
    std::vector<float> right;
};

TEST(ChainRender, ParameterChangesMergeBeforeNotesOfTheirFrame) {
    ChainFixture fixture;
    auto device = std::make_unique<test::ClickInstrument>();
    test::ClickInstrument& instrument = *device;
    instrument.record = true;
    fixture.chain[0] = test::slot_of(std::move(device));
    const std::vector<DeviceEvent> notes{DeviceEvent::note_on(5, 1, 60, 1.0F),
                                         DeviceEvent::note_on(10, 2, 62, 1.0F)};
    const std::vector<ParamEvent> params{{0, 10, 7, 0.5F}, {1, 3, 9, 0.25F}};
    fixture.render(notes, params);
    ASSERT_EQ(instrument.heard.size(), 3u);
    EXPECT_EQ(instrument.heard[0], notes[0]);
    EXPECT_EQ(instrument.heard[1], DeviceEvent::param_change(10, 7, 0.5F));
    EXPECT_EQ(instrument.heard[2], notes[1]);
}

TEST(ChainRender, OnlyTheFirstInstrumentSoundsUntilItIsBypassed) {
    ChainFixture fixture;
    auto first = std::make_unique<test::ClickInstrument>();
    auto second = std::make_unique<test::ClickInstrument>();
    test::ClickInstrument& later = *second;
    fixture.chain[0] = test::slot_of(std::move(first));
    fixture.chain[1] = test::slot_of(std::move(second));
    const std::vector<DeviceEvent> notes{DeviceEvent::note_on(0, 1, 60, 1.0F)};
    fixture.render(notes, {});
    EXPECT_EQ(fixture.left[0], 1.0F);
    EXPECT_EQ(later.sounding, 0u);

    // Bypassed, the first fades to its dry input over the ramp and the second takes over.
    fixture.chain[0]->enabled = false;
    fixture.render(notes, {}, 16);
    EXPECT_EQ(later.sounding, 0u);
    fixture.render(notes, {});
    EXPECT_EQ(later.sounding, 1u);
    EXPECT_EQ(fixture.left[0], 1.0F);
}

}  // namespace
}  // namespace norva
