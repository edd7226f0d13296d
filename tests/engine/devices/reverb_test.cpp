// The reverb heard from outside: its decay time against the size, the mix, a tail that ends in
// exact silence, and its lines run a block at a time against a model that steps every line one
// sample at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "engine/devices/dsp/delay_line.hpp"
#include "engine/devices/dsp/delay_time.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"
#include "engine/devices/dsp/wide_lanes.hpp"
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

// The reverb one sample at a time, every line stepped in turn, at 48 kHz from its defaults.
class SampleBySampleReverb {
public:
    void set(std::uint32_t id, float value) {
        switch (id) {
            case Size:
                size_.set_target(value);
                break;
            case Damping:
                damping_.set_target(value);
                break;
            case Mix:
                mix_.set_target(value);
                break;
            case Predelay:
                predelay_.set_target(std::min(std::max(value * RATE, 0.0F), 9600.0F));
                break;
            default:
                predelay_.set_mode(DelayTimeControl::mode_of_choice(value));
                break;
        }
    }

    std::pair<float, float> tick(float left, float right) {
        const float size = size_.next();
        if (size_check_++ % 16 == 0 && size != tank_size_) {
            set_size(size);
        }
        const float damping = std::clamp(damping_.next(), 0.0F, 1.0F);
        if (damping != damping_for_) {
            damping_for_ = damping;
            const float amount = 0.9F * damping;
            g_ = amount == 0.0F ? 0.0F : std::min(std::pow(amount, 48000.0F / RATE), 0.999F);
        }
        const float mix = std::clamp(mix_.next(), 0.0F, 1.0F);
        const DelayRead at = predelay_.step();
        const float l = dsp::clean_input(left);
        const float r = dsp::clean_input(right);
        const float mono = (l + r) * 0.5F;
        dc_ = dsp::flush(dc_ * (1.0F - 16.0F * std::numbers::pi_v<float> / RATE) + (mono - last_));
        last_ = mono;
        predelay_line_.write(dc_);
        float v = read(at.to);
        if (at.crossfade) {
            v = (1.0F - at.weight) * read(at.from) + at.weight * v;
        }
        const float wet_left = tanks_[0].tick(v, g_);
        const float wet_right = tanks_[1].tick(v, g_);
        return {dsp::flush_output(wet_left * mix + l * (1.0F - mix)),
                dsp::flush_output(wet_right * mix + r * (1.0F - mix))};
    }

private:
    static constexpr float RATE = 48000.0F;

    struct Tank {
        explicit Tank(double spread) {
            constexpr std::array<double, 8> COMBS{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
            constexpr std::array<double, 4> ALLPASSES{556, 441, 341, 225};
            for (const double tuning : COMBS) {
                combs.emplace_back(
                    static_cast<std::size_t>(std::round((tuning + spread) * RATE / 44100.0)));
            }
            for (const double tuning : ALLPASSES) {
                allpasses.emplace_back(
                    static_cast<std::size_t>(std::round((tuning + spread) * RATE / 44100.0)));
            }
        }

        float tick(float v, float g) {
            float sum = 0.0F;
            for (std::size_t c = 0; c < combs.size(); ++c) {
                const float d = combs[c].oldest();
                low_pass[c] = dsp::flush(d + g * (low_pass[c] - d));
                combs[c].write(dsp::flush(low_pass[c] * feedback[c] + v * input_gain[c]));
                sum += d;
            }
            float u = sum * 0.3535534F;
            for (dsp::DelayLine& allpass : allpasses) {
                const float y = allpass.oldest();
                allpass.write(dsp::flush(u + 0.5F * y));
                u = 0.75F * y - 0.5F * u;
            }
            return dsp::flush(u);
        }

        std::vector<dsp::DelayLine> combs;
        std::vector<dsp::DelayLine> allpasses;
        std::array<float, 8> low_pass{};
        std::array<float, 8> feedback{};
        std::array<float, 8> input_gain{};
    };

    void set_size(float size) {
        tank_size_ = size;
        const double decay =
            0.3 * std::exp2(std::clamp(static_cast<double>(size), 0.0, 1.0) * std::log2(25.0));
        for (Tank& tank : tanks_) {
            for (std::size_t c = 0; c < tank.combs.size(); ++c) {
                const double n = static_cast<double>(tank.combs[c].length());
                const double f = std::min(std::exp2(n / RATE * std::log2(0.001) / decay), 0.999);
                tank.feedback[c] = static_cast<float>(f);
                tank.input_gain[c] = static_cast<float>(std::sqrt(std::max(1.0 - f * f, 0.0)));
            }
        }
    }

    float read(double delay) const {
        const double a = std::min(std::max(delay, 0.0), 9600.0);
        const auto k = static_cast<std::size_t>(std::floor(a));
        const float s0 = predelay_line_.ago(k + 1);
        const float s1 = predelay_line_.ago(k + 2);
        return s0 + (s1 - s0) * static_cast<float>(a - std::floor(a));
    }

