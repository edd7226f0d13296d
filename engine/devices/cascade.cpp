// Cascade, the arpeggiator: the notes held on the input are played one step at a time on a grid
// of note values. Received notes only change the set of held notes; every output note is made by
// a step. Steps follow the transport's ticks while it plays and the device's own tick count while
// it is stopped, so live playing arpeggiates too. Built on the control side, played on the audio
// thread.
#include "engine/devices/cascade.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/notes/note_rules.hpp"
#include "engine/msg/device_kind.hpp"
#include "engine/time/ticks.hpp"

namespace norva::cascade {
namespace {

enum Param : std::uint32_t {
    Order,
    Rate,
    Feel,
    Octaves,
    Repeats,
    Gate,
    VelocitySource,
    Velocity,
    Accent,
    Latch,
    Restart,
    Seed,
};

enum class Walk : std::uint32_t { Up, Down, UpDown, DownUp, Played, Random, Chord };

constexpr std::array<std::string_view, 7> ORDERS{"up",     "down",   "up_down", "down_up",
                                                 "played", "random", "chord"};
constexpr std::array<std::string_view, 7> RATES{
    "whole", "half", "quarter", "eighth", "sixteenth", "thirty_second", "sixty_fourth"};
constexpr std::array<std::string_view, 3> FEELS{"straight", "dotted", "triplet"};
constexpr std::array<std::string_view, 2> SOURCES{"input", "fixed"};
constexpr std::array<std::string_view, 2> RESTARTS{"new_chord", "free"};

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Order, "order").choices(ORDERS)
        .doc("How the held notes are walked: up, down, up then down, down then up, in the order "
             "they were played, in a repeatable random order, or all together as a chord."),
    param(Rate, "rate").choices(RATES).initial(4)
        .doc("The note value of a step on the transport's grid, from a whole note to a "
             "sixty-fourth."),
    param(Feel, "feel").choices(FEELS)
        .doc("Straight steps, dotted ones (one and a half times longer) or triplet ones (two "
             "thirds as long)."),
    param(Octaves, "octaves").range(1, 4).step(1).initial(1)
        .doc("Spreads the held notes over 1 to 4 octaves upward."),
    param(Repeats, "repeats").range(1, 4).step(1).initial(1)
        .doc("Plays each note of the pattern 1 to 4 times in a row."),
    param(Gate, "gate").range(1, 200).step(1).initial(80).percent()
        .doc("A note's length as a share of the step, from 1 % (a click) to 200 % (two steps: the "
             "notes overlap)."),
    param(VelocitySource, "velocity_source").choices(SOURCES)
        .doc("Keeps the velocity each note was played with, or gives every note the fixed "
             "velocity."),
    param(Velocity, "velocity").range(1, 127).step(1).initial(100)
        .doc("The fixed velocity, from 1 to 127."),
    param(Accent, "accent").range(0, 60).step(1)
        .doc("Extra velocity, in steps of 127, for the first step of each pass of the pattern."),
    param(Latch, "latch").choices(OFF_ON_CHOICES)
        .doc("Keeps the pattern going after the keys are released, until the next chord is "
             "played."),
    param(Restart, "restart").choices(RESTARTS)
        .doc("Starts the pattern over at each new chord, or lets it run free, one pattern note per "
             "grid step."),
    param(Seed, "seed").range(0, 1000).step(1)
        .doc("Seed of the random order: a step draws from the seed and its place in the song, so "
             "the same song plays the same notes from any start."),
};
// clang-format on

constexpr std::size_t HELD = 16;
constexpr std::size_t SOUNDING = 128;
constexpr std::size_t PATTERN = 64;
constexpr std::uint32_t MAX_STEPS_PER_BLOCK = 24;
constexpr double STEP_EPSILON = 0.000001;
constexpr double FRAME_EPSILON = 0.0001;

struct HeldNote {
    std::uint64_t stamp = 0;
    std::uint32_t received_id = 0;
    float velocity = 0.0F;
    float detune = 0.0F;
    std::uint8_t pitch = 0;
    bool in_pattern = false;
    bool key_down = false;
};

struct ArpNote {
    std::uint64_t end = 0;
    std::uint32_t output_id = 0;
    std::uint8_t pitch = 0;
    bool sounding = false;
};

struct PatternEntry {
    float velocity = 0.0F;
    float detune = 0.0F;
    std::int32_t pitch = 0;
    std::int32_t octave = 0;
};

