// The echo: a delay line per channel, fed back into itself and mixed with the dry sound. Its time
// is seconds or a note value of the tempo, and a new time glides, crossfades or jumps. Built on the
// control side, run on the audio thread.
#include "engine/devices/echo.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "engine/devices/block_split.hpp"
#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/dsp/delay_line.hpp"
#include "engine/devices/dsp/delay_time.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"

namespace norva::echo {
namespace {

enum Param : std::uint32_t { Mode, Time, Division, Feedback, Mix, TimeChange, PARAM_COUNT };

constexpr std::array<std::string_view, 2> MODES{"free", "synced"};
constexpr std::array<std::string_view, 10> DIVISIONS{
    "thirty_second", "sixteenth", "eighth_triplet", "eighth", "quarter_triplet",
    "eighth_dotted", "quarter",   "quarter_dotted", "half",   "whole"};
// The length of each division, in quarter notes.
constexpr std::array<double, 10> DIVISION_QUARTERS{0.125, 0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0,
                                                   0.75,  1.0,  1.5,       2.0, 4.0};
constexpr std::array<std::string_view, 3> TIME_CHANGES{"glide", "fade", "jump"};

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Mode, "mode").choices(MODES).initial(1)
        .doc("How the delay time is set: free (the time setting, in seconds) or synced (the "
             "division setting, a note value of the project tempo). A switch takes effect as "
             "time_change says."),
    param(Time, "time").range(0.001, 4).initial(0.3).seconds().logarithmic()
        .doc("In free mode, the time between the sound and its echo, from 1 millisecond to 4 "
             "seconds."),
    param(Division, "division").choices(DIVISIONS).initial(5)
        .doc("In synced mode, the time between the sound and its echo as a note value of the "
             "project tempo, from a thirty-second note to a whole note, with triplet and dotted "
             "values. Times beyond 4 seconds are shortened to 4 seconds."),
    param(Feedback, "feedback").range(0, 0.95).initial(0.4).smoothing(0.02)
        .doc("Share of the echo fed back into the delay, from 0 (a single repeat) to 0.95 (a long "
             "trail of repeats)."),
    param(Mix, "mix").range(0, 1).initial(0.3).smoothing(0.02)
        .doc("Balance between the dry sound (0) and the echoes (1)."),
    param(TimeChange, "time_change").choices(TIME_CHANGES)
        .doc("What a new delay time does while the echo rings. Glide: slides like a tape, pitch of "
             "repeats bends up to 25%. Fade: 50 ms crossfade, pitch kept, later changes wait. "
             "Jump: at once (tempo: next block), may click."),
};
// clang-format on

constexpr double LONGEST_SECONDS = 4.0;
// A gliding time moves by at most this many samples a sample.
constexpr double GLIDE_STEP = 0.25;
// A glide over the whole line takes 16 s at that step, and under 0.3 s to land on its target: the
// last 12.5 ms close in with a time constant of 50 ms and the last 0.1 ms at 0.002 samples a
// sample.
constexpr double LONGEST_GLIDE_SECONDS = LONGEST_SECONDS / GLIDE_STEP + 0.3;

