// The oscillator synth: sixteen voices, each a polyBLEP oscillator under a linear ADSR envelope,
// summed, soft-saturated and written to both channels. Built on the control side, played on the
// audio thread.
#include "engine/devices/osc_synth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "engine/devices/block_split.hpp"
#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/dsp/fast_math.hpp"
#include "engine/devices/dsp/lanes.hpp"
#include "engine/devices/dsp/sample.hpp"
#include "engine/devices/dsp/smoother.hpp"
#include "engine/devices/dsp/wide_lanes.hpp"
#include "engine/devices/osc_synth_voices.hpp"
#include "engine/devices/osc_synth_waves.hpp"

// The passes eight lanes wide are inlined whole into one function compiled for AVX2, so the
// calling convention of their vectors never shows.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace norva::osc_synth {
namespace {

enum Param : std::uint32_t { Waveform, Attack, Decay, Sustain, Release, Gain, PARAM_COUNT };

constexpr std::array<std::string_view, 4> WAVEFORMS{"sine", "saw", "square", "triangle"};

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Waveform, "waveform").choices(WAVEFORMS).initial(1)
        .doc("Shape of the oscillator: sine, saw, square or triangle."),
    param(Attack, "attack").range(0.002, 30).initial(0.005).seconds().logarithmic()
        .doc("Time the note takes to reach full level after it starts, in seconds."),
    param(Decay, "decay").range(0.002, 30).initial(0.2).seconds().logarithmic()
        .doc("Time the level takes to fall from full to the sustain level, in seconds."),
    param(Sustain, "sustain").range(0, 1).initial(0.7).smoothing(0.005)
        .doc("Level held while the note is down, from 0 to 1 of full level."),
    param(Release, "release").range(0.002, 30).initial(0.3).seconds().logarithmic()
        .doc("Time the level takes to fade out after the note ends, in seconds."),
    param(Gain, "gain").range(0, 1).initial(0.8).smoothing(0.01).gain()
        .doc("Output level of the synth, from 0 to 1 (linear gain)."),
};
// clang-format on

constexpr std::size_t GROUPS = VOICES / dsp::LANES;
// The most frames rendered in one pass.
constexpr std::size_t PASS_FRAMES = 128;
constexpr float VOICE_SCALE = 0.25F;

// What one pass works on: one row per sample, or per voice.
struct PassBuffers {
    std::array<float, PASS_FRAMES> gain;
    std::array<float, PASS_FRAMES> sustain;
    std::array<double, PASS_FRAMES> decay_step;
    std::array<float, PASS_FRAMES> sum;
    std::array<float, PASS_FRAMES> level;
    // The saturation's e^2x of each sample.
    std::array<float, PASS_FRAMES> exp;
    std::array<float, PASS_FRAMES * VOICES> phase_frames;
    std::array<float, VOICES * PASS_FRAMES> phases;
};

// What one voice adds to the sum at a level, a value of its wave and its velocity, for one sample
// or for four or eight: every path that plays a voice takes it from here.
template <class Floats>
[[nodiscard, gnu::always_inline]] inline Floats sound_of(Floats level, Floats wave,
                                                         float velocity) noexcept {
    return level * wave * velocity * VOICE_SCALE;
}

// A phase moved on by its increment and wrapped at 1, for one voice or for four or eight. Next
// less 1 is negative exactly where next is below 1, so for lanes its sign picks between the two
// without a comparison, in the shortest chain from sample to sample.
template <class Floats, class Ints>
[[nodiscard, gnu::always_inline]] inline Floats next_phase(Floats phase,
                                                           Floats increment) noexcept {
    const Floats next = phase + increment;
    if constexpr (std::is_same_v<Floats, float>) {
        return next >= 1.0F ? next - 1.0F : next;
    } else {
        const Floats less = next - 1.0F;
        return dsp::select_by_sign<Floats, Ints>(less, next, less);
    }
}