std::uint64_t step_index_at(double tick, std::int64_t step_ticks) noexcept {
    const double index = std::ceil(tick / static_cast<double>(step_ticks) - STEP_EPSILON);
    if (!(index > 0.0)) {
        return 0;
    }
    return index >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                           : static_cast<std::uint64_t>(index);
}

class Cascade final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Cascade(const AudioConfig& config) : rate_(config.buffer_rate()) {
        for_each_default([this](std::uint32_t id, float value) { store(id, value); });
        step_length_changed_ = true;
    }

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        if (io.output_events == nullptr) {
            return;
        }
        output_ = io.output_events;
        frames_ = context.frames;
        const bool playing = context.playing;
        const double ticks_per_frame =
            ticks_per_second(context.tempo) / notes::block_rate(context, rate_);
        const bool can_step =
            std::isfinite(ticks_per_frame) && ticks_per_frame > 0.0 && context.frames > 0;

        start_tick_ = !started_ || playing || was_playing_
                          ? (std::isfinite(context.tick) ? context.tick : 0.0)
                          : end_tick_;
        ticks_per_frame_ = ticks_per_frame;

        stopped_in_block_ = started_ && was_playing_ && !playing;
        if (stopped_in_block_) {
            end_notes_at_stop();
        }
        if (!started_ || playing != was_playing_ || step_length_changed_ ||
            std::abs(start_tick_ - end_tick_) > 0.5) {
            resync();
        }

        steps_played_ = 0;
        notes::InputFrames frames(context);
        for (const DeviceEvent& event : events) {
            const std::uint32_t frame = frames.next(event);
            while (can_step && steps_played_ < MAX_STEPS_PER_BLOCK) {
                const std::optional<std::uint32_t> step = next_step_frame();
                if (!step || *step >= frame) {
                    break;
                }
                play_step(*step);
            }
            end_notes(notes::saturating_add(clock_, frame), Limit::Inclusive);
            apply(event, frame);
        }
        while (can_step && steps_played_ < MAX_STEPS_PER_BLOCK) {
            const std::optional<std::uint32_t> step = next_step_frame();
            if (!step) {
                break;
            }
            play_step(*step);
        }

        end_notes(notes::saturating_add(clock_, context.frames), Limit::Exclusive);
        const double end_tick = start_tick_ + context.frames * ticks_per_frame;
        if (steps_played_ == MAX_STEPS_PER_BLOCK) {
            next_step_ = step_index_at(end_tick, step_ticks_);
        }
        end_tick_ = std::isfinite(end_tick) ? end_tick : 0.0;
        started_ = true;
        was_playing_ = playing;
        clock_ = notes::saturating_add(clock_, context.frames);
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        if (const std::optional<float> conformed = conform(id, value)) {
            store(id, *conformed);
        }
    }

    void reset() noexcept override {
        started_ = false;
        new_chord_ = false;
        steps_since_chord_ = 0;
        held_ = {};
        sounding_ = {};
        last_played_step_.reset();
    }