class Echo final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Echo(const AudioConfig& config)
        : rate_(config.device_rate()),
          longest_(std::ceil(static_cast<double>(config.buffer_rate()) * LONGEST_SECONDS)),
          left_(static_cast<std::size_t>(longest_) + 4),
          right_(static_cast<std::size_t>(longest_) + 4),
          values_(defaults<PARAM_COUNT>()),
          feedback_(smoother(Feedback, rate_)),
          mix_(smoother(Mix, rate_)),
          time_(
              DelayTimeControl::Shape{.slew = false,
                                      .approach = 1.0 / (0.05 * rate_),
                                      .min_step = 0.002,
                                      .max_step = GLIDE_STEP,
                                      .fade_length = std::max<std::uint32_t>(
                                          static_cast<std::uint32_t>(std::round(0.05 * rate_)), 1)},
              1.0, std::min(std::max(1.0, 0.375 * rate_), longest_)) {}

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        tempo_ = context.tempo;
        retarget();
        if (first_block_) {
            time_.settle();
            first_block_ = false;
        }
        split_at_param_changes(
            block_frames(context, io), events, *this,
            [&](std::uint32_t first, std::uint32_t end) { render(io, first, end); });
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        const std::optional<float> conformed = conform(id, value);
        if (!conformed) {
            return;
        }
        values_[id] = *conformed;
        if (id == Feedback) {
            feedback_.set_target(*conformed);
        } else if (id == Mix) {
            mix_.set_target(*conformed);
        } else if (id == TimeChange) {
            time_.set_mode(DelayTimeControl::mode_of_choice(*conformed));
        }
        retarget();
    }

    void reset() noexcept override {
        left_.forget();
        right_.forget();
        time_.settle();
        feedback_.reset();
        mix_.reset();
        first_block_ = true;
    }

private:
    // The delay in samples that the settings and the tempo of the last block ask for.
    void retarget() noexcept {
        const bool synced = values_[Mode] >= 0.5F;
        const double seconds =
            synced ? note_seconds(DIVISION_QUARTERS[static_cast<std::size_t>(values_[Division])],
                                  tempo_)
                   : static_cast<double>(values_[Time]);
        const double samples = static_cast<double>(rate_) * seconds;
        time_.set_target(std::isnan(samples) ? 1.0 : std::min(std::max(samples, 1.0), longest_));
    }

    // The line at a delay of `position` samples, between two written samples.
    float read(const dsp::DelayLine& line, double position) const noexcept {
        const double whole =
            std::max(1.0, std::min(std::floor(position), static_cast<double>(line.length() - 4)));
        const auto ago = static_cast<std::size_t>(whole);
        const float nearer = line.ago(ago);
        const float farther = line.ago(ago + 1);
        return nearer +
               (farther - nearer) * static_cast<float>(std::clamp(position - whole, 0.0, 1.0));
    }

    float delayed(const dsp::DelayLine& line, const DelayRead& at) const noexcept {
        const float to = read(line, at.to);
        if (!at.crossfade) {
            return to;
        }
        return to * at.weight + read(line, at.from) * (1.0F - at.weight);
    }

    void render(DeviceIo io, std::uint32_t first, std::uint32_t end) noexcept {
        for (std::uint32_t frame = first; frame < end; ++frame) {
            const DelayRead at = time_.step();
            const float echo_l = delayed(left_, at);
            const float echo_r = delayed(right_, at);
            const float feedback = std::clamp(feedback_.next(), 0.0F, 0.95F);
            const float mix = std::clamp(mix_.next(), 0.0F, 1.0F);
            const float l = dsp::clean_input(io.left[frame]);
            const float r = dsp::clean_input(io.right[frame]);
            left_.write(dsp::flush(echo_l * feedback + l));
            right_.write(dsp::flush(echo_r * feedback + r));
            io.left[frame] = dsp::flush_output(echo_l * mix + l * (1.0F - mix));
            io.right[frame] = dsp::flush_output(echo_r * mix + r * (1.0F - mix));
        }
    }

    float rate_;
    double longest_;
    dsp::DelayLine left_;
    dsp::DelayLine right_;
    std::array<float, PARAM_COUNT> values_;
    ParamSmoother feedback_;
    ParamSmoother mix_;
    DelayTimeControl time_;
    double tempo_ = 120.0;
    bool first_block_ = true;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Echo),
    .id = "norva.echo",
    .name = "Echo",
    .role = DeviceRole::Effect,
    .params = PARAMS,
    .state_bytes = 6144240,
    .glide_seconds = LONGEST_GLIDE_SECONDS,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Echo>(config);
}

}  // namespace norva::echo
