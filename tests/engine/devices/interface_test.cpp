// The rules that every device shares: how a block is split at its events, how a parameter value is
// taken, and how a failed allocation ends construction.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/devices/block_split.hpp"
#include "engine/devices/construct.hpp"
#include "engine/devices/descriptor.hpp"

namespace norva {
namespace {

// What a device would see: "r first-end" for a run of frames, "e id" for an event.
std::vector<std::string> walk(std::uint32_t frames, std::vector<DeviceEvent> events) {
    std::vector<std::string> seen;
    split_at_events(
        frames, events,
        [&](std::uint32_t first, std::uint32_t end) {
            seen.push_back("r " + std::to_string(first) + "-" + std::to_string(end));
        },
        [&](const DeviceEvent& event) { seen.push_back("e " + std::to_string(event.id)); });
    return seen;
}

TEST(BlockSplit, EventsActAtTheirFramesInListOrder) {
    using Walk = std::vector<std::string>;
    const auto at = [](std::uint32_t frame, std::uint32_t id) {
        return DeviceEvent::param_change(frame, id, 0.0F);
    };
    EXPECT_EQ(walk(10, {}), (Walk{"r 0-10"}));
    EXPECT_EQ(walk(10, {at(5, 1), at(5, 2)}), (Walk{"r 0-5", "e 1", "e 2", "r 5-10"}));
    // Beyond the block: at its last frame.
    EXPECT_EQ(walk(10, {at(3, 1), at(500, 2)}), (Walk{"r 0-3", "e 1", "r 3-9", "e 2", "r 9-10"}));
    EXPECT_EQ(walk(10, {at(0, 1)}), (Walk{"e 1", "r 0-10"}));
    // A block of no frames still applies its events.
    EXPECT_EQ(walk(0, {at(0, 1), at(7, 2)}), (Walk{"e 1", "e 2"}));
}

TEST(ParamDescriptor, ValuesAreClampedAndSnappedFromTheMinimum) {
    constexpr ParamDescriptor choice{.id = 0, .key = "mode", .min = 0, .max = 3, .step = 1};
    constexpr ParamDescriptor grid{.id = 1, .key = "strum", .min = 0.5, .max = 1.0, .step = 0.3};
    constexpr ParamDescriptor free{.id = 2, .key = "level", .min = -1, .max = 1};
    struct Case {
        const ParamDescriptor& param;
        float value;
        std::optional<float> stored;
    };
    for (const Case& c : {
             Case{choice, 2.6F, 3.0F},
             Case{choice, 2.5F, 3.0F},  // half away from zero
             Case{choice, 1.4F, 1.0F},
             Case{choice, -7.0F, 0.0F},
             Case{choice, 1e30F, 3.0F},
             Case{grid, 0.7F, 0.8F},
             Case{grid, 0.99F, 1.0F},  // the next step, 1.1, is beyond the maximum
             Case{free, 0.123F, 0.123F},
             Case{free, NAN, std::nullopt},
             Case{free, INFINITY, std::nullopt},
             Case{free, -INFINITY, std::nullopt},
         }) {
        EXPECT_EQ(c.param.conform(c.value), c.stored) << c.param.key << " " << c.value;
    }
}

TEST(ParamDescriptor, FlagsCarryTheUnitAndTheTravel) {
    constexpr ParamDescriptor hertz{.unit = ParamUnit::Hertz, .logarithmic = true};
    constexpr ParamDescriptor degrees{.unit = ParamUnit::Degrees};
    EXPECT_EQ(hertz.flags(), 0x103U);
    EXPECT_EQ(degrees.flags(), 8U);
}

struct Unbuildable final : DeviceProcessor {
    // More than any vector may hold, so that it fails before it asks the system.
    static constexpr std::size_t SAMPLES = std::numeric_limits<std::size_t>::max() / 2;
    explicit Unbuildable(const AudioConfig&) : buffer(device::zeroed_buffer<float>(SAMPLES)) {}
    const DeviceDescriptor& descriptor() const noexcept override {
        static const DeviceDescriptor none{};
        return none;
    }
    void process(const BlockContext&, std::span<const DeviceEvent>, DeviceIo) noexcept override {}
    void set_param(std::uint32_t, float) noexcept override {}
    void reset() noexcept override {}
    std::vector<float> buffer;
};

TEST(DeviceConstruction, FailedAllocationIsOutOfMemoryWithItsSize) {
    const auto made = device::construct<Unbuildable>(AudioConfig{});
    ASSERT_FALSE(made);
    ASSERT_TRUE(made.error().is<CodecError::OutOfMemory>());
    // The size does not fit in 64 bits, so it stops at their largest value.
    EXPECT_EQ(std::get<CodecError::OutOfMemory>(made.error().reason()).bytes,
              std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace norva
