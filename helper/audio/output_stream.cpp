#include "helper/audio/output_stream.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/log.hpp"
#include "base/saturating.hpp"
#include "base/text.hpp"

namespace norva {
namespace {

constexpr std::uint32_t LOWEST_RATE = 8000;
constexpr std::uint32_t HIGHEST_RATE = 192000;

// The device callback's state. It owns the renderer, and gives it back when it goes.
class RenderState final : public platform::OutputCallback {
public:
    RenderState(std::unique_ptr<RenderSide> renderer, std::shared_ptr<RendererReturn> give_back,
                std::uint16_t channels, std::shared_ptr<OutputStatus> status,
                std::shared_ptr<std::atomic<bool>> stream_failed)
        : renderer_(std::move(renderer)),
          give_back_(std::move(give_back)),
          channels_(std::max<std::size_t>(channels, 1)),
          status_(std::move(status)),
          stream_failed_(std::move(stream_failed)),
          left_(MAX_RENDER_FRAMES),
          right_(MAX_RENDER_FRAMES) {}

    RenderState(const RenderState&) = delete;
    RenderState& operator=(const RenderState&) = delete;

    ~RenderState() override {
        if (renderer_) {
            give_back_->send(std::move(renderer_));
        }
    }

    void render(std::span<float> samples,
                const platform::StreamTimestamps& time) noexcept override {
        last_playback_ = std::max(last_playback_, time.playback_ns);
        if (!renderer_) {
            std::ranges::fill(samples, 0.0F);
            return;
        }
        const std::uint64_t latency_us =
            last_playback_ >= time.callback_ns ? (last_playback_ - time.callback_ns) / 1000 : 0;
        status_->latency_us = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(latency_us, std::numeric_limits<std::uint32_t>::max()));

        const std::size_t frames = samples.size() / channels_;
        status_->buffer_frames = static_cast<std::uint32_t>(frames);
        for (std::size_t done = 0; done < frames;) {
            const auto start = std::chrono::steady_clock::now();
            renderer_->apply_commands();
            const std::size_t chunk = std::min(frames - done, MAX_RENDER_FRAMES);
            const std::size_t rendered = std::min(
                renderer_->render(std::span(left_).first(chunk), std::span(right_).first(chunk)),
                chunk);
            const std::chrono::duration<float> elapsed = std::chrono::steady_clock::now() - start;
            const float seconds =
                std::isfinite(elapsed.count()) && elapsed.count() > 0 ? elapsed.count() : 0.0F;
            renderer_->add_render_time(seconds, static_cast<std::uint32_t>(rendered));

            write_frames(samples, done, rendered);
            done += std::max<std::size_t>(rendered, 1);
        }
        std::fill(samples.begin() + static_cast<std::ptrdiff_t>(frames * channels_), samples.end(),
                  0.0F);
        status_->voices = renderer_->sounding_voices();
    }

    void failed() noexcept override { *stream_failed_ = true; }

private:
    // A frame the renderer left out is silent.
    void write_frames(std::span<float> samples, std::size_t first,
                      std::size_t count) const noexcept {
        const std::size_t frames = std::max<std::size_t>(count, 1);
        for (std::size_t frame = 0; frame < frames && first + frame < samples.size() / channels_;
             ++frame) {
            float* out = &samples[(first + frame) * channels_];
            const float left = frame < count ? left_[frame] : 0.0F;
            const float right = frame < count ? right_[frame] : 0.0F;
            out[0] = left;
            if (channels_ >= 2) {
                out[1] = right;
                std::fill(out + 2, out + channels_, 0.0F);
            }
        }
    }

