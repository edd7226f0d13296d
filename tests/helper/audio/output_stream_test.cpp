// The render callback as the device calls it, through a stream opened on a test output.

#include "helper/audio/output_stream.hpp"

#include <gtest/gtest.h>

#include "tests/helper/audio/fake_audio_system.hpp"
#include "tests/helper/audio/fake_engine.hpp"

namespace norva {
namespace {

struct Opened {
    std::shared_ptr<test::FakeAudioSystem> audio = std::make_shared<test::FakeAudioSystem>();
    std::shared_ptr<test::FakeEngineState> engine = std::make_shared<test::FakeEngineState>();
    std::shared_ptr<OutputStatus> status = std::make_shared<OutputStatus>();
    OpenRequest request;
    OpenedOutput output;

    explicit Opened(std::uint16_t channels) {
        audio->set_device(platform::OutputFormat{channels, 48000});
        const OutputContext context{
            audio,
            [this](float rate) {
                return Result<EngineHalves, CodecError>(test::make_fake_engine(engine, rate));
            },
            std::make_shared<EngineSlot>(), status, [] {}};
        output = std::move(
            *output::open_stream(request, std::make_shared<std::atomic<bool>>(), context));
    }
};

TEST(RenderCallback, FillsTheFirstTwoChannelsAndSilencesTheRest) {
    Opened opened(6);
    EXPECT_EQ(opened.output.description, "Test output \u00b7 48000 Hz, 6 channels");
    std::vector<float> buffer(6 * 4800 + 5, 1.0F);
    ASSERT_TRUE(opened.audio->play(buffer, {.callback_ns = 5000, .playback_ns = 4000}));

    EXPECT_EQ(opened.engine->frames_rendered, 4800U) << "in chunks of at most 2048 frames";
    EXPECT_EQ(opened.status->buffer_frames, 4800U);
    EXPECT_EQ(opened.status->latency_us, 0U) << "a playback before the callback";
    bool sound = false;
    for (std::size_t frame = 0; frame < 4800; ++frame) {
        const float* samples = &buffer[frame * 6];
        ASSERT_EQ(samples[1], -samples[0]) << "right is the sine renderer's left, inverted";
        sound = sound || samples[0] != 0.0F;
        for (int channel = 2; channel < 6; ++channel) {
            ASSERT_EQ(samples[channel], 0.0F);
        }
    }
    EXPECT_TRUE(sound);
    for (std::size_t i = 6 * 4800; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], 0.0F) << "a partial frame at the end";
    }
}

TEST(RenderCallback, PlaysTheLeftChannelAloneOnAMonoDevice) {
    Opened opened(1);
    std::vector<float> buffer(3, 9.0F);
    ASSERT_TRUE(opened.audio->play(buffer));
    const double step = test::SineRenderer::FREQUENCY / 48000;
    for (std::size_t frame = 0; frame < 3; ++frame) {
        EXPECT_FLOAT_EQ(buffer[frame],
                        static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * step * frame)));
    }
}

TEST(RenderCallback, GivesTheRendererBackWhenTheStreamGoes) {
    Opened opened(2);
    opened.output.stream.reset();
    EXPECT_NE(opened.request.renderer_return->take(std::chrono::milliseconds(0)), nullptr);
}

}  // namespace
}  // namespace norva
