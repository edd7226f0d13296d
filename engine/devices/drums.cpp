// The drum kit: kick, snare, clap and hi-hat synthesized from sines, squares, noise and filters,
// one one-shot voice each, summed and soft-saturated to both channels. A new hit on a sounding
// voice fades the old one out over 3 ms first. Built on the control side, played on the audio
// thread.
#include "engine/devices/drums.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/devices/block_split.hpp"
#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/dsp/fast_math.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"
#include "engine/devices/dsp/state_variable_filter.hpp"

namespace norva::drums {
namespace {

enum Param : std::uint32_t {
    KickTune,
    KickDecay,
    KickPunch,
    KickLevel,
    SnareTune,
    SnareDecay,
    SnareSnap,
    SnareLevel,
    ClapTone,
    ClapDecay,
    ClapLevel,
    HatTone,
    HatDecay,
    HatOpenDecay,
    HatLevel,
    Gain,
    PARAM_COUNT
};

constexpr ParamRow hertz(Param id, std::string_view key, double min, double max, double initial) {
    return param(id, key).range(min, max).initial(initial).hertz().logarithmic();
}

constexpr ParamRow seconds(Param id, std::string_view key, double min, double max, double initial) {
    return param(id, key).range(min, max).initial(initial).seconds().logarithmic();
}

constexpr ParamRow amount(Param id, std::string_view key, double initial) {
    return param(id, key).range(0, 1).initial(initial);
}

constexpr ParamRow level(Param id, std::string_view key, double initial) {
    return param(id, key).range(0, 1).initial(initial).smoothing(0.01).gain();
}

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    hertz(KickTune, "kick_tune", 30, 120, 52)
        .doc("Pitch the kick settles on after its fast fall, in hertz."),
    seconds(KickDecay, "kick_decay", 0.05, 1.5, 0.45)
        .doc("How long the kick rings, in seconds."),
    amount(KickPunch, "kick_punch", 0.6)
        .doc("Depth of the initial pitch fall of the kick: 0 is soft, 1 is the sharpest attack."),
    level(KickLevel, "kick_level", 0.9)
        .doc("Loudness of the kick, from 0 to 1 (linear gain)."),
    hertz(SnareTune, "snare_tune", 100, 400, 185)
        .doc("Pitch of the snare tone, in hertz."),
    seconds(SnareDecay, "snare_decay", 0.05, 0.8, 0.2)
        .doc("How long the snare rings, in seconds."),
    amount(SnareSnap, "snare_snap", 0.6)
        .doc("Balance between the tone (0) and the noise (1) of the snare."),
    level(SnareLevel, "snare_level", 0.8)
        .doc("Loudness of the snare, from 0 to 1 (linear gain)."),
    hertz(ClapTone, "clap_tone", 600, 4000, 1500)
        .doc("Centre frequency of the clap noise, in hertz."),
    seconds(ClapDecay, "clap_decay", 0.05, 1, 0.3)
        .doc("How long the clap rings, in seconds."),
    level(ClapLevel, "clap_level", 0.7)
        .doc("Loudness of the clap, from 0 to 1 (linear gain)."),
    hertz(HatTone, "hat_tone", 3000, 12000, 7000)
        .doc("Brightness of the hi-hat, as the pitch of its metallic tone in hertz."),
    seconds(HatDecay, "hat_decay", 0.01, 0.4, 0.05)
        .doc("How long the closed hi-hat rings, in seconds."),
    seconds(HatOpenDecay, "hat_open_decay", 0.1, 2, 0.5)
        .doc("How long the open hi-hat rings, in seconds."),
    level(HatLevel, "hat_level", 0.6)
        .doc("Loudness of the hi-hat, from 0 to 1 (linear gain)."),
    level(Gain, "gain", 0.8)
        .doc("Output level of the whole kit, from 0 to 1 (linear gain)."),
};
// clang-format on

constexpr std::array NAMED_KEYS{
    NamedKey{"Kick", 36},       NamedKey{"Snare", 38},    NamedKey{"Clap", 39},
    NamedKey{"Closed Hat", 42}, NamedKey{"Open Hat", 46},
};

constexpr float TWO_PI = 6.2831855F;
// A voice ends once its governing envelope is below this, 80 dB down.
constexpr float END_LEVEL = 0.0001F;
constexpr double STEAL_SECONDS = 0.003;

// The per-sample multiplier that makes an envelope fall by 60 dB in `seconds`.
float decay_multiplier(double seconds, double rate) noexcept {
    return static_cast<float>(std::exp(std::log(0.001) / (std::max(seconds, 0.0001) * rate)));
}

float limited_increment(double hertz, double rate, double limit) noexcept {
    return static_cast<float>(std::min(hertz / rate, limit));
}

void advance(float& phase, float increment) noexcept {
    phase += increment;
    if (phase >= 1.0F) {
        phase -= 1.0F;
    }
}

// Uniform in [-1, 1), from xorshift32 with shifts 13, 17 and 5.
class Noise {
public:
    explicit Noise(std::uint32_t seed) noexcept : seed_(seed), state_(seed) {}
    float next() noexcept {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<float>(state_ >> 8) * (1.0F / 8388608.0F) - 1.0F;
    }
    void restart() noexcept { state_ = seed_; }

private:
    std::uint32_t seed_;
    std::uint32_t state_;
};

// Every voice's parameters as read when it is struck.
using Values = std::array<float, PARAM_COUNT>;

struct Kick {
    float velocity = 0.0F;
    float phase = 0.0F;
    float base = 0.0F;
    float depth = 0.0F;
    float pitch_env = 0.0F;
    float pitch_decay = 1.0F;
    float amp_env = 0.0F;
    float amp_decay = 1.0F;

