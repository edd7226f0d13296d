// Trim: every note gets a length of its own making, a time in seconds or a note value of the
// tempo with a feel and a gate, optionally following the pitch. A note starts when its key is
// pressed or when it is released, and ends when its length has run out, whatever the key does.
// Built on the control side, played on the audio thread.
#include "engine/devices/trim.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <tuple>

#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/notes/note_rules.hpp"
#include "engine/msg/device_kind.hpp"
#include "engine/time/ticks.hpp"

namespace norva::trim {
namespace {

enum Param : std::uint32_t { Mode, Time, Division, Feel, Gate, Trigger, KeyTrack };

constexpr std::array<std::string_view, 2> MODES{"free", "synced"};
constexpr std::array<std::string_view, 9> DIVISIONS{"sixty_fourth", "thirty_second", "sixteenth",
                                                    "eighth",       "quarter",       "half",
                                                    "bar",          "two_bars",      "four_bars"};
constexpr std::array<std::string_view, 3> FEELS{"straight", "triplet", "dotted"};
constexpr std::array<std::string_view, 2> TRIGGERS{"start", "release"};

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Mode, "mode").choices(MODES).initial(1)
        .doc("Sets the length as a time (free) or as a note value that follows the project's tempo "
             "(synced)."),
    param(Time, "time").range(0.001, 10).initial(0.1).seconds().logarithmic()
        .doc("The length of every note in free mode, from 1 ms to 10 s."),
    param(Division, "division").choices(DIVISIONS).initial(2)
        .doc("The note value of every note in synced mode, from a sixty-fourth note to four bars "
             "of the time signature."),
    param(Feel, "feel").choices(FEELS)
        .doc("In synced mode: straight, triplet (two thirds of the note value) or dotted (one and "
             "a half times the note value)."),
    param(Gate, "gate").range(1, 200).initial(100).percent()
        .doc("In synced mode, the share of the note value that a note lasts, from 1 % to 200 %."),
    param(Trigger, "trigger").choices(TRIGGERS)
        .doc("When a note starts: when its key is pressed, or when it is let go, at the velocity "
             "it was pressed with."),
    param(KeyTrack, "key_track").range(-100, 100).percent()
        .doc("How the length follows the pitch, from -100 % to +100 %: at +100 % it doubles one "
             "octave below C4 and halves one octave above."),
};
// clang-format on

constexpr std::size_t NOTES = 128;
constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();
constexpr double MAX_LENGTH = 1099511627776.0;  // 2^40 samples

struct TrimNote {
    std::uint64_t end = 0;
    std::uint64_t sequence = 0;
    std::uint32_t output_id = 0;
    std::uint8_t pitch = 0;
};

struct TrimWaiting {
    std::uint64_t sequence = 0;
    std::uint32_t received_id = 0;
    float velocity = 0.0F;
    float detune = 0.0F;
    std::uint8_t pitch = 0;
};

class Trim final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Trim(const AudioConfig& config) : rate_(config.buffer_rate()) {
        for_each_default([this](std::uint32_t id, float value) { store(id, value); });
    }

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        if (io.output_events == nullptr) {
            return;
        }
        output_ = io.output_events;
        if (was_playing_ && !context.playing) {
            while (sounding_count_ > 0) {
                end_note(0, 0);
            }
            waiting_count_ = 0;
        }
        was_playing_ = context.playing;

        notes::InputFrames frames(context);
        std::uint32_t previous_frame = 0;
        for (const DeviceEvent& event : events) {
            const std::uint32_t frame = frames.next(event);
            end_due(notes::saturating_add(clock_, frame), Limit::Inclusive, previous_frame);
            apply(context, event, frame);
            previous_frame = frame;
        }
        end_due(notes::saturating_add(clock_, context.frames), Limit::Exclusive, previous_frame);
        clock_ = notes::saturating_add(clock_, context.frames);
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        if (const std::optional<float> conformed = conform(id, value)) {
            store(id, *conformed);
        }
    }

    void reset() noexcept override {
        sounding_count_ = 0;
        waiting_count_ = 0;
        earliest_ = NONE;
        was_playing_ = false;
    }

