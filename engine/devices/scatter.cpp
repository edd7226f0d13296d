// Scatter: a repeatable chance moves some received notes to another pitch, one of up to 24
// choices an interval apart, above, below or around the note, in semitones or degrees of the key.
// The release of a moved note ends the moved pitch. Built on the control side, played on the audio
// thread.
#include "engine/devices/scatter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/notes/note_rules.hpp"
#include "engine/msg/device_kind.hpp"

namespace norva::scatter {
namespace {

enum Param : std::uint32_t { Chance, Choices, Interval, Direction, Mode, Order, Seed };

enum class Toward : std::uint32_t { Up, Down, Around };

constexpr std::array<std::string_view, 3> DIRECTIONS{"up", "down", "around"};
constexpr std::array<std::string_view, 2> MODES{"semitones", "scale"};
constexpr std::array<std::string_view, 2> ORDERS{"random", "cycle"};

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Chance, "chance").range(0, 100).step(1).initial(50).percent()
        .doc("Chance that a received note comes out at another pitch, from 0 (never: the notes go "
             "through unchanged) to 100 % (every note)."),
    param(Choices, "choices").range(1, 24).step(1).initial(2)
        .doc("How many pitches a moved note can take, each one interval further from the received "
             "note."),
    param(Interval, "interval").range(1, 12).step(1).initial(12)
        .doc("The distance between two choices, in semitones or in degrees of the project's scale: "
             "12 semitones is an octave."),
    param(Direction, "direction").choices(DIRECTIONS).initial(2)
        .doc("Where the choices lie: above the received note, below it, or around it (alternately "
             "above and below)."),
    param(Mode, "mode").choices(MODES)
        .doc("Intervals in semitones, or in degrees of the project's scale (every moved note is "
             "then in the scale); without a project scale, semitones."),
    param(Order, "order").choices(ORDERS)
        .doc("How a moved note picks its choice: by a repeatable random draw, or in turn, each "
             "moved note taking the next choice."),
    param(Seed, "seed").range(0, 1000).step(1)
        .doc("Seed of the draws: the same seed moves the same notes wherever the song starts; "
             "another seed, other notes."),
};
// clang-format on

constexpr std::size_t NOTES = 128;

struct ScatterNote {
    std::uint32_t generation = 0;
    std::uint32_t received_id = 0;
    std::uint8_t pitch = 0;
};

class Scatter final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Scatter(const AudioConfig& /*config*/)
        : notes_(device::zeroed_buffer<ScatterNote>(NOTES)) {
        for_each_default([this](std::uint32_t id, float value) { store(id, value); });
    }

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        if (io.output_events == nullptr) {
            return;
        }
        EventBuffer& output = *io.output_events;
        if (context.playing && !was_playing_) {
            cycle_counter_ = 0;
        }
        was_playing_ = context.playing;

        notes::InputFrames frames(context);
        for (const DeviceEvent& event : events) {
            const std::uint32_t frame = frames.next(event);
            switch (event.kind) {
                case DeviceEvent::Kind::NoteOn:
                    note_on(context, output, event, frame);
                    break;
                case DeviceEvent::Kind::NoteOff:
                    note_off(output, event, frame);
                    break;
                case DeviceEvent::Kind::AllNotesOff:
                    generation_ = notes::next_generation(generation_);
                    output.push(DeviceEvent::all_notes_off(frame));
                    break;
                case DeviceEvent::Kind::ParamChange:
                    set_param(event.id, event.value);
                    break;
            }
        }
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        if (const std::optional<float> conformed = conform(id, value)) {
            store(id, *conformed);
        }
    }

    void reset() noexcept override {
        generation_ = notes::next_generation(generation_);
        was_playing_ = false;
        note_counter_ = 0;
        cycle_counter_ = 0;
    }