    void strike(const Values& v, double rate) noexcept {
        phase = 0.0F;
        base = limited_increment(v[KickTune], rate, 0.5);
        pitch_env = 1.0F;
        pitch_decay = decay_multiplier(0.15, rate);
        depth = 4.0F * v[KickPunch];
        amp_env = 1.0F;
        amp_decay = decay_multiplier(v[KickDecay], rate);
    }

    float tick(bool& active) noexcept {
        advance(phase, std::min(base * (1.0F + depth * pitch_env), 0.5F));
        const float value = velocity * amp_env * std::sin(TWO_PI * phase);
        pitch_env = dsp::flush(pitch_env * pitch_decay);
        amp_env *= amp_decay;
        active = amp_env >= END_LEVEL;
        return value;
    }
};

struct Snare {
    static constexpr float NOISE_K = 1.4285715F;
    float velocity = 0.0F;
    float phase = 0.0F;
    float base = 0.0F;
    float snap = 0.0F;
    float pitch_env = 0.0F;
    float pitch_decay = 1.0F;
    float tone_env = 0.0F;
    float tone_decay = 1.0F;
    float noise_env = 0.0F;
    float noise_decay = 1.0F;
    SvfCoefficients high_pass{};
    StateVariableFilter filter{};

    void strike(const Values& v, double rate) noexcept {
        phase = 0.0F;
        base = limited_increment(v[SnareTune], rate, 0.5);
        pitch_env = 1.0F;
        pitch_decay = decay_multiplier(0.08, rate);
        tone_env = 1.0F;
        tone_decay = decay_multiplier(0.6 * v[SnareDecay], rate);
        noise_env = 1.0F;
        noise_decay = decay_multiplier(v[SnareDecay], rate);
        high_pass = SvfCoefficients::tuned(std::min(0.45 * rate, 1800.0), rate, NOISE_K);
        filter.clear();
        snap = v[SnareSnap];
    }

    float tick(Noise& noise, bool& active) noexcept {
        advance(phase, std::min(base * (1.0F + 0.3F * pitch_env), 0.5F));
        const float h = filter.tick(noise.next(), high_pass).high;
        const float value = ((1.0F - 0.4F * snap) * tone_env * std::sin(TWO_PI * phase) * 0.7F +
                             noise_env * h * 0.8F * snap) *
                            velocity;
        pitch_env = dsp::flush(pitch_env * pitch_decay);
        tone_env *= tone_decay;
        noise_env *= noise_decay;
        active = noise_env >= END_LEVEL;
        return value;
    }
};

struct Clap {
    static constexpr float K = 0.6666667F;
    static constexpr std::size_t BURSTS = 4;
    float velocity = 0.0F;
    float env = 0.0F;
    float decay = 1.0F;
    float burst_decay = 1.0F;
    float tail_decay = 1.0F;
    std::array<std::uint32_t, BURSTS> burst_start{};
    std::uint32_t counter = 0;
    std::size_t burst = 0;
    SvfCoefficients band_pass{};
    StateVariableFilter filter{};

    void strike(const Values& v, double rate) noexcept {
        band_pass = SvfCoefficients::tuned(
            std::min(0.45 * rate, std::max<double>(v[ClapTone], 20.0)), rate, K);
        filter.clear();
        burst_start = {0, static_cast<std::uint32_t>(0.011 * rate),
                       static_cast<std::uint32_t>(0.022 * rate),
                       static_cast<std::uint32_t>(0.033 * rate)};
        counter = 0;
        burst = 0;
        env = 0.0F;
        burst_decay = decay_multiplier(0.02, rate);
        tail_decay = decay_multiplier(v[ClapDecay], rate);
        decay = burst_decay;
    }

