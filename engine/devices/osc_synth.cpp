// The oscillator synth: sixteen voices, each a polyBLEP oscillator under a linear ADSR envelope,
// summed, soft-saturated and written to both channels. Built on the control side, played on the
// audio thread.
#include "engine/devices/osc_synth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "engine/devices/block_split.hpp"
#include "engine/devices/construct.hpp"
#include "engine/devices/dsp/fast_math.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"

namespace norva::osc_synth {
namespace {

enum Param : std::uint32_t { Waveform, Attack, Decay, Sustain, Release, Gain, PARAM_COUNT };

enum class Wave : std::uint8_t { Sine, Saw, Square, Triangle };

constexpr std::array<std::string_view, 4> WAVEFORMS{"sine", "saw", "square", "triangle"};

constexpr std::array PARAMS{
    ParamDescriptor{.id = Waveform,
                    .key = "waveform",
                    .doc = "Shape of the oscillator: sine, saw, square or triangle.",
                    .choices = WAVEFORMS,
                    .min = 0,
                    .max = 3,
                    .default_value = 1,
                    .step = 1},
    ParamDescriptor{.id = Attack,
                    .key = "attack",
                    .doc = "Time the note takes to reach full level after it starts, in seconds.",
                    .min = 0.002,
                    .max = 30,
                    .default_value = 0.005,
                    .unit = ParamUnit::Seconds,
                    .logarithmic = true},
    ParamDescriptor{
        .id = Decay,
        .key = "decay",
        .doc = "Time the level takes to fall from full to the sustain level, in seconds.",
        .min = 0.002,
        .max = 30,
        .default_value = 0.2,
        .unit = ParamUnit::Seconds,
        .logarithmic = true},
    ParamDescriptor{.id = Sustain,
                    .key = "sustain",
                    .doc = "Level held while the note is down, from 0 to 1 of full level.",
                    .min = 0,
                    .max = 1,
                    .default_value = 0.7,
                    .smoothing = 0.005},
    ParamDescriptor{.id = Release,
                    .key = "release",
                    .doc = "Time the level takes to fade out after the note ends, in seconds.",
                    .min = 0.002,
                    .max = 30,
                    .default_value = 0.3,
                    .unit = ParamUnit::Seconds,
                    .logarithmic = true},
    ParamDescriptor{.id = Gain,
                    .key = "gain",
                    .doc = "Output level of the synth, from 0 to 1 (linear gain).",
                    .min = 0,
                    .max = 1,
                    .default_value = 0.8,
                    .smoothing = 0.01,
                    .unit = ParamUnit::Gain},
};

constexpr std::size_t VOICES = 16;
constexpr double STEAL_SECONDS = 0.003;
constexpr float VOICE_SCALE = 0.25F;

enum class VoiceState : std::uint8_t { Free, Attack, Decay, Sustain, Release, Steal };

struct Note {
    std::uint32_t id = 0;
    float velocity = 0.0F;
    float detune = 0.0F;
    std::uint8_t pitch = 0;
};

// The envelope runs in double precision: a slow decay's step is far below a float's resolution
// near full level, and would never move it.
struct Voice {
    std::uint64_t serial = 0;
    std::uint32_t note_id = 0;
    float velocity = 0.0F;
    float phase = 0.0F;
    float increment = 0.0F;
    double level = 0.0;
    double step = 0.0;
    VoiceState state = VoiceState::Free;
    std::optional<Note> pending;
};

// The polyBLEP correction at phase p for a wave that jumps by 2 at phase 0.
float blep(float p, float increment) noexcept {
    if (p < increment) {
        const float t = p / increment;
        return t + t - t * t - 1.0F;
    }
    if (p > 1.0F - increment) {
        const float t = (p - 1.0F) / increment;
        return t * t + t + t + 1.0F;
    }
    return 0.0F;
}

template <Wave W>
float oscillator(float p, float increment) noexcept {
    if constexpr (W == Wave::Sine) {
        return static_cast<float>(dsp::sin_turns(p));
    } else if constexpr (W == Wave::Saw) {
        const float value = 2.0F * p - 1.0F;
        return increment > 0.0F ? value - blep(p, increment) : value;
    } else if constexpr (W == Wave::Square) {
        float value = p < 0.5F ? 1.0F : -1.0F;
        if (increment > 0.0F) {
            float q = p + 0.5F;
            if (q >= 1.0F) {
                q -= 1.0F;
            }
            value += blep(p, increment) - blep(q, increment);
        }
        return value;
    } else {
        return 1.0F - 4.0F * std::abs(p - 0.5F);
    }
}

class OscSynth final : public DeviceProcessor {
public:
    explicit OscSynth(const AudioConfig& config)
        : rate_(config.device_rate()),
          values_(default_values<PARAM_COUNT>(PARAMS)),
          sustain_(values_[Sustain], ParamSmoother::ramp_length(PARAMS[Sustain].smoothing, rate_)),
          gain_(values_[Gain], ParamSmoother::ramp_length(PARAMS[Gain].smoothing, rate_)) {}