private:
    enum class Limit { Inclusive, Exclusive };

    void store(std::uint32_t id, float value) noexcept {
        // Choices are never negative; other parameters may be, and never read this.
        const auto whole = value > 0.0F ? static_cast<std::uint32_t>(value) : 0U;
        switch (id) {
            case Mode:
                synced_ = whole == 1;
                break;
            case Time:
                time_ = value;
                break;
            case Division:
                division_ = std::min<std::uint32_t>(whole, 8);
                break;
            case Feel:
                feel_ = std::min<std::uint32_t>(whole, 2);
                break;
            case Gate:
                gate_ = value;
                break;
            case Trigger:
                on_release_ = whole == 1;
                break;
            case KeyTrack:
                key_track_ = value;
                break;
            default:
                break;
        }
    }

    void apply(const BlockContext& context, const DeviceEvent& event,
               std::uint32_t frame) noexcept {
        switch (event.kind) {
            case DeviceEvent::Kind::NoteOn: {
                remove_waiting(event.id);
                const TrimWaiting pressed{0, event.id, notes::clean_velocity(event.value),
                                          notes::clean_detune(event.detune),
                                          notes::cap_pitch(event.pitch)};
                if (!on_release_) {
                    start(context, pressed, frame);
                    break;
                }
                if (waiting_count_ == NOTES) {
                    const auto oldest = std::ranges::min_element(waiting_.begin(),
                                                                 waiting_.begin() + waiting_count_,
                                                                 {}, &TrimWaiting::sequence);
                    *oldest = waiting_[--waiting_count_];
                }
                waiting_[waiting_count_] = pressed;
                waiting_[waiting_count_++].sequence = ++sequence_;
                break;
            }
            case DeviceEvent::Kind::NoteOff:
                for (std::size_t index = 0; index < waiting_count_; ++index) {
                    if (waiting_[index].received_id == event.id) {
                        const TrimWaiting pressed = waiting_[index];
                        waiting_[index] = waiting_[--waiting_count_];
                        start(context, pressed, frame);
                        break;
                    }
                }
                break;
            case DeviceEvent::Kind::AllNotesOff:
                output_->push(DeviceEvent::all_notes_off(frame));
                sounding_count_ = 0;
                waiting_count_ = 0;
                earliest_ = NONE;
                break;
            case DeviceEvent::Kind::ParamChange:
                set_param(event.id, event.value);
                break;
        }
    }

    void remove_waiting(std::uint32_t received_id) noexcept {
        for (std::size_t index = 0; index < waiting_count_; ++index) {
            if (waiting_[index].received_id == received_id) {
                waiting_[index] = waiting_[--waiting_count_];
                return;
            }
        }
    }

    [[nodiscard]] std::uint64_t length(std::uint8_t pitch, float detune,
                                       const BlockContext& context) const noexcept {
        double seconds = time_;
        if (synced_) {
            constexpr std::array<Tick, 6> SHORT{PPQ / 16, PPQ / 8, PPQ / 4, PPQ / 2, PPQ, 2 * PPQ};
            Tick ticks = 0;
            if (division_ < SHORT.size()) {
                ticks = SHORT[division_];
            } else {
                const auto bar =
                    static_cast<Tick>(device::bar_ticks(context.numerator, context.denominator));
                ticks = bar << (division_ - SHORT.size());
            }
            constexpr std::array<double, 3> FACTORS{1.0, 2.0 / 3.0, 1.5};
            seconds = static_cast<double>(ticks) * FACTORS[feel_] * static_cast<double>(gate_) /
                      100.0 / ticks_per_second(context.tempo);
        }
        if (key_track_ != 0.0F) {
            seconds *= std::exp2(static_cast<double>(key_track_) / 100.0 *
                                 (60.0 - (pitch + static_cast<double>(detune) / 100.0)) / 12.0);
        }
        const double samples = std::round(seconds * notes::block_rate(context, rate_));
        if (!std::isfinite(samples)) {
            return 1;
        }
        return static_cast<std::uint64_t>(std::clamp(samples, 1.0, MAX_LENGTH));
    }

    void start(const BlockContext& context, const TrimWaiting& pressed,
               std::uint32_t frame) noexcept {
        if (sounding_count_ == NOTES) {
            const auto oldest = std::ranges::min_element(
                sounding_.begin(), sounding_.begin() + sounding_count_, {}, &TrimNote::sequence);
            end_note(static_cast<std::size_t>(oldest - sounding_.begin()), frame);
        }
        const std::uint32_t id = ids_.take([this](std::uint32_t candidate) {
            return std::any_of(
                sounding_.begin(), sounding_.begin() + sounding_count_,
                [candidate](const TrimNote& note) { return note.output_id == candidate; });
        });
        notes::send(*output_, DeviceEvent::note_on(frame, id, pressed.pitch, pressed.velocity,
                                                   pressed.detune));
        const std::uint64_t end = notes::saturating_add(
            notes::saturating_add(clock_, frame), length(pressed.pitch, pressed.detune, context));
        sounding_[sounding_count_++] = {end, ++sequence_, id, pressed.pitch};
        earliest_ = std::min(earliest_, end);
    }

    void end_note(std::size_t index, std::uint32_t frame) noexcept {
        const TrimNote ended = sounding_[index];
        notes::send(*output_, DeviceEvent::note_off(frame, ended.output_id, ended.pitch));
        sounding_[index] = sounding_[--sounding_count_];
        if (ended.end == earliest_) {
            earliest_ = NONE;
            for (std::size_t other = 0; other < sounding_count_; ++other) {
                earliest_ = std::min(earliest_, sounding_[other].end);
            }
        }
    }

    void end_due(std::uint64_t limit, Limit kind, std::uint32_t floor_frame) noexcept {
        while (sounding_count_ > 0 &&
               (kind == Limit::Inclusive ? earliest_ <= limit : earliest_ < limit)) {
            std::size_t first = 0;
            for (std::size_t index = 1; index < sounding_count_; ++index) {
                if (std::tie(sounding_[index].end, sounding_[index].sequence) <
                    std::tie(sounding_[first].end, sounding_[first].sequence)) {
                    first = index;
                }
            }
            const std::uint64_t offset =
                sounding_[first].end > clock_ ? sounding_[first].end - clock_ : 0;
            const auto frame = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::max<std::uint64_t>(offset, floor_frame),
                                        std::numeric_limits<std::uint32_t>::max()));
            end_note(first, frame);
        }
    }

    double rate_;
    EventBuffer* output_ = nullptr;
    std::array<TrimNote, NOTES> sounding_{};
    std::array<TrimWaiting, NOTES> waiting_{};
    std::size_t sounding_count_ = 0;
    std::size_t waiting_count_ = 0;
    float time_ = 0.1F;
    float gate_ = 100.0F;
    float key_track_ = 0.0F;
    std::uint32_t division_ = 2;
    std::uint32_t feel_ = 0;
    bool synced_ = true;
    bool on_release_ = false;
    std::uint64_t clock_ = 0;
    std::uint64_t sequence_ = 0;
    std::uint64_t earliest_ = NONE;
    notes::OutputIds ids_;
    bool was_playing_ = false;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Trim),
    .id = "norva.trim",
    .name = "Trim",
    .role = DeviceRole::MidiEffect,
    .params = PARAMS,
    .state_bytes = 1'316'960,
    .writes_events = true,
    .output_events_per_input = 2,
    .extra_output_events = 128,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Trim>(config);
}

}  // namespace norva::trim