    float tick(Noise& noise, bool& active) noexcept {
        if (burst < BURSTS && counter >= burst_start[burst]) {
            env = 1.0F;
            decay = burst == BURSTS - 1 ? tail_decay : burst_decay;
            ++burst;
        }
        const float b = filter.tick(noise.next(), band_pass).band;
        const float value = velocity * env * (K * b * 2.5F);
        env *= decay;
        if (counter < std::numeric_limits<std::uint32_t>::max()) {
            ++counter;
        }
        active = burst < BURSTS || env >= END_LEVEL;
        return value;
    }
};

struct Hat {
    static constexpr float K = 1.25F;
    static constexpr std::array<double, 6> RATIOS{205.3, 304.4, 369.6, 522.7, 540, 800};
    float velocity = 0.0F;
    std::array<float, 6> phases{};
    std::array<float, 6> increments{};
    float env = 0.0F;
    float decay = 1.0F;
    SvfCoefficients high_pass{};
    StateVariableFilter filter{};

    void strike(const Values& v, double rate, bool open) noexcept {
        phases = {};
        for (std::size_t n = 0; n < RATIOS.size(); ++n) {
            increments[n] = limited_increment(v[HatTone] * RATIOS[n] / 2000.0, rate, 0.45);
        }
        high_pass = SvfCoefficients::tuned(
            std::min(0.45 * rate, std::max<double>(v[HatTone], 20.0)), rate, K);
        filter.clear();
        env = 1.0F;
        decay = decay_multiplier(open ? v[HatOpenDecay] : v[HatDecay], rate);
    }

    float tick(Noise& noise, bool& active) noexcept {
        float squares = 0.0F;
        for (std::size_t n = 0; n < phases.size(); ++n) {
            advance(phases[n], increments[n]);
            squares += phases[n] < 0.5F ? 1.0F : -1.0F;
        }
        const float x = noise.next() * 0.5F + squares / 6.0F * 0.5F;
        const float h = filter.tick(x, high_pass).high;
        const float value = velocity * env * h * 1.5F;
        env *= decay;
        active = env >= END_LEVEL;
        return value;
    }
};

enum class Hit : std::uint8_t { Normal, OpenHat, None };

// A new hit on a sounding voice waits for the old sound to fade out.
struct Fade {
    float pending_velocity = 0.0F;
    Hit pending = Hit::None;
    float gain = 1.0F;
    bool fading = false;
};

enum VoiceIndex : std::size_t { KickVoice, SnareVoice, ClapVoice, HatVoice, VOICE_COUNT };

class Drums final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Drums(const AudioConfig& config)
        : rate_(config.device_rate()),
          steal_step_(static_cast<float>(1.0 / (STEAL_SECONDS * rate_))),
          values_(defaults<PARAM_COUNT>()),
          levels_{smoother(KickLevel, rate_), smoother(SnareLevel, rate_),
                  smoother(ClapLevel, rate_), smoother(HatLevel, rate_)},
          gain_(smoother(Gain, rate_)) {}

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        split_at_events(
            block_frames(context, io), events,
            [&](std::uint32_t first, std::uint32_t end) { render(io, first, end); },
            [&](const DeviceEvent& event) { apply(event); });
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        const std::optional<float> conformed = conform(id, value);
        if (!conformed) {
            return;
        }
        values_[id] = *conformed;
        switch (id) {
            case KickLevel:
                levels_[KickVoice].set_target(*conformed);
                break;
            case SnareLevel:
                levels_[SnareVoice].set_target(*conformed);
                break;
            case ClapLevel:
                levels_[ClapVoice].set_target(*conformed);
                break;
            case HatLevel:
                levels_[HatVoice].set_target(*conformed);
                break;
            case Gain:
                gain_.set_target(*conformed);
                break;
            default:
                break;
        }
    }

    void reset() noexcept override {
        active_ = {};
        fades_ = {};
        kick_ = {};
        snare_ = {};
        clap_ = {};
        hat_ = {};
        for (Noise& noise : noises_) {
            noise.restart();
        }
        for (ParamSmoother& smoother : levels_) {
            smoother.reset();
        }
        gain_.reset();
    }

    std::uint32_t active_voices() const noexcept override {
        return static_cast<std::uint32_t>(std::ranges::count(active_, true));
    }

