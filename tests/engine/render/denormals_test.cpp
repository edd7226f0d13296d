// Values below the smallest normal float while the engine renders: a parameter sent as 1e-40
// costs what a normal one costs, and the thread's own mode is left as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "engine/control/device_factory.hpp"
#include "tests/engine/render/renderer_rig.hpp"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace norva {
namespace {

using namespace render_test;

constexpr std::uint32_t ECHO = 3;
constexpr std::uint32_t COMPRESSOR = 5;
constexpr std::uint32_t ECHO_FEEDBACK = 3;
constexpr std::uint32_t ECHO_MIX = 4;
constexpr std::uint32_t COMPRESSOR_MIX = 11;

void insert(Rig& rig, std::uint32_t kind, SlotIndex at) {
    auto made = device::instantiate(AudioConfig{.max_block_frames = 2048, .sample_rate = 48000}, 0,
                                    kind, device::BLOCK_EVENT_CAPACITY, device::EVENT_BUDGET, {});
    ASSERT_TRUE(made);
    rig.send(rt::InsertDevice{0, std::move(made->slot), std::nullopt, at});
}

// A track of four echoes and four compressors whose feedback and mix are set to `value`, its
// note held, so that the effects' cost outweighs the rest of the render.
std::unique_ptr<Rig> effects_at(float value) {
    auto rig = std::make_unique<Rig>();
    rig->add_instrument_track(0);
    constexpr SlotIndex PAIRS = 4;
    for (SlotIndex pair = 0; pair < PAIRS; ++pair) {
        const auto echo = static_cast<SlotIndex>(1 + 2 * pair);
        const auto compressor = static_cast<SlotIndex>(echo + 1);
        insert(*rig, ECHO, echo);
        insert(*rig, COMPRESSOR, compressor);
        rig->send(rt::SetDeviceParam{echo, 0, ECHO_FEEDBACK, value});
        rig->send(rt::SetDeviceParam{echo, 0, ECHO_MIX, value});
        rig->send(rt::SetDeviceParam{compressor, 0, COMPRESSOR_MIX, value});
    }
    rig->play(note_on(0));
    for (int block = 0; block < 100; ++block) {  // The smoothed values settle.
        rig->cycle(256);
    }
    return rig;
}

double seconds_of(Rig& rig) {
    const auto start = std::chrono::steady_clock::now();
    for (int block = 0; block < 200; ++block) {
        rig.cycle(256);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Denormals, ASubnormalParameterCostsWhatANormalOneCosts) {
    const float subnormal = 1e-40F;
    ASSERT_LT(subnormal, std::numeric_limits<float>::min());
    ASSERT_GT(subnormal, 0.0F);
    const auto normal = effects_at(0.5F);
    const auto tiny = effects_at(subnormal);
    // The least of runs taken in turn, so that a busy machine slows both alike.
    double normal_seconds = std::numeric_limits<double>::infinity();
    double tiny_seconds = std::numeric_limits<double>::infinity();
    for (int run = 0; run < 9; ++run) {
        normal_seconds = std::min(normal_seconds, seconds_of(*normal));
        tiny_seconds = std::min(tiny_seconds, seconds_of(*tiny));
    }
    RecordProperty("ratio", std::to_string(tiny_seconds / normal_seconds));
    EXPECT_LT(tiny_seconds / normal_seconds, 1.3)
        << tiny_seconds << " s against " << normal_seconds << " s";
}

#if defined(__SSE2__)
// Records the floating-point mode that the device renders under.
class ModeProbe final : public DeviceProcessor {
public:
    const DeviceDescriptor& descriptor() const noexcept override { return descriptor_; }
    void process(const BlockContext&, std::span<const DeviceEvent>, DeviceIo) noexcept override {
        mode_ = _mm_getcsr();
    }
    void set_param(std::uint32_t, float) noexcept override {}
    void reset() noexcept override {}

    unsigned mode_ = 0;

private:
    DeviceDescriptor descriptor_{.kind = 901, .role = DeviceRole::Effect};
};

TEST(Denormals, DevicesRenderWithThemFlushedAndTheCallersModeComesBack) {
    Rig rig;
    rig.add_instrument_track(0);
    auto slot = std::make_unique<ChainSlot>();
    auto probe = std::make_unique<ModeProbe>();
    ModeProbe* raw = probe.get();
    slot->processor = std::move(probe);
    rig.send(rt::InsertDevice{0, std::move(slot), std::nullopt, 1});
    rig.play(note_on(0));
    const unsigned caller = _mm_getcsr();
    rig.cycle(256);
    EXPECT_EQ(_mm_getcsr(), caller);
    EXPECT_EQ(raw->mode_ & 0x8040U, 0x8040U);  // flush to zero, denormals are zero
}
#endif

}  // namespace
}  // namespace norva
