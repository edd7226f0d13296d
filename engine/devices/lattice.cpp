// Lattice: every received note is put on a set of allowed notes (the project's key as it changes,
// a scale of the device's own, or a map of the twelve pitch classes), then transposed. Received
// notes that land on one output note sound as one: it starts with the first and ends with the
// last. Built on the control side, played on the audio thread.
#include "engine/devices/lattice.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/notes/note_rules.hpp"
#include "engine/devices/notes/scales.hpp"
#include "engine/msg/device_kind.hpp"

namespace norva::lattice {
namespace {

enum Param : std::uint32_t { Source, Rule, Transpose, Root, Scale, FIRST_MAP = 10 };

enum class KeySource : std::uint32_t { Project, Device, Matrix };
enum class OutsideRule : std::uint32_t { Nearest, Down, Up, Block };

constexpr std::array<std::string_view, 3> SOURCES{"project", "device", "matrix"};
constexpr std::array<std::string_view, 4> RULES{"nearest", "down", "up", "block"};
constexpr std::array<std::string_view, 13> MAP_TARGETS{"c",      "c_sharp", "d",      "e_flat", "e",
                                                       "f",      "f_sharp", "g",      "a_flat", "a",
                                                       "b_flat", "b",       "blocked"};
constexpr std::uint8_t BLOCKED = 12;

constexpr ParamDescriptor map_param(std::uint32_t pitch_class, std::string_view key) {
    return param(FIRST_MAP + pitch_class, key)
        .choices(MAP_TARGETS)
        .initial(static_cast<double>(pitch_class))
        .doc(
            "What this received pitch class becomes in matrix mode, played at its nearest key (six "
            "semitones down to five up), or blocked.");
}

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Source, "source").choices(SOURCES)
        .doc("The allowed notes: the project's scale, following its changes along the song "
             "(without one, every note), the device's own root and scale, or the matrix."),
    param(Rule, "rule").choices(RULES)
        .doc("Where a note outside the scale goes: to the nearest note of the scale (a tie goes "
             "down), always down, always up, or nowhere (it is not played). The matrix ignores "
             "it."),
    param(Transpose, "transpose").range(-24, 24).step(1)
        .doc("Semitones added after the note is put on the scale, -24 to +24. A note pushed "
             "outside 0 to 127 is not played."),
    param(Root, "root").choices(notes::PITCH_CLASS_NAMES)
        .doc("The root of the device's own scale."),
    param(Scale, "scale").choices(notes::SCALE_NAMES)
        .doc("The device's own scale, from the project's list of scales."),
    map_param(0, "map_c"),
    map_param(1, "map_c_sharp"),
    map_param(2, "map_d"),
    map_param(3, "map_e_flat"),
    map_param(4, "map_e"),
    map_param(5, "map_f"),
    map_param(6, "map_f_sharp"),
    map_param(7, "map_g"),
    map_param(8, "map_a_flat"),
    map_param(9, "map_a"),
    map_param(10, "map_b_flat"),
    map_param(11, "map_b"),
};
// clang-format on

constexpr std::size_t NOTES = 128;

struct LatticeNote {
    std::uint32_t generation = 0;
    std::uint32_t received_id = 0;
    std::uint8_t pitch = 0;
};

struct PitchCount {
    std::uint32_t generation = 0;
    std::uint16_t count = 0;
};