private:
    enum class Limit { Inclusive, Exclusive };

    void store(std::uint32_t id, float value) noexcept {
        const auto whole = static_cast<std::uint32_t>(value);
        switch (id) {
            case Order:
                walk_ = static_cast<Walk>(std::min<std::uint32_t>(whole, 6));
                break;
            case Rate:
                rate_choice_ = whole;
                update_step_length();
                break;
            case Feel:
                feel_choice_ = whole;
                update_step_length();
                break;
            case Octaves:
                octaves_ = std::clamp<std::uint32_t>(whole, 1, 4);
                break;
            case Repeats:
                repeats_ = std::clamp<std::uint32_t>(whole, 1, 4);
                break;
            case Gate:
                gate_ = static_cast<double>(value) / 100.0;
                break;
            case VelocitySource:
                fixed_source_ = value == 1.0F;
                break;
            case Velocity:
                fixed_velocity_ = value / 127.0F;
                break;
            case Accent:
                accent_ = value;
                break;
            case Latch:
                latch_ = value == 1.0F;
                if (!latch_) {
                    for (HeldNote& note : held_) {
                        note.in_pattern = note.in_pattern && note.key_down;
                    }
                }
                break;
            case Restart:
                free_restart_ = value == 1.0F;
                break;
            case Seed:
                seed_ = static_cast<std::uint64_t>(value);
                break;
            default:
                break;
        }
    }

    void update_step_length() noexcept {
        const std::uint32_t shift = std::min<std::uint32_t>(rate_choice_, 6);
        std::int64_t ticks = WHOLE_NOTE_TICKS >> shift;
        if (feel_choice_ == 1) {
            ticks += (WHOLE_NOTE_TICKS / 2) >> shift;
        } else if (feel_choice_ == 2) {
            ticks = ticks * 2 / 3;
        }
        step_ticks_ = ticks;
        step_length_changed_ = true;
    }

    // A jump of the position takes the step that lies less than a frame back, so that a loop
    // whose start falls between two samples keeps its downbeat; unless that step has just sounded.
    void resync() noexcept {
        next_step_ = step_index_at(start_tick_, step_ticks_);
        if (next_step_ > 0) {
            const std::uint64_t previous = next_step_ - 1;
            const double previous_tick =
                static_cast<double>(previous) * static_cast<double>(step_ticks_);
            if (previous_tick > start_tick_ - ticks_per_frame_ && last_played_step_ != previous) {
                next_step_ = previous;
            }
        }
        step_length_changed_ = false;
    }

    [[nodiscard]] std::optional<std::uint32_t> next_step_frame() const noexcept {
        const double frame = std::floor(
            (static_cast<double>(next_step_) * static_cast<double>(step_ticks_) - start_tick_) /
                ticks_per_frame_ +
            FRAME_EPSILON);
        const double at = frame < 0.0 || !std::isfinite(frame) ? 0.0 : frame;
        if (at >= static_cast<double>(frames_)) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(at);
    }

    void end_notes_at_stop() noexcept {
        for (ArpNote& note : sounding_) {
            if (note.sounding) {
                note.sounding = false;
                send(DeviceEvent::note_off(0, note.output_id, note.pitch));
            }
        }
        for (HeldNote& note : held_) {
            note.in_pattern = note.in_pattern && note.key_down;
        }
    }

    void apply(const DeviceEvent& event, std::uint32_t frame) noexcept {
        switch (event.kind) {
            case DeviceEvent::Kind::NoteOn:
                hold(event);
                break;
            case DeviceEvent::Kind::NoteOff:
                release(event.id);
                break;
            case DeviceEvent::Kind::AllNotesOff:
                output_->push(DeviceEvent::all_notes_off(frame));
                held_ = {};
                sounding_ = {};
                break;
            case DeviceEvent::Kind::ParamChange:
                set_param(event.id, event.value);
                if (step_length_changed_) {
                    step_length_changed_ = false;
                    next_step_ = step_index_at(start_tick_ + frame * ticks_per_frame_, step_ticks_);
                }
                break;
        }
    }

    void hold(const DeviceEvent& event) noexcept {
        const std::uint8_t pitch = notes::cap_pitch(event.pitch);
        const bool any_down = std::ranges::any_of(
            held_, [](const HeldNote& note) { return note.in_pattern && note.key_down; });
        if (!any_down) {
            held_ = {};
            new_chord_ = true;
        }
        ++stamp_;
        HeldNote* record = nullptr;
        for (HeldNote& note : held_) {
            if (note.in_pattern &&
                (note.pitch == pitch || (note.key_down && note.received_id == event.id))) {
                record = &note;
                break;
            }
        }
        if (record == nullptr) {
            const auto free =
                std::ranges::find_if(held_, [](const HeldNote& note) { return !note.in_pattern; });
            record = free != held_.end() ? &*free
                                         : &*std::ranges::min_element(held_, {}, &HeldNote::stamp);
        }
        *record = {stamp_,
                   event.id,
                   notes::clean_velocity(event.value),
                   notes::clean_detune(event.detune),
                   pitch,
                   true,
                   true};
    }

    // In the block where the transport stopped, the releases that the stop sends end the pattern
    // even with latch on; otherwise the latched arpeggio would never end.
    void release(std::uint32_t received_id) noexcept {
        for (HeldNote& note : held_) {
            if (note.in_pattern && note.key_down && note.received_id == received_id) {
                if (latch_ && !stopped_in_block_) {
                    note.key_down = false;
                } else {
                    note.in_pattern = false;
                }
                return;
            }
        }
    }

    void play_step(std::uint32_t step_frame) noexcept {
        const std::uint32_t frame = std::max(step_frame, output_->last_frame());
        end_notes(notes::saturating_add(clock_, frame), Limit::Inclusive);
        const std::uint64_t k = next_step_;
        ++steps_played_;
        last_played_step_ = k;
        next_step_ = k == std::numeric_limits<std::uint64_t>::max() ? k : k + 1;

        std::array<PatternEntry, PATTERN> pattern{};
        const std::size_t width = build_pattern(pattern);

        std::uint64_t count = k;
        if (!free_restart_) {
            count = new_chord_ ? 0 : steps_since_chord_;
            new_chord_ = false;
            steps_since_chord_ = count + 1;
        }
        if (width == 0) {
            return;
        }
        const std::uint64_t pass = count / repeats_;
        const std::uint64_t cycle = walk_ == Walk::Chord ? 1
                                    : (walk_ == Walk::UpDown || walk_ == Walk::DownUp) && width > 1
                                        ? 2 * width - 2
                                        : width;
        const bool accented = count % std::max<std::uint64_t>(1, repeats_ * cycle) == 0;

        const double end_offset =
            std::floor((static_cast<double>(k) * static_cast<double>(step_ticks_) +
                        gate_ * static_cast<double>(step_ticks_) - start_tick_) /
                           ticks_per_frame_ +
                       FRAME_EPSILON);
        const auto end_frames = static_cast<std::uint64_t>(
            std::isfinite(end_offset) ? std::clamp(end_offset, 0.0, 4'294'967'295.0) : 0.0);
        const std::uint64_t end =
            notes::saturating_add(clock_, std::max<std::uint64_t>(frame + 1, end_frames));

        const auto play_entry = [&](const PatternEntry& entry) {
            float velocity = fixed_source_ ? fixed_velocity_ : entry.velocity;
            velocity += accented ? accent_ / 127.0F : 0.0F;
            play(static_cast<std::uint8_t>(entry.pitch), std::clamp(velocity, 0.0F, 1.0F),
                 entry.detune, frame, end);
        };
        if (walk_ == Walk::Chord) {
            std::for_each(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(width),
                          play_entry);
            return;
        }
        play_entry(pattern[entry_index(k, pass, width)]);
    }

    std::size_t build_pattern(std::array<PatternEntry, PATTERN>& pattern) const noexcept {
        std::array<const HeldNote*, HELD> played{};
        std::size_t held = 0;
        for (const HeldNote& note : held_) {
            if (note.in_pattern) {
                played[held++] = &note;
            }
        }
        std::sort(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(held),
                  [](const HeldNote* a, const HeldNote* b) { return a->stamp < b->stamp; });
        std::size_t width = 0;
        for (std::uint32_t octave = 0; octave < octaves_; ++octave) {
            for (std::size_t index = 0; index < held && width < PATTERN; ++index) {
                const std::int32_t pitch =
                    played[index]->pitch + 12 * static_cast<std::int32_t>(octave);
                if (pitch <= 127) {
                    pattern[width++] = {played[index]->velocity, played[index]->detune, pitch,
                                        static_cast<std::int32_t>(octave)};
                }
            }
        }
        if (walk_ == Walk::Played) {
            return width;
        }
        std::sort(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(width),
                  [](const PatternEntry& a, const PatternEntry& b) {
                      return a.pitch != b.pitch ? a.pitch < b.pitch : a.octave < b.octave;
                  });
        std::size_t kept = 0;
        for (std::size_t index = 0; index < width; ++index) {
            if (kept == 0 || pattern[index].pitch != pattern[kept - 1].pitch) {
                pattern[kept++] = pattern[index];
            }
        }
        return kept;
    }

    [[nodiscard]] std::size_t entry_index(std::uint64_t k, std::uint64_t pass,
                                          std::size_t width) const noexcept {
        const std::uint64_t w = width;
        const auto up_down = [&] {
            if (w == 1) {
                return std::uint64_t{0};
            }
            const std::uint64_t s = pass % (2 * w - 2);
            return s < w ? s : 2 * w - 2 - s;
        };
        switch (walk_) {
            case Walk::Down:
                return static_cast<std::size_t>(w - 1 - pass % w);
            case Walk::UpDown:
                return static_cast<std::size_t>(up_down());
            case Walk::DownUp:
                return static_cast<std::size_t>(w - 1 - up_down());
            case Walk::Random: {
                const std::uint64_t group = k - k % repeats_;
                const notes::NotePosition position{
                    static_cast<std::int64_t>(group * static_cast<std::uint64_t>(step_ticks_)), 0};
                const double u = notes::draw(notes::note_key(seed_, position, 0), 0);
                return static_cast<std::size_t>(std::min<std::uint64_t>(
                    static_cast<std::uint64_t>(u * static_cast<double>(w)), w - 1));
            }
            default:
                return static_cast<std::size_t>(pass % w);
        }
    }

    void play(std::uint8_t pitch, float velocity, float detune, std::uint32_t frame,
              std::uint64_t end) noexcept {
        const std::uint32_t at = frame_in_block(frame);
        for (ArpNote& note : sounding_) {
            if (note.sounding && note.pitch == pitch) {
                note.sounding = false;
                send(DeviceEvent::note_off(at, note.output_id, note.pitch));
            }
        }
        auto record =
            std::ranges::find_if(sounding_, [](const ArpNote& note) { return !note.sounding; });
        if (record == sounding_.end()) {
            record = std::ranges::min_element(sounding_, {}, &ArpNote::end);
            record->sounding = false;
            send(DeviceEvent::note_off(at, record->output_id, record->pitch));
        }
        const std::uint32_t id = ids_.take([this](std::uint32_t candidate) {
            return std::ranges::any_of(sounding_, [candidate](const ArpNote& note) {
                return note.sounding && note.output_id == candidate;
            });
        });
        send(DeviceEvent::note_on(at, id, pitch, velocity, detune));
        *record = {end, id, pitch, true};
    }

    void end_notes(std::uint64_t limit, Limit kind) noexcept {
        while (true) {
            ArpNote* first = nullptr;
            for (ArpNote& note : sounding_) {
                const bool due = kind == Limit::Inclusive ? note.end <= limit : note.end < limit;
                if (note.sounding && due && (first == nullptr || note.end < first->end)) {
                    first = &note;
                }
            }
            if (first == nullptr) {
                return;
            }
            first->sounding = false;
            const std::uint64_t offset = first->end > clock_ ? first->end - clock_ : 0;
            send(DeviceEvent::note_off(frame_in_block(static_cast<std::uint32_t>(
                                           std::min<std::uint64_t>(offset, frames_))),
                                       first->output_id, first->pitch));
        }
    }

    [[nodiscard]] std::uint32_t frame_in_block(std::uint32_t frame) const noexcept {
        return frames_ == 0 ? 0 : std::min(frame, frames_ - 1);
    }

    void send(const DeviceEvent& event) noexcept { notes::send(*output_, event); }

    double rate_;
    EventBuffer* output_ = nullptr;
    std::uint32_t frames_ = 0;
    std::array<HeldNote, HELD> held_{};
    std::array<ArpNote, SOUNDING> sounding_{};
    std::int64_t step_ticks_ = 240;
    std::uint32_t rate_choice_ = 4;
    std::uint32_t feel_choice_ = 0;
    std::uint32_t octaves_ = 1;
    std::uint32_t repeats_ = 1;
    double gate_ = 0.8;
    std::uint64_t seed_ = 0;
    Walk walk_ = Walk::Up;
    float fixed_velocity_ = 100.0F / 127.0F;
    float accent_ = 0.0F;
    bool fixed_source_ = false;
    bool latch_ = false;
    bool free_restart_ = false;
    std::uint64_t stamp_ = 0;
    std::uint64_t clock_ = 0;
    std::uint64_t next_step_ = 0;
    std::optional<std::uint64_t> last_played_step_;
    double end_tick_ = 0.0;
    double start_tick_ = 0.0;
    double ticks_per_frame_ = 0.0;
    std::uint64_t steps_since_chord_ = 0;
    std::uint32_t steps_played_ = 0;
    notes::OutputIds ids_;
    bool started_ = false;
    bool was_playing_ = false;
    bool step_length_changed_ = true;
    bool new_chord_ = false;
    bool stopped_in_block_ = false;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Cascade),
    .id = "norva.cascade",
    .name = "Cascade",
    .role = DeviceRole::MidiEffect,
    .params = PARAMS,
    .state_bytes = 1'313'272,
    .writes_events = true,
    .output_events_per_input = 1,
    .extra_output_events = 3201,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Cascade>(config);
}

}  // namespace norva::cascade