private:
    void apply(const DeviceEvent& event) noexcept {
        if (event.kind == DeviceEvent::Kind::ParamChange) {
            set_param(event.id, event.value);
        } else if (event.kind == DeviceEvent::Kind::AllNotesOff) {
            for (std::size_t voice = 0; voice < VOICE_COUNT; ++voice) {
                fades_[voice].pending = Hit::None;
                if (active_[voice]) {
                    fades_[voice].fading = true;
                }
            }
        } else if (event.kind == DeviceEvent::Kind::NoteOn && std::isfinite(event.value) &&
                   event.value > 0.0F) {
            hit(event.pitch, std::min(event.value, 1.0F));
        }
    }

    void hit(std::uint8_t key, float velocity) noexcept {
        std::size_t voice = VOICE_COUNT;
        Hit kind = Hit::Normal;
        switch (key) {
            case 36:
                voice = KickVoice;
                break;
            case 38:
                voice = SnareVoice;
                break;
            case 39:
                voice = ClapVoice;
                break;
            case 42:
                voice = HatVoice;
                break;
            case 46:
                voice = HatVoice;
                kind = Hit::OpenHat;
                break;
            default:
                return;
        }
        Fade& fade = fades_[voice];
        if (!active_[voice]) {
            fade = {};
            strike(voice, velocity, kind);
            return;
        }
        fade.pending_velocity = velocity;
        fade.pending = kind;
        fade.fading = true;
    }

    void strike(std::size_t voice, float velocity, Hit kind) noexcept {
        switch (voice) {
            case KickVoice:
                kick_.strike(values_, rate_);
                kick_.velocity = velocity;
                break;
            case SnareVoice:
                snare_.strike(values_, rate_);
                snare_.velocity = velocity;
                break;
            case ClapVoice:
                clap_.strike(values_, rate_);
                clap_.velocity = velocity;
                break;
            default:
                hat_.strike(values_, rate_, kind == Hit::OpenHat);
                hat_.velocity = velocity;
                break;
        }
        active_[voice] = true;
    }

    // The fade of a voice for this sample, striking its waiting hit once the old sound is gone.
    float fade_gain(std::size_t voice) noexcept {
        Fade& fade = fades_[voice];
        if (fade.fading) {
            fade.gain -= steal_step_;
            if (fade.gain <= 0.0F) {
                const Fade ended = fade;
                fade = {};
                active_[voice] = false;
                if (ended.pending != Hit::None) {
                    strike(voice, ended.pending_velocity, ended.pending);
                }
            }
        }
        return fade.gain;
    }

    // No voice sounds or fades and no gain moves, so every frame of a pass gives the same sample:
    // that of a sum of 0.
    [[nodiscard]] bool quiet() const noexcept {
        if (gain_.ramping()) {
            return false;
        }
        for (std::size_t voice = 0; voice < VOICE_COUNT; ++voice) {
            if (active_[voice] || fades_[voice].fading || levels_[voice].ramping()) {
                return false;
            }
        }
        return true;
    }

    void render(DeviceIo io, std::uint32_t first, std::uint32_t end) noexcept {
        if (quiet()) {
            const float out = dsp::flush_output(dsp::tanh_of(gain_.current() * 0.0F));
            std::fill(io.left.begin() + first, io.left.begin() + end, out);
            std::fill(io.right.begin() + first, io.right.begin() + end, out);
            return;
        }
        for (std::uint32_t frame = first; frame < end; ++frame) {
            std::array<float, VOICE_COUNT> level{};
            for (std::size_t voice = 0; voice < VOICE_COUNT; ++voice) {
                level[voice] = levels_[voice].next();
            }
            const float gain = gain_.next();

            float sum = 0.0F;
            for (std::size_t voice = 0; voice < VOICE_COUNT; ++voice) {
                const float fade = fade_gain(voice);
                if (!active_[voice]) {
                    continue;
                }
                bool& active = active_[voice];
                float value = 0.0F;
                switch (voice) {
                    case KickVoice:
                        value = kick_.tick(active);
                        break;
                    case SnareVoice:
                        value = snare_.tick(noises_[0], active);
                        break;
                    case ClapVoice:
                        value = clap_.tick(noises_[1], active);
                        break;
                    default:
                        value = hat_.tick(noises_[2], active);
                        break;
                }
                sum += value * fade * level[voice];
            }

            const float out = dsp::flush_output(dsp::tanh_of(gain * sum));
            io.left[frame] = out;
            io.right[frame] = out;
        }
    }

    float rate_;
    float steal_step_;
    Values values_;
    std::array<ParamSmoother, VOICE_COUNT> levels_;
    ParamSmoother gain_;
    std::array<bool, VOICE_COUNT> active_{};
    std::array<Fade, VOICE_COUNT> fades_{};
    Kick kick_{};
    Snare snare_{};
    Clap clap_{};
    Hat hat_{};
    // For the snare, the clap and the hi-hat.
    std::array<Noise, 3> noises_{Noise(0x9e3779b9U), Noise(0x85ebca6bU), Noise(0xc2b2ae35U)};
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Drums),
    .id = "norva.drums",
    .name = "Drums",
    .role = DeviceRole::Instrument,
    .params = PARAMS,
    .named_keys = NAMED_KEYS,
    .state_bytes = 520,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Drums>(config);
}

}  // namespace norva::drums