    const DeviceDescriptor& descriptor() const noexcept override { return DESCRIPTOR; }

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        const std::uint32_t frames = block_frames(context, io);
        split_at_events(
            frames, events, [&](std::uint32_t first, std::uint32_t end) { render(io, first, end); },
            [&](const DeviceEvent& event) { apply(event); });
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        const std::optional<float> conformed = DESCRIPTOR.conform(id, value);
        if (!conformed) {
            return;
        }
        values_[id] = *conformed;
        if (id == Sustain) {
            sustain_.set_target(*conformed);
        } else if (id == Gain) {
            gain_.set_target(*conformed);
        }
    }

    void reset() noexcept override {
        voices_ = {};
        serial_ = 0;
        sustain_.reset();
        gain_.reset();
    }

    std::uint32_t active_voices() const noexcept override {
        return static_cast<std::uint32_t>(std::ranges::count_if(
            voices_, [](const Voice& voice) { return voice.state != VoiceState::Free; }));
    }

private:
    void apply(const DeviceEvent& event) noexcept {
        switch (event.kind) {
            case DeviceEvent::Kind::NoteOn:
                note_on(event);
                break;
            case DeviceEvent::Kind::NoteOff:
                note_off(event.id);
                break;
            case DeviceEvent::Kind::AllNotesOff:
                all_notes_off();
                break;
            case DeviceEvent::Kind::ParamChange:
                set_param(event.id, event.value);
                break;
        }
    }

    void note_on(const DeviceEvent& event) noexcept {
        if (!(std::isfinite(event.value) && event.value > 0.0F)) {
            note_off(event.id);
            return;
        }
        const Note note{
            event.id, std::min(event.value, 1.0F),
            std::isnan(event.detune) ? 0.0F : std::clamp(event.detune, -1200.0F, 1200.0F),
            std::min<std::uint8_t>(event.pitch, 127)};
        ++serial_;
        Voice& voice = choose_voice(note.id);
        voice.serial = serial_;
        if (voice.state == VoiceState::Free) {
            start(voice, note);
            return;
        }
        voice.pending = note;
        voice.state = VoiceState::Steal;
        voice.step = voice.level / (static_cast<double>(rate_) * STEAL_SECONDS);
    }

    Voice& choose_voice(std::uint32_t note_id) noexcept {
        for (Voice& voice : voices_) {
            if (voice.state != VoiceState::Free && voice.note_id == note_id && !voice.pending) {
                return voice;
            }
        }
        for (Voice& voice : voices_) {
            if (voice.state == VoiceState::Free) {
                return voice;
            }
        }
        Voice* oldest_releasing = nullptr;
        Voice* oldest = &voices_[0];
        for (Voice& voice : voices_) {
            if (voice.state == VoiceState::Release &&
                (oldest_releasing == nullptr || voice.serial < oldest_releasing->serial)) {
                oldest_releasing = &voice;
            }
            if (voice.serial < oldest->serial) {
                oldest = &voice;
            }
        }
        return oldest_releasing != nullptr ? *oldest_releasing : *oldest;
    }

    void start(Voice& voice, const Note& note) noexcept {
        const double frequency =
            440.0 *
            std::exp2((note.pitch - 69.0 + static_cast<double>(note.detune) / 100.0) / 12.0);
        voice.note_id = note.id;
        voice.velocity = note.velocity;
        voice.phase = 0.0F;
        voice.increment = static_cast<float>(std::min(frequency / rate_, 0.5));
        voice.level = 0.0;
        voice.state = VoiceState::Attack;
        voice.pending.reset();
    }