class Lattice final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Lattice(const AudioConfig& /*config*/)
        : notes_(device::zeroed_buffer<LatticeNote>(NOTES)),
          counts_(device::zeroed_buffer<PitchCount>(128)) {
        for_each_default([this](std::uint32_t id, float value) { store(id, value); });
    }

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        if (io.output_events == nullptr) {
            return;
        }
        EventBuffer& output = *io.output_events;
        notes::InputFrames frames(context);
        for (const DeviceEvent& event : events) {
            const std::uint32_t frame = frames.next(event);
            switch (event.kind) {
                case DeviceEvent::Kind::NoteOn:
                    note_on(context, output, event, frame);
                    break;
                case DeviceEvent::Kind::NoteOff:
                    note_off(output, event.id, frame);
                    break;
                case DeviceEvent::Kind::AllNotesOff:
                    forget_all();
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

    void reset() noexcept override { forget_all(); }

private:
    void store(std::uint32_t id, float value) noexcept {
        // Choices are never negative; other parameters may be, and never read this.
        const auto whole = value > 0.0F ? static_cast<std::uint32_t>(value) : 0U;
        switch (id) {
            case Source:
                source_ = static_cast<KeySource>(std::min<std::uint32_t>(whole, 2));
                break;
            case Rule:
                rule_ = static_cast<OutsideRule>(std::min<std::uint32_t>(whole, 3));
                break;
            case Transpose:
                transpose_ = static_cast<std::int32_t>(value);
                break;
            case Root:
                root_ = static_cast<std::uint8_t>(whole % 12);
                break;
            case Scale:
                scale_ = std::min<std::uint32_t>(whole, 11);
                break;
            default:
                if (id >= FIRST_MAP && id < FIRST_MAP + 12) {
                    map_[id - FIRST_MAP] =
                        static_cast<std::uint8_t>(std::min<std::uint32_t>(whole, 12));
                }
                break;
        }
    }

    void forget_all() noexcept {
        if (generation_ == std::numeric_limits<std::uint32_t>::max()) {
            std::ranges::fill(notes_, LatticeNote{});
            std::ranges::fill(counts_, PitchCount{});
            generation_ = 1;
        } else {
            ++generation_;
        }
    }

    // The pitch at which the received note sounds before the transpose; none when it does not.
    [[nodiscard]] std::optional<std::int32_t> placed(std::uint8_t pitch,
                                                     std::uint16_t project_key) const noexcept {
        const std::int32_t pitch_class = pitch % 12;
        if (source_ == KeySource::Matrix) {
            const std::uint8_t target = map_[static_cast<std::size_t>(pitch_class)];
            if (target == BLOCKED) {
                return std::nullopt;
            }
            const std::int32_t shift = ((target - pitch_class + 6) % 12 + 12) % 12 - 6;
            return pitch + shift;
        }
        const std::uint16_t allowed =
            source_ == KeySource::Project ? project_key : notes::scale_key(scale_, root_);
        if (allowed == 0 || ((allowed >> pitch_class) & 1U) != 0) {
            return pitch;
        }
        const auto in_key = [allowed](std::int32_t candidate) {
            return ((allowed >> (((candidate % 12) + 12) % 12)) & 1U) != 0;
        };
        std::int32_t below = pitch - 1;
        while (below > pitch - 12 && !in_key(below)) {
            --below;
        }
        std::int32_t above = pitch + 1;
        while (above < pitch + 12 && !in_key(above)) {
            ++above;
        }
        switch (rule_) {
            case OutsideRule::Down:
                return below;
            case OutsideRule::Up:
                return above;
            case OutsideRule::Block:
                return std::nullopt;
            case OutsideRule::Nearest:
                break;
        }
        const bool below_fits = below >= 0 && below <= 127;
        const bool above_fits = above >= 0 && above <= 127;
        if (below_fits && above_fits) {
            return pitch - below <= above - pitch ? below : above;
        }
        if (below_fits) {
            return below;
        }
        if (above_fits) {
            return above;
        }
        return std::nullopt;
    }

    void note_on(const BlockContext& context, EventBuffer& output, const DeviceEvent& event,
                 std::uint32_t frame) noexcept {
        note_off(output, event.id, frame);
        const std::optional<std::int32_t> candidate =
            placed(notes::cap_pitch(event.pitch), context.key_at(frame));
        if (!candidate) {
            return;
        }
        const std::int32_t output_pitch = *candidate + transpose_;
        if (output_pitch < 0 || output_pitch > 127) {
            return;
        }
        const auto free = std::ranges::find_if(
            notes_, [this](const LatticeNote& note) { return note.generation != generation_; });
        if (free == notes_.end()) {
            return;
        }
        const auto pitch = static_cast<std::uint8_t>(output_pitch);
        *free = {generation_, event.id, pitch};

        PitchCount& count = counts_[pitch];
        if (count.generation == generation_) {
            const bool sounding = count.count > 0;
            count.count = count.count == 65'535 ? count.count : count.count + 1;
            if (sounding) {
                return;
            }
        } else {
            count = {generation_, 1};
        }
        output.push(DeviceEvent::note_on(frame, pitch, pitch, notes::clean_velocity(event.value),
                                         notes::clean_detune(event.detune)));
    }

    void note_off(EventBuffer& output, std::uint32_t received_id, std::uint32_t frame) noexcept {
        const auto note = std::ranges::find_if(notes_, [&](const LatticeNote& candidate) {
            return candidate.generation == generation_ && candidate.received_id == received_id;
        });
        if (note == notes_.end()) {
            return;
        }
        note->generation = 0;
        PitchCount& count = counts_[note->pitch];
        if (count.generation == generation_ && count.count > 0 && --count.count == 0) {
            output.push(DeviceEvent::note_off(frame, note->pitch, note->pitch));
        }
    }

    std::vector<LatticeNote> notes_;
    std::vector<PitchCount> counts_;
    std::array<std::uint8_t, 12> map_{};
    KeySource source_ = KeySource::Project;
    OutsideRule rule_ = OutsideRule::Nearest;
    std::int32_t transpose_ = 0;
    std::uint32_t scale_ = 0;
    std::uint8_t root_ = 0;
    std::uint32_t generation_ = 1;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Lattice),
    .id = "norva.lattice",
    .name = "Lattice",
    .role = DeviceRole::MidiEffect,
    .params = PARAMS,
    .state_bytes = 1'313'336,
    .writes_events = true,
    .output_events_per_input = 2,
    .extra_output_events = 0,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Lattice>(config);
}

}  // namespace norva::lattice
