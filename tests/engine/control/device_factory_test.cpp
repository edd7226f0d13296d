// Latency compensation built with a device: delay lines that hold its largest latency.
#include "engine/control/device_factory.hpp"

#include <gtest/gtest.h>

namespace norva {
namespace {

class LatentDevice final : public DeviceProcessor {
public:
    explicit LatentDevice(std::uint32_t latency) : latency_(latency) {}
    const DeviceDescriptor& descriptor() const noexcept override { return descriptor_; }
    void process(const BlockContext&, std::span<const DeviceEvent>, DeviceIo) noexcept override {}
    void set_param(std::uint32_t, float) noexcept override {}
    void reset() noexcept override {}
    std::uint32_t max_latency() const noexcept override { return latency_; }

private:
    DeviceDescriptor descriptor_{};
    std::uint32_t latency_;
};

TEST(DeviceFactory, CompensationHoldsTheLatencyUpToItsLimit) {
    struct Case {
        std::uint32_t latency;
        std::size_t line;
        std::uint32_t reported;
    };
    for (const Case c :
         {Case{300, 512, 300}, Case{20'000, 16'384, 16'383}, Case{16'383, 16'384, 16'383}}) {
        ChainSlot slot;
        slot.processor = std::make_unique<LatentDevice>(c.latency);
        slot.compensation = device::compensation_for(c.latency);
        ASSERT_NE(slot.compensation, nullptr);
        EXPECT_EQ(slot.compensation->first.mask() + 1, c.line) << c.latency;
        EXPECT_EQ(slot.compensation->second.mask() + 1, c.line);
        EXPECT_EQ(slot.max_latency(), c.reported);
        EXPECT_EQ(slot.compensation->events.clock, std::uint64_t{1} << 40);
        EXPECT_TRUE(slot.compensation->events.entries[1023].cancelled);
    }
    EXPECT_EQ(device::compensation_for(0), nullptr);
}

TEST(DeviceFactory, UnknownKindsAreRefusedWithTheirNumber) {
    for (const std::uint32_t kind : {0U, 19U}) {
        auto made = device::instantiate(AudioConfig{}, 0, kind, 5123, 131'072, {});
        ASSERT_FALSE(made);
        EXPECT_EQ(to_string(made.error()),
                  "UnknownDevice(DeviceKind(" + std::to_string(kind) + "))");
    }
}

}  // namespace
}  // namespace norva