    ParamSmoother size_{0.5F, 2400};
    ParamSmoother damping_{0.5F, 2400};
    ParamSmoother mix_{0.25F, 960};
    DelayTimeControl predelay_{{.slew = true, .approach = 0.25, .fade_length = 2400}, 480.0, 480.0};
    dsp::DelayLine predelay_line_{9604};
    std::array<Tank, 2> tanks_{Tank(0.0), Tank(23.0)};
    float tank_size_ = 0.0F;
    std::uint32_t size_check_ = 0;
    float damping_for_ = -1.0F;
    float g_ = 0.0F;
    float dc_ = 0.0F;
    float last_ = 0.0F;
};

// Every setting moves while noise plays, then the tail rings out; blocks of every length must give
// the model's samples exactly, since each line does the same arithmetic in the same order.
TEST(Reverb, BlocksOfLinesSoundAsLinesSteppedOneSampleAtATime) {
    constexpr std::size_t FRAMES = 48000;
    std::vector<float> left(FRAMES, 0.0F);
    std::vector<float> right(FRAMES, 0.0F);
    std::uint32_t seed = 1;
    for (std::size_t n = 0; n < 30000; ++n) {
        seed = seed * 1664525U + 1013904223U;
        left[n] = static_cast<float>(seed >> 8) / 16777216.0F - 0.5F;
        right[n] = n % 100 < 50 ? 0.25F : -0.25F;
    }
    const std::vector<DeviceEvent> song{DeviceEvent::param_change(1000, Size, 0.9F),
                                        DeviceEvent::param_change(1000, Mix, 0.6F),
                                        DeviceEvent::param_change(4000, Damping, 0.0F),
                                        DeviceEvent::param_change(6000, Predelay, 0.05F),
                                        DeviceEvent::param_change(12000, TimeChange, 1),
                                        DeviceEvent::param_change(12001, Predelay, 0.0F),
                                        DeviceEvent::param_change(13000, Predelay, 0.1F),
                                        DeviceEvent::param_change(20000, TimeChange, 2),
                                        DeviceEvent::param_change(20005, Predelay, 0.2F),
                                        DeviceEvent::param_change(25000, Size, 0.1F),
                                        DeviceEvent::param_change(25000, Damping, 1.0F),
                                        DeviceEvent::param_change(33000, Mix, 1.0F)};

    SampleBySampleReverb model;
    std::vector<float> want_left(FRAMES);
    std::vector<float> want_right(FRAMES);
    std::size_t next = 0;
    for (std::size_t n = 0; n < FRAMES; ++n) {
        for (; next < song.size() && song[next].frame == n; ++next) {
            model.set(song[next].id, song[next].value);
        }
        std::tie(want_left[n], want_right[n]) = model.tick(left[n], right[n]);
    }

    for (const std::size_t block : {1U, 5U, 128U, 300U, 2048U}) {
        auto device = reverb({});
        const test::Rendered heard =
            test::render(*device, left, right, song, {.block_frames = block});
        EXPECT_EQ(heard.left, want_left) << block;
        EXPECT_EQ(heard.right, want_right) << block;
    }
}

// A pre-delay that falls between two samples reads both, the same once the line is full as while it
// fills.
TEST(Reverb, APredelayBetweenSamplesSoundsAsTheModel) {
    constexpr std::size_t FRAMES = 20000;
    std::vector<float> left(FRAMES, 0.0F);
    std::uint32_t seed = 3;
    for (float& sample : left) {
        seed = seed * 1664525U + 1013904223U;
        sample = static_cast<float>(seed >> 8) / 16777216.0F - 0.5F;
    }
    const std::vector<float> right = left;
    const std::vector<DeviceEvent> song{DeviceEvent::param_change(0, Mix, 1.0F),
                                        DeviceEvent::param_change(0, Predelay, 0.0123F),
                                        DeviceEvent::param_change(15000, Predelay, 0.19F)};
    SampleBySampleReverb model;
    std::vector<float> want_left(FRAMES);
    std::vector<float> want_right(FRAMES);
    std::size_t next = 0;
    for (std::size_t n = 0; n < FRAMES; ++n) {
        for (; next < song.size() && song[next].frame == n; ++next) {
            model.set(song[next].id, song[next].value);
        }
        std::tie(want_left[n], want_right[n]) = model.tick(left[n], right[n]);
    }
    for (const std::size_t block : {1U, 128U, 2048U}) {
        auto device = reverb({});
        const test::Rendered heard =
            test::render(*device, left, right, song, {.block_frames = block});
        EXPECT_EQ(heard.left, want_left) << block;
        EXPECT_EQ(heard.right, want_right) << block;
    }
}

// The passes eight lanes wide, where the processor has them, and four lanes wide give the same
// samples, so the model's test above holds for both.
TEST(Reverb, FourLanesSoundAsEight) {
    constexpr std::size_t FRAMES = 24000;
    std::vector<float> left(FRAMES, 0.0F);
    std::vector<float> right(FRAMES, 0.0F);
    std::uint32_t seed = 7;
    for (std::size_t n = 0; n < 16000; ++n) {
        seed = seed * 1664525U + 1013904223U;
        left[n] = static_cast<float>(seed >> 8) / 16777216.0F - 0.5F;
        right[n] = n % 70 < 35 ? 1e-21F : -0.5F;
    }
    const std::vector<DeviceEvent> song{DeviceEvent::param_change(700, Size, 1.0F),
                                        DeviceEvent::param_change(700, Mix, 0.8F),
                                        DeviceEvent::param_change(3000, Damping, 0.9F),
                                        DeviceEvent::param_change(5000, Predelay, 0.003F),
                                        DeviceEvent::param_change(9000, TimeChange, 2),
                                        DeviceEvent::param_change(9001, Predelay, 0.0F)};
    const auto heard = [&](bool wide, std::size_t block) {
        auto device = test::make_device(DeviceKind::Reverb, {},
                                        wide ? dsp::widest_lanes() : dsp::LaneWidth::Four);
        return test::render(*device, left, right, song, {.block_frames = block});
    };
    for (const std::size_t block : {3U, 128U, 1000U}) {
        const test::Rendered four = heard(false, block);
        const test::Rendered eight = heard(true, block);
        EXPECT_EQ(four.left, eight.left) << block;
        EXPECT_EQ(four.right, eight.right) << block;
        EXPECT_GT(test::peak(four.left, 0, FRAMES), 0.1) << block;
    }
}

// Reverbs worked in turn on one thread tell each other where their next blocks lie, so that each
// can ask for the next one's lines early: that must never reach the sound. Each of several reverbs
// worked block by block among the others, while one of them is destroyed and a new one takes its
// turn, gives what it gives alone.
TEST(Reverb, ReverbsWorkedInTurnSoundAsEachAlone) {
    constexpr std::size_t BLOCK = 128;
    constexpr std::size_t BLOCKS = 300;
    constexpr std::size_t SWAP_BLOCK = 120;
    std::vector<float> input(BLOCK * BLOCKS, 0.0F);
    std::uint32_t seed = 11;
    for (std::size_t n = 0; n < 20000; ++n) {
        seed = seed * 1664525U + 1013904223U;
        input[n] = static_cast<float>(seed >> 8) / 16777216.0F - 0.5F;
    }
    const auto make = [](std::size_t i) {
        return reverb({{Mix, 1.0F},
                       {Size, 0.2F + 0.2F * static_cast<float>(i)},
                       {Predelay, 0.01F * static_cast<float>(i)}});
    };
    constexpr std::size_t COUNT = 4;
    std::vector<test::Rendered> alone;
    for (std::size_t i = 0; i < COUNT; ++i) {
        alone.push_back(test::render(*make(i), input, input, {}, {.block_frames = BLOCK}));
    }

    std::vector<std::unique_ptr<DeviceProcessor>> devices;
    std::vector<std::vector<float>> left(COUNT, input);
    std::vector<std::vector<float>> right(COUNT, input);
    std::vector<std::size_t> begun(COUNT, 0);
    for (std::size_t i = 0; i < COUNT; ++i) {
        devices.push_back(make(i));
    }
    BlockContext context;
    context.frames = BLOCK;
    for (std::size_t b = 0; b < BLOCKS; ++b) {
        if (b == SWAP_BLOCK) {
            // The second reverb goes, and a new one, built as the third was, starts at the input's
            // start in its place: the reverbs around it now meet another at that turn.
            devices[1] = make(2);
            begun[1] = b;
            left[1] = input;
            right[1] = input;
        }
        for (std::size_t i = 0; i < COUNT; ++i) {
            const std::size_t at = (b - begun[i]) * BLOCK;
            devices[i]->process(context, {},
                                DeviceIo{.left = std::span(left[i]).subspan(at, BLOCK),
                                         .right = std::span(right[i]).subspan(at, BLOCK)});
        }
    }
    const auto first = [](const std::vector<float>& samples, std::size_t frames) {
        return std::vector<float>(samples.begin(), samples.begin() + frames);
    };
    for (std::size_t i = 0; i < COUNT; ++i) {
        const std::size_t frames = (BLOCKS - begun[i]) * BLOCK;
        const test::Rendered& want = alone[i == 1 ? 2 : i];
        EXPECT_EQ(first(left[i], frames), first(want.left, frames)) << i;
        EXPECT_EQ(first(right[i], frames), first(want.right, frames)) << i;
        EXPECT_GT(test::peak(left[i], 0, frames), 0.01) << i;
    }
}

}  // namespace
}  // namespace norva