    std::unique_ptr<RenderSide> renderer_;
    std::shared_ptr<RendererReturn> give_back_;
    std::size_t channels_;
    std::shared_ptr<OutputStatus> status_;
    std::shared_ptr<std::atomic<bool>> stream_failed_;
    std::vector<float> left_;
    std::vector<float> right_;
    std::uint64_t last_playback_ = 0;
};

Result<void, CodecError> check_rate(std::uint32_t rate) {
    if (rate == 0) {
        return fail(CodecError::LimitExceeded{"sample rate of zero", 1, 0});
    }
    if (rate < LOWEST_RATE) {
        return fail(CodecError::LimitExceeded{"sample rate below the lowest (8 000 Hz)",
                                              LOWEST_RATE, rate});
    }
    if (rate > HIGHEST_RATE) {
        return fail(CodecError::LimitExceeded{"sample rate above the highest (192 000 Hz)",
                                              HIGHEST_RATE, rate});
    }
    return {};
}

// Keeps the engine, its id and its song for a stream at another rate.
Result<void, CodecError> move_parked_engine(EngineSlot& slot, std::uint32_t rate) {
    auto guard = slot.lock();
    LiveEngine* engine = guard.engine();
    if (engine == nullptr) {
        return fail(CodecError::NoSuchTarget{});
    }
    NORVA_TRY(check_rate(rate));
    if (static_cast<float>(rate) != engine->control().sample_rate()) {
        NORVA_TRY(engine->control().change_rate(rate));
    }
    // What the page sent while the engine had no output plays from the stream's first callback.
    engine->control().flush();
    guard.set_output_rate(static_cast<float>(rate));
    return {};
}

}  // namespace

void RendererReturn::send(std::unique_ptr<RenderSide> renderer) {
    {
        const std::scoped_lock lock(mutex_);
        renderer_ = std::move(renderer);
    }
    arrived_.notify_all();
}

std::unique_ptr<RenderSide> RendererReturn::take(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, patience, [&] { return renderer_ != nullptr; });
    return std::move(renderer_);
}

namespace output {

Result<OpenedOutput, std::string> open_stream(OpenRequest& request,
                                              std::shared_ptr<std::atomic<bool>> stream_failed,
                                              const OutputContext& context) {
    NORVA_TRY_ASSIGN(const platform::DefaultOutput device, context.audio->default_output());
    const platform::OutputFormat& format = device.format;
    if (format.sample_format != platform::SampleFormat::F32) {
        return fail(concat("the default output uses ", to_string(format.sample_format),
                           " samples; only f32 is supported for now"));
    }

    std::unique_ptr<RenderSide> renderer = std::move(request.parked);
    if (renderer) {
        if (auto moved = move_parked_engine(*context.slot, format.sample_rate); moved) {
            request.handed_over = true;
        } else {
            log_line(concat("the engine could not change to ", format.sample_rate, " Hz (",
                            to_string(moved.error()), "): a new one"));
            renderer.reset();
            context.slot->clear();
            context.status->clear();
            context.on_stream_error();
        }
    }
    if (!renderer) {
        auto made = context.make_engine(static_cast<float>(format.sample_rate));
        if (!made) {
            return fail(concat("cannot create the engine: ", to_string(made.error())));
        }
        context.status->set_engine_status(std::move(made->status));
        request.new_engine.emplace(std::move(made->control));
        renderer = std::move(made->renderer);
    }

    request.renderer_return = std::make_shared<RendererReturn>();
    auto state =
        std::make_unique<RenderState>(std::move(renderer), request.renderer_return, format.channels,
                                      context.status, std::move(stream_failed));
    if (format.channels == 0) {
        return fail(std::string("cannot open the audio output: channel count must be at least 1"));
    }
    if (format.sample_rate == 0) {
        return fail(std::string("cannot open the audio output: sample rate must be at least 1 Hz"));
    }
    NORVA_TRY_ASSIGN(auto stream, context.audio->open(format, std::move(state)));
    return OpenedOutput{
        .stream = std::move(stream),
        .description = concat(device.name.value_or("default output"), " \u00b7 ",
                              format.sample_rate, " Hz, ", format.channels, " channels"),
        .rate = static_cast<float>(format.sample_rate),
    };
}

}  // namespace output
}  // namespace norva