class OscSynth final : public DeviceBase<DESCRIPTOR> {
public:
    explicit OscSynth(const AudioConfig& config)
        : rate_(config.device_rate()),
          values_(defaults<PARAM_COUNT>()),
          sustain_(smoother(Sustain, rate_)),
          gain_(smoother(Gain, rate_)),
          wide_(config.lanes != dsp::LaneWidth::Four) {}

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        const std::uint32_t frames = block_frames(context, io);
        split_at_events(
            frames, events, [&](std::uint32_t first, std::uint32_t end) { render(io, first, end); },
            [&](const DeviceEvent& event) { apply(event); });
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        const std::optional<float> conformed = conform(id, value);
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
        phases_ = {};
        increments_ = {};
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
        const std::size_t lane = choose_voice(voices_, note.id);
        Voice& voice = voices_[lane];
        voice.serial = serial_;
        if (voice.state == VoiceState::Free) {
            start(lane, note);
            return;
        }
        voice.pending = note;
        voice.state = VoiceState::Steal;
        voice.step = voice.level / (static_cast<double>(rate_) * STEAL_SECONDS);
    }

    void start(std::size_t lane, const Note& note) noexcept {
        Voice& voice = voices_[lane];
        voice.note_id = note.id;
        voice.velocity = note.velocity;
        phases_[lane] = 0.0F;
        increments_[lane] = phase_increment(note, rate_);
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
                render_width<Wave::Sine>(io, first, end);
                break;
            case Wave::Saw:
                render_width<Wave::Saw>(io, first, end);
                break;
            case Wave::Square:
                render_width<Wave::Square>(io, first, end);
                break;
            default:
                render_width<Wave::Triangle>(io, first, end);
                break;
        }
    }

    template <Wave W>
    void render_width(DeviceIo io, std::uint32_t first, std::uint32_t end) noexcept {
        if (silent()) {
            // What the passes would write: the saturation of an empty sum is +0.
            std::fill(io.left.begin() + first, io.left.begin() + end, 0.0F);
            std::fill(io.right.begin() + first, io.right.begin() + end, 0.0F);
        } else if (wide_) {
            render_wide<W>(io, first, end);
        } else {
            render_wave<W, dsp::Lanes4>(io, first, end);
        }
    }

    template <Wave W>
    NORVA_WIDE_LANES void render_wide(DeviceIo io, std::uint32_t first,
                                      std::uint32_t end) noexcept {
        render_wave<W, dsp::Lanes8>(io, first, end);
    }

    template <Wave W, class L>
    [[gnu::always_inline]] void render_wave(DeviceIo io, std::uint32_t first,
                                            std::uint32_t end) noexcept {
        const double attack_step = 1.0 / (static_cast<double>(values_[Attack]) * rate_);
        const double decay_samples = static_cast<double>(values_[Decay]) * rate_;
        Pass pass{.decay_sustain = sustain_.current()};
        pass.decay_step = (1.0 - pass.decay_sustain) / decay_samples;

        // On the stack rather than in each synth, so that every synth of a song works in the same
        // few kilobytes of cache.
        PassBuffers buffers;
        while (first < end) {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint32_t>(end - first, PASS_FRAMES));
            step_smoothers(pass, decay_samples, count, buffers);
            if constexpr (L::WIDTH == 8 && W != Wave::Sine) {
                if (count % L::WIDTH == 0 && only_first_eight()) {
                    play_first_eight<W>(attack_step, count, buffers);
                    write_output<L>(io, first, count, buffers);
                    first += static_cast<std::uint32_t>(count);
                    continue;
                }
            }
            std::fill_n(buffers.sum.begin(), count, 0.0F);
            step_phases<L>(count, buffers);
            for (std::size_t lane = 0; lane < VOICES; ++lane) {
                if (steady(voices_[lane])) {
                    play_steady<W, L>(lane, attack_step, count, buffers);
                } else if (voices_[lane].state != VoiceState::Free) {
                    play_changing<W>(lane, attack_step, count, buffers);
                }
            }
            write_output<L>(io, first, count, buffers);
            first += static_cast<std::uint32_t>(count);
        }
    }

    // The decay step as it follows a moving sustain, carried from pass to pass within a run.
    struct Pass {
        float decay_sustain;
        double decay_step = 0.0;
    };

    void step_smoothers(Pass& pass, double decay_samples, std::size_t count,
                        PassBuffers& buffers) noexcept {
        if (!gain_.ramping() && !sustain_.ramping()) {
            const float sustain = sustain_.target();
            if (sustain != pass.decay_sustain) {
                pass.decay_sustain = sustain;
                pass.decay_step = (1.0 - sustain) / decay_samples;
            }
            std::fill_n(buffers.gain.begin(), count, gain_.target());
            std::fill_n(buffers.sustain.begin(), count, sustain);
            std::fill_n(buffers.decay_step.begin(), count, pass.decay_step);
            return;
        }
        for (std::size_t t = 0; t < count; ++t) {
            buffers.gain[t] = gain_.next();
            const float sustain = sustain_.next();
            if (sustain != pass.decay_sustain) {
                pass.decay_sustain = sustain;
                pass.decay_step = (1.0 - sustain) / decay_samples;
            }
            buffers.sustain[t] = sustain;
            buffers.decay_step[t] = pass.decay_step;
        }
    }

    // No voice sounds and no smoother moves, so a pass would change nothing but write silence.
    [[nodiscard]] bool silent() const noexcept {
        return !gain_.ramping() && !sustain_.ramping() &&
               std::ranges::all_of(
                   voices_, [](const Voice& voice) { return voice.state == VoiceState::Free; });
    }

    // A voice in attack, decay or sustain sounds on every sample of a pass, so its phases can be
    // stepped ahead of its envelope.
    static bool steady(const Voice& voice) noexcept {
        return voice.state == VoiceState::Attack || voice.state == VoiceState::Decay ||
               voice.state == VoiceState::Sustain;
    }

    // The phase of every steady voice on each sample of the pass, into a row per voice, four or
    // eight voices at a time.
    template <class L>
    [[gnu::always_inline]] void step_phases(std::size_t count, PassBuffers& buffers) noexcept {
        // Voices take the lowest free lane, so the groups past the last with a steady voice are
        // mostly idle and left out.
        std::size_t groups = GROUPS;
        while (groups > 0 && std::none_of(voices_.begin() + (groups - 1) * dsp::LANES,
                                          voices_.begin() + groups * dsp::LANES, steady)) {
            --groups;
        }
        if (groups == 0) {
            return;
        }
        if constexpr (L::WIDTH == 8) {
            if (groups <= 2) {
                step_groups<L, 1>(count, buffers);
            } else {
                step_groups<L, 2>(count, buffers);
            }
        } else {
            switch (groups) {
                case 1:
                    step_groups<L, 1>(count, buffers);
                    break;
                case 2:
                    step_groups<L, 2>(count, buffers);
                    break;
                case 3:
                    step_groups<L, 3>(count, buffers);
                    break;
                default:
                    step_groups<L, GROUPS>(count, buffers);
                    break;
            }
        }
        for (std::size_t group = 0; group < groups; ++group) {
            const std::size_t lane = group * dsp::LANES;
            if (std::none_of(voices_.begin() + lane, voices_.begin() + lane + dsp::LANES, steady)) {
                continue;
            }
            float* rows = buffers.phases.data() + lane * PASS_FRAMES;
            const std::array<float*, dsp::LANES> group_rows{
                rows, rows + PASS_FRAMES, rows + 2 * PASS_FRAMES, rows + 3 * PASS_FRAMES};
            dsp::frames_to_rows(buffers.phase_frames.data() + lane, VOICES, count, group_rows);
        }
    }

    // The first `USED` groups of `L::WIDTH` voices step in one loop, so that their chains of
    // additions overlap.
    template <class L, std::size_t USED>
    [[gnu::always_inline]] void step_groups(std::size_t count, PassBuffers& buffers) noexcept {
        using Floats = typename L::Floats;
        float* frames = buffers.phase_frames.data();
        std::array<Floats, USED> phase{};
        std::array<Floats, USED> increment{};
        for (std::size_t group = 0; group < USED; ++group) {
            phase[group] = L::load(&phases_[group * L::WIDTH]);
            increment[group] = L::load(&increments_[group * L::WIDTH]);
        }
        for (std::size_t t = 0; t < count; ++t) {
            for (std::size_t group = 0; group < USED; ++group) {
                L::store(frames + t * VOICES + group * L::WIDTH, phase[group]);
                phase[group] = next_phase<Floats, typename L::Ints>(phase[group], increment[group]);
            }
        }
        for (std::size_t lane = 0; lane < USED * L::WIDTH; ++lane) {
            if (steady(voices_[lane])) {
                phases_[lane] = phase[lane / L::WIDTH][lane % L::WIDTH];
            }
        }
    }

    // Only the first eight lanes sound, and each of them steadily.
    [[nodiscard]] bool only_first_eight() const noexcept {
        const auto first = voices_.begin() + dsp::Lanes8::WIDTH;
        return std::any_of(voices_.begin(), first, steady) &&
               std::all_of(voices_.begin(), first,
                           [](const Voice& voice) {
                               return steady(voice) || voice.state == VoiceState::Free;
                           }) &&
               std::all_of(first, voices_.end(),
                           [](const Voice& voice) { return voice.state == VoiceState::Free; });
    }

    // `step_phases` and `play_steady` of the first eight voices in one loop, eight samples at a
    // time: the chain of a phase's steps runs beside the waves of the samples before, and the
    // phases turn from a row per sample into a row per voice in registers. The same sums in the
    // same order, so the same bits.
    template <Wave W>
    [[gnu::always_inline]] void play_first_eight(double attack_step, std::size_t count,
                                                 PassBuffers& buffers) noexcept {
        using L = dsp::Lanes8;
        using Floats = L::Floats;
        std::array<const float*, L::WIDTH> levels{};
        std::array<float, L::WIDTH> gains{};
        for (std::size_t lane = 0; lane < L::WIDTH; ++lane) {
            Voice& voice = voices_[lane];
            if (!steady(voice)) {
                continue;
            }
            gains[lane] = voice.velocity;
            levels[lane] = buffers.sustain.data();
            if (voice.state == VoiceState::Sustain) {
                voice.level = buffers.sustain[count - 1];
                continue;
            }
            // The rows of phases are not needed here: they hold each voice's levels instead.
            float* row = buffers.phases.data() + lane * PASS_FRAMES;
            for (std::size_t t = 0; t < count; ++t) {
                advance_envelope(voice, lane, attack_step, buffers.decay_step[t],
                                 buffers.sustain[t]);
                row[t] = static_cast<float>(voice.level);
            }
            levels[lane] = row;
        }

        Floats phase = L::load(phases_.data());
        const Floats increment = L::load(increments_.data());
        // The phases of each eight samples are stepped one round of the loop ahead of their
        // waves, so that the chain of steps never waits for the waves to leave the processor.
        float* frames = buffers.phase_frames.data();
        const auto step_eight = [&](std::size_t t) {
            for (std::size_t row = 0; row < L::WIDTH; ++row) {
                L::store(frames + (t + row) * L::WIDTH, phase);
                phase = next_phase<Floats, L::Ints>(phase, increment);
            }
        };
        step_eight(0);
        for (std::size_t t = 0; t < count; t += L::WIDTH) {
            if (t + L::WIDTH < count) {
                step_eight(t + L::WIDTH);
            }
            std::array<Floats, L::WIDTH> rows;
            for (std::size_t row = 0; row < L::WIDTH; ++row) {
                rows[row] = L::load(frames + (t + row) * L::WIDTH);
            }
            const unsigned near = near_ends<W>(rows, increment);
            dsp::transpose8(rows);
            Floats sum{};
            // Unrolled, so that each voice's row stays in its register.
#pragma GCC unroll 8
            for (std::size_t lane = 0; lane < L::WIDTH; ++lane) {
                if (levels[lane] != nullptr) {
                    sum += sound_of(L::load(levels[lane] + t),
                                    first_eight_wave<W>(rows[lane], increments_[lane],
                                                        ((near >> lane) & 1U) != 0),
                                    gains[lane]);
                }
            }
            L::store(buffers.sum.data() + t, sum);
        }
        for (std::size_t lane = 0; lane < L::WIDTH; ++lane) {
            if (levels[lane] != nullptr) {
                phases_[lane] = phase[lane];
            }
        }
    }

    // For a saw, a bit for each of the eight voices whose phase comes near an end on one of the
    // rows of samples, tested for all voices at once: the voices whose `blep` finds a phase to
    // correct. Every bit for the other waves.
    template <Wave W>
    [[gnu::always_inline]] static unsigned near_ends(
        const std::array<dsp::Float8, dsp::Lanes8::WIDTH>& rows, dsp::Float8 increment) noexcept {
        if constexpr (W != Wave::Saw) {
            return 0xFFU;
        } else {
            // The least and the greatest phase of each voice, then one test of each.
            dsp::Float8 least = rows[0];
            dsp::Float8 most = rows[0];
            for (std::size_t row = 1; row < rows.size(); ++row) {
                least = dsp::min_lanes(least, rows[row]);
                most = dsp::max_lanes(most, rows[row]);
            }
            const dsp::Int8 near = (least < increment) | (most > 1.0F - increment);
            return dsp::sign_bits8(near);
        }
    }

    // `oscillator` on eight phases of one voice, told by `near_ends` whether its saw needs the
    // correction: a saw clear of both ends is its plain ramp, the same bits without the test.
    template <Wave W>
    [[gnu::always_inline]] static dsp::Float8 first_eight_wave(dsp::Float8 p, float increment,
                                                               bool near) noexcept {
        if constexpr (W == Wave::Saw) {
            if (!near) {
                return 2.0F * p - 1.0F;
            }
        }
        return oscillator<W, dsp::Lanes8>(p, increment);
    }

    // A steady voice's envelope into the level row, then its sound added to the sum.
    template <Wave W, class L>
    [[gnu::always_inline]] void play_steady(std::size_t lane, double attack_step, std::size_t count,
                                            PassBuffers& buffers) noexcept {
        Voice& voice = voices_[lane];
        const float* level = buffers.sustain.data();
        if (voice.state == VoiceState::Sustain) {
            voice.level = buffers.sustain[count - 1];
        } else {
            level = buffers.level.data();
            for (std::size_t t = 0; t < count; ++t) {
                advance_envelope(voice, lane, attack_step, buffers.decay_step[t],
                                 buffers.sustain[t]);
                buffers.level[t] = static_cast<float>(voice.level);
            }
        }

        const float* phase = buffers.phases.data() + lane * PASS_FRAMES;
        const float increment = increments_[lane];
        const float velocity = voice.velocity;
        float* sum = buffers.sum.data();
        std::size_t t = 0;
        if constexpr (W != Wave::Sine) {
            for (; t + L::WIDTH <= count; t += L::WIDTH) {
                L::store(sum + t,
                         L::load(sum + t) +
                             sound_of(L::load(level + t),
                                      oscillator<W, L>(L::load(phase + t), increment), velocity));
            }
        }
        for (; t < count; ++t) {
            sum[t] += sound_of(level[t], oscillator<W>(phase[t], increment), velocity);
        }
    }

    // A voice in release or steal, which may fall silent and start its waiting note within the
    // pass: one sample at a time.
    template <Wave W>
    void play_changing(std::size_t lane, double attack_step, std::size_t count,
                       PassBuffers& buffers) noexcept {
        Voice& voice = voices_[lane];
        float& phase = phases_[lane];
        const float& increment = increments_[lane];
        for (std::size_t t = 0; t < count; ++t) {
            if (!advance_envelope(voice, lane, attack_step, buffers.decay_step[t],
                                  buffers.sustain[t])) {
                continue;
            }
            buffers.sum[t] += sound_of(static_cast<float>(voice.level),
                                       oscillator<W>(phase, increment), voice.velocity);
            phase = next_phase<float, std::int32_t>(phase, increment);
        }
    }

    template <class L>
    [[gnu::always_inline]] static void write_output(DeviceIo io, std::uint32_t first,
                                                    std::size_t count,
                                                    PassBuffers& buffers) noexcept {
        using Floats = typename L::Floats;
        const float* gain = buffers.gain.data();
        const float* sum = buffers.sum.data();
        std::size_t t = 0;
        // The saturation is one long chain of steps for each vector, in two loops so that the
        // processor holds the chains of more vectors at once.
        using Ints = typename L::Ints;
        float* exp = buffers.exp.data();
        for (std::size_t n = 0; n + L::WIDTH <= count; n += L::WIDTH) {
            L::store(exp + n,
                     dsp::tanh_exp_lanes<Floats, Ints>(L::load(gain + n) * L::load(sum + n)));
        }
        for (; t + L::WIDTH <= count; t += L::WIDTH) {
            const Floats x = L::load(gain + t) * L::load(sum + t);
            const Floats out = dsp::flush_output_lanes<Floats, Ints>(
                dsp::tanh_from_exp_lanes<Floats, Ints>(x, L::load(exp + t)));
            L::store(&io.left[first + t], out);
            L::store(&io.right[first + t], out);
        }
        for (; t < count; ++t) {
            const float out = dsp::flush_output(dsp::tanh_of(gain[t] * sum[t]));
            io.left[first + t] = out;
            io.right[first + t] = out;
        }
    }

    // One step of the voice's envelope. False when the voice sounds nothing on this sample.
    bool advance_envelope(Voice& voice, std::size_t lane, double attack_step, double decay_step,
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
                        start(lane, *voice.pending);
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
    alignas(16) std::array<float, VOICES> phases_{};
    alignas(16) std::array<float, VOICES> increments_{};
    std::uint64_t serial_ = 0;
    // Whether the passes run eight lanes wide.
    bool wide_;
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