private:
    void store(std::uint32_t id, float value) noexcept {
        switch (id) {
            case Chance:
                chance_ = static_cast<double>(value) / 100.0;
                break;
            case Choices:
                choices_ = static_cast<std::uint32_t>(value);
                break;
            case Interval:
                interval_ = static_cast<std::int32_t>(value);
                break;
            case Direction:
                direction_ = static_cast<Toward>(std::min(static_cast<std::uint32_t>(value), 2U));
                break;
            case Mode:
                scale_mode_ = value == 1.0F;
                break;
            case Order:
                cycle_order_ = value == 1.0F;
                break;
            case Seed:
                seed_ = static_cast<std::uint64_t>(value);
                break;
            default:
                break;
        }
    }

    void note_on(const BlockContext& context, EventBuffer& output, const DeviceEvent& event,
                 std::uint32_t frame) noexcept {
        const std::uint8_t pitch = notes::cap_pitch(event.pitch);
        ScatterNote* record = nullptr;
        for (ScatterNote& note : notes_) {
            if (note.generation == generation_ && note.received_id == event.id) {
                output.push(DeviceEvent::note_off(frame, event.id, note.pitch));
                record = &note;
                break;
            }
        }
        if (record == nullptr) {
            const auto free = std::ranges::find_if(
                notes_, [this](const ScatterNote& note) { return note.generation != generation_; });
            record = free == notes_.end() ? nullptr : &*free;
        }
        // With every record taken the note goes through unmoved, so that its release still ends
        // the right pitch.
        if (record == nullptr) {
            output.push(DeviceEvent::note_on(frame, event.id, pitch, event.value, event.detune));
            return;
        }

        const notes::NotePosition position = notes::note_position(context, frame, note_counter_);
        const std::uint64_t note_key = notes::note_key(seed_, position, pitch);
        std::uint8_t moved = pitch;
        if (notes::chance_passes(chance_, notes::draw(note_key, 0))) {
            moved = moved_pitch(pitch, context.key_at(frame), note_key);
        }
        *record = {generation_, event.id, moved};
        output.push(DeviceEvent::note_on(frame, event.id, moved, event.value, event.detune));
    }

    [[nodiscard]] std::uint8_t moved_pitch(std::uint8_t pitch, std::uint16_t key,
                                           std::uint64_t note_key) noexcept {
        const std::uint32_t count = std::clamp<std::uint32_t>(choices_, 1, 24);
        std::uint32_t choice = 0;
        if (cycle_order_) {
            choice = static_cast<std::uint32_t>(cycle_counter_ % count);
            ++cycle_counter_;
        } else {
            choice =
                std::min(static_cast<std::uint32_t>(notes::draw(note_key, 1) * count), count - 1);
        }
        std::int32_t step = static_cast<std::int32_t>(choice) + 1;
        if (direction_ == Toward::Down) {
            step = -step;
        } else if (direction_ == Toward::Around) {
            step = step % 2 == 1 ? (step + 1) / 2 : -step / 2;
        }
        const std::int32_t distance = step * interval_;
        const auto fits = [](std::int32_t candidate) { return candidate >= 0 && candidate <= 127; };
        if (scale_mode_ && key != 0) {
            for (const std::int32_t degrees : {distance, 0, 1}) {
                const std::int32_t candidate = notes::scale_degree_shift(pitch, degrees, key);
                if (fits(candidate)) {
                    return static_cast<std::uint8_t>(candidate);
                }
            }
            return pitch;
        }
        return fits(pitch + distance) ? static_cast<std::uint8_t>(pitch + distance) : pitch;
    }

    void note_off(EventBuffer& output, const DeviceEvent& event, std::uint32_t frame) noexcept {
        std::uint8_t pitch = event.pitch;
        for (ScatterNote& note : notes_) {
            if (note.generation == generation_ && note.received_id == event.id) {
                pitch = note.pitch;
                note.generation = 0;
                break;
            }
        }
        output.push(DeviceEvent::note_off(frame, event.id, pitch));
    }

    std::vector<ScatterNote> notes_;
    std::uint32_t generation_ = 1;
    double chance_ = 0.5;
    std::uint64_t seed_ = 0;
    std::uint64_t note_counter_ = 0;
    std::uint64_t cycle_counter_ = 0;
    std::uint32_t choices_ = 2;
    std::int32_t interval_ = 12;
    Toward direction_ = Toward::Around;
    bool scale_mode_ = false;
    bool cycle_order_ = false;
    bool was_playing_ = false;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Scatter),
    .id = "norva.scatter",
    .name = "Scatter",
    .role = DeviceRole::MidiEffect,
    .params = PARAMS,
    .state_bytes = 1'312'320,
    .writes_events = true,
    .output_events_per_input = 2,
    .extra_output_events = 0,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Scatter>(config);
}

}  // namespace norva::scatter