    void note_off(std::uint32_t note_id) noexcept {
        for (Voice& voice : voices_) {
            if (voice.pending && voice.pending->id == note_id) {
                voice.pending.reset();
            }
            if (voice.note_id == note_id && sounding(voice)) {
                release(voice);
            }
        }
    }

    void all_notes_off() noexcept {
        for (Voice& voice : voices_) {
            voice.pending.reset();
            if (sounding(voice)) {
                release(voice);
            }
        }
    }

    static bool sounding(const Voice& voice) noexcept {
        return voice.state == VoiceState::Attack || voice.state == VoiceState::Decay ||
               voice.state == VoiceState::Sustain;
    }

    void release(Voice& voice) const noexcept {
        voice.state = VoiceState::Release;
        voice.step = voice.level / (static_cast<double>(values_[Release]) * rate_);
    }

    void render(DeviceIo io, std::uint32_t first, std::uint32_t end) noexcept {
        switch (static_cast<Wave>(static_cast<std::uint32_t>(values_[Waveform]))) {
            case Wave::Sine:
                render_wave<Wave::Sine>(io, first, end);
                break;
            case Wave::Saw:
                render_wave<Wave::Saw>(io, first, end);
                break;
            case Wave::Square:
                render_wave<Wave::Square>(io, first, end);
                break;
            default:
                render_wave<Wave::Triangle>(io, first, end);
                break;
        }
    }

    template <Wave W>
    void render_wave(DeviceIo io, std::uint32_t first, std::uint32_t end) noexcept {
        const double attack_step = 1.0 / (static_cast<double>(values_[Attack]) * rate_);
        const double decay_samples = static_cast<double>(values_[Decay]) * rate_;
        float decay_sustain = sustain_.current();
        double decay_step = (1.0 - decay_sustain) / decay_samples;

        for (std::uint32_t frame = first; frame < end; ++frame) {
            const float gain = gain_.next();
            const float sustain = sustain_.next();
            if (sustain != decay_sustain) {
                decay_sustain = sustain;
                decay_step = (1.0 - sustain) / decay_samples;
            }

            float sum = 0.0F;
            for (Voice& voice : voices_) {
                if (!advance_envelope(voice, attack_step, decay_step, sustain)) {
                    continue;
                }
                sum += static_cast<float>(voice.level) *
                       oscillator<W>(voice.phase, voice.increment) * voice.velocity * VOICE_SCALE;
                voice.phase += voice.increment;
                if (voice.phase >= 1.0F) {
                    voice.phase -= 1.0F;
                }
            }

            const float out = dsp::flush_output(dsp::tanh_of(gain * sum));
            io.left[frame] = out;
            io.right[frame] = out;
        }
    }

    // One step of the voice's envelope. False when the voice sounds nothing on this sample.
    bool advance_envelope(Voice& voice, double attack_step, double decay_step,
                          float sustain) noexcept {
        switch (voice.state) {
            case VoiceState::Free:
                return false;
            case VoiceState::Attack:
                voice.level += attack_step;
                if (voice.level >= 1.0) {
                    voice.level = 1.0;
                    voice.state = VoiceState::Decay;
                }
                return true;
            case VoiceState::Decay:
                if (voice.level > sustain) {
                    voice.level = std::max(voice.level - decay_step, static_cast<double>(sustain));
                }
                if (voice.level <= sustain) {
                    voice.state = VoiceState::Sustain;
                }
                return true;
            case VoiceState::Sustain:
                voice.level = sustain;
                return true;
            case VoiceState::Release:
            case VoiceState::Steal:
                voice.level -= voice.step;
                if (voice.step <= 0.0 || voice.level <= 0.0) {
                    voice.level = 0.0;
                    voice.state = VoiceState::Free;
                    if (voice.pending) {
                        start(voice, *voice.pending);
                    }
                    return false;
                }
                return true;
        }
        return false;
    }

    float rate_;
    std::array<float, PARAM_COUNT> values_;
    ParamSmoother sustain_;
    ParamSmoother gain_;
    std::array<Voice, VOICES> voices_{};
    std::uint64_t serial_ = 0;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::OscSynth),
    .id = "norva.osc_synth",
    .name = "Oscillator",
    .role = DeviceRole::Instrument,
    .params = PARAMS,
    .state_bytes = 968,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<OscSynth>(config);
}

}  // namespace norva::osc_synth
