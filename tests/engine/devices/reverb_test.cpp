// The reverb heard from outside: its decay time against the size, the mix, and a tail that ends
// in exact silence.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/engine/devices/device_render.hpp"
#include "tests/engine/devices/signal_measure.hpp"

namespace norva {
namespace {

enum Param : std::uint32_t { Size, Damping, Predelay, Mix, TimeChange };

std::unique_ptr<DeviceProcessor> reverb(
    std::initializer_list<std::pair<std::uint32_t, float>> values) {
    return test::make_device(DeviceKind::Reverb, values);
}

std::vector<float> impulse(std::size_t frames) {
    std::vector<float> signal(frames, 0.0F);
    signal[0] = 1.0F;
    return signal;
}

// Seconds for a 60 dB fall, from the slope of the backward-integrated energy between -5 and
// -25 dB.
double reverberation_time(const std::vector<float>& response, double sample_rate) {
    std::vector<double> remaining(response.size() + 1, 0.0);
    for (std::size_t n = response.size(); n-- > 0;) {
        remaining[n] = remaining[n + 1] + static_cast<double>(response[n]) * response[n];
    }
    const auto crossing = [&](double decibels) {
        for (std::size_t n = 0; n < response.size(); ++n) {
            if (10.0 * std::log10(remaining[n] / remaining[0]) <= decibels) {
                return static_cast<double>(n);
            }
        }
        return static_cast<double>(response.size());
    };
    return 3.0 * (crossing(-25.0) - crossing(-5.0)) / sample_rate;
}

TEST(Reverb, DecayTimeFollowsTheSize) {
    struct Case {
        float size;
        double seconds;
    };
    for (const Case& c : {Case{0.0F, 0.3}, Case{0.5F, 1.5}, Case{1.0F, 7.5}}) {
        auto device = reverb({{Size, c.size}, {Damping, 0.0F}, {Mix, 1.0F}, {Predelay, 0.0F}});
        const auto frames = static_cast<std::size_t>(48000.0 * (1.2 * c.seconds + 0.2));
        const test::Rendered heard =
            test::render(*device, impulse(frames), {}, {}, {.block_frames = 2048});
        EXPECT_NEAR(reverberation_time(heard.left, 48000.0), c.seconds, 0.05 * c.seconds) << c.size;
        EXPECT_NEAR(reverberation_time(heard.right, 48000.0), c.seconds, 0.05 * c.seconds)
            << c.size;
    }
}

TEST(Reverb, MixGoesFromTheDryInputToTheTankAlone) {
    std::vector<float> input(9600);
    for (std::size_t n = 0; n < input.size(); ++n) {
        input[n] = static_cast<float>(std::sin(0.05 * static_cast<double>(n)));
    }
    auto dry = reverb({{Mix, 0.0F}});
    EXPECT_EQ(test::render(*dry, input, {}, {}).left, input);

    // The shortest comb is 1116 samples at 44.1 kHz, so the tank is silent before that.
    auto wet = reverb({{Mix, 1.0F}, {Predelay, 0.0F}});
    const test::Rendered heard = test::render(*wet, input, {}, {});
    EXPECT_EQ(test::peak(heard.left, 0, 1214), 0.0);
    EXPECT_GT(test::peak(heard.left, 1215, 9600), 0.01);
}

TEST(Reverb, PredelayHoldsTheTailBack) {
    const auto first_sound = [](float predelay) {
        auto device = reverb({{Mix, 1.0F}, {Predelay, predelay}});
        const test::Rendered heard = test::render(*device, impulse(24000), {}, {});
        std::size_t n = 0;
        while (n < heard.left.size() && heard.left[n] == 0.0F) {
            ++n;
        }
        return n;
    };
    // 0.0625 s is a whole 3000 samples.
    EXPECT_EQ(first_sound(0.0625F), first_sound(0.0F) + 3000);
}

TEST(Reverb, TailEndsInExactSilence) {
    auto device = reverb({{Size, 0.0F}, {Damping, 1.0F}});
    const test::Rendered heard =
        test::render(*device, impulse(48000 * 4), {}, {}, {.block_frames = 2048});
    EXPECT_EQ(test::peak(heard.left, 48000 * 3, 48000 * 4), 0.0);
    EXPECT_EQ(test::peak(heard.right, 48000 * 3, 48000 * 4), 0.0);
}

}  // namespace
}  // namespace norva
