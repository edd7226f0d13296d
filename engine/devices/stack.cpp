// Stack: each received note becomes a chord of itself and up to six voices at fixed intervals,
// in semitones or degrees of the key, each with its own velocity and chance. The chord can be
// strummed over up to 0.4 s, with a tension curve for the gaps and a crescendo. Releasing the
// received note ends its whole chord. Built on the control side, played on the audio thread.
#include "engine/devices/stack.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/devices/construct.hpp"
#include "engine/devices/device_base.hpp"
#include "engine/devices/notes/note_rules.hpp"
#include "engine/msg/device_kind.hpp"

namespace norva::stack {
namespace {

enum Param : std::uint32_t { Mode, Strum, Tension, Crescendo, Direction, Seed };

constexpr std::size_t VOICES = 6;
constexpr std::uint32_t FIRST_VOICE_PARAM = 10;
constexpr std::uint32_t PARAMS_PER_VOICE = 4;

constexpr std::array<std::string_view, 2> MODES{"semitones", "scale"};
constexpr std::array<std::string_view, 2> DIRECTIONS{"up", "down"};

constexpr ParamDescriptor voice_switch(std::uint32_t voice, std::string_view key,
                                       std::string_view doc) {
    return param(FIRST_VOICE_PARAM + PARAMS_PER_VOICE * voice, key)
        .choices(OFF_ON_CHOICES)
        .initial(voice == 0 ? 1.0 : 0.0)
        .doc(doc);
}

constexpr ParamDescriptor voice_interval(std::uint32_t voice, std::string_view key,
                                         double initial) {
    return param(FIRST_VOICE_PARAM + PARAMS_PER_VOICE * voice + 1, key)
        .range(-36, 36)
        .step(1)
        .initial(initial)
        .doc(
            "Distance of this voice from the received note: semitones, or degrees of the "
            "project's scale in scale mode.");
}

constexpr ParamDescriptor voice_velocity(std::uint32_t voice, std::string_view key) {
    return param(FIRST_VOICE_PARAM + PARAMS_PER_VOICE * voice + 2, key)
        .range(1, 200)
        .initial(100)
        .percent()
        .doc("Velocity of this voice, from 1 to 200 % of the received note's.");
}

constexpr ParamDescriptor voice_chance(std::uint32_t voice, std::string_view key) {
    return param(FIRST_VOICE_PARAM + PARAMS_PER_VOICE * voice + 3, key)
        .range(0, 100)
        .step(1)
        .initial(100)
        .percent()
        .doc("Chance that this voice plays for a received note, drawn anew for each note.");
}

constexpr std::string_view VOICE_DOC =
    "Turns the voice on or off: a voice adds one note to the chord of every received note.";

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Mode, "mode").choices(MODES)
        .doc("How the intervals are read: in semitones, or in degrees of the project's scale (a "
             "third is two degrees). Without a project scale they are semitones."),
    param(Strum, "strum").range(0, 0.4).step(0.001).seconds()
        .doc("Time from the first to the last note of the chord, in seconds; 0 plays them all at "
             "once."),
    param(Tension, "tension").range(-100, 100).step(1).percent()
        .doc("Shape of the strum's gaps: below 0 they widen toward the last note, above 0 they "
             "tighten, and 0 spaces them evenly."),
    param(Crescendo, "crescendo").range(-100, 100).step(1).percent()
        .doc("Above 0 the strummed notes grow louder toward the last one, below 0 softer; at 100 % "
             "the first (or last) note is at the lowest velocity."),
    param(Direction, "direction").choices(DIRECTIONS)
        .doc("Order of the strum: up plays from the lowest note to the highest, down from the "
             "highest to the lowest."),
    param(Seed, "seed").range(0, 1000).step(1)
        .doc("Seed of the voices' chances: the same seed plays the same chords wherever the song "
             "starts; another seed, other chords."),
    voice_switch(0, "voice1", VOICE_DOC),
    voice_interval(0, "voice1_interval", 7),
    voice_velocity(0, "voice1_velocity"),
    voice_chance(0, "voice1_chance"),
    voice_switch(1, "voice2", VOICE_DOC),
    voice_interval(1, "voice2_interval", 4),
    voice_velocity(1, "voice2_velocity"),
    voice_chance(1, "voice2_chance"),
    voice_switch(2, "voice3", VOICE_DOC),
    voice_interval(2, "voice3_interval", 12),
    voice_velocity(2, "voice3_velocity"),
    voice_chance(2, "voice3_chance"),
    voice_switch(3, "voice4", VOICE_DOC),
    voice_interval(3, "voice4_interval", -12),
    voice_velocity(3, "voice4_velocity"),
    voice_chance(3, "voice4_chance"),
    voice_switch(4, "voice5", VOICE_DOC),
    voice_interval(4, "voice5_interval", 19),
    voice_velocity(4, "voice5_velocity"),
    voice_chance(4, "voice5_chance"),
    voice_switch(5, "voice6", VOICE_DOC),
    voice_interval(5, "voice6_interval", 24),
    voice_velocity(5, "voice6_velocity"),
    voice_chance(5, "voice6_chance"),
};
// clang-format on

constexpr std::size_t SLOTS = 128;
constexpr std::size_t NOTES_PER_CHORD = VOICES + 1;
constexpr std::size_t WORK_ENTRIES = 896;
constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();

enum class EntryState : std::uint8_t { Empty, Scheduled, Sounding };

struct Entry {
    std::uint64_t time = 0;
    float velocity = 0.0F;
    std::uint8_t pitch = 0;
    EntryState state = EntryState::Empty;
};

struct ChordSlot {
    std::array<Entry, NOTES_PER_CHORD> entries{};
    float detune = 0.0F;
    std::uint32_t generation = 0;
    std::uint32_t received_id = 0;
    // The output id of entry e is this plus e.
    std::uint32_t first_id = 0;
};

struct Voice {
    double chance = 1.0;
    std::int32_t interval = 0;
    float velocity_factor = 1.0F;
    bool on = false;
};

struct Due {
    std::uint64_t time = 0;
    std::uint16_t slot = 0;
    std::uint8_t entry = 0;
};

struct ChordNote {
    std::uint8_t pitch = 0;
    float velocity = 0.0F;
};

// A chord takes a block of eight output ids, counted up, so that it never sounds under the ids of
// an earlier chord that the devices after this one may still be releasing.
constexpr std::uint32_t IDS_PER_CHORD = 8;
constexpr std::uint32_t ID_BLOCKS = (notes::MAX_OUTPUT_ID + 1) / IDS_PER_CHORD;

class Stack final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Stack(const AudioConfig& config)
        : rate_(config.buffer_rate()),
          slots_(device::zeroed_buffer<ChordSlot>(SLOTS)),
          work_(device::zeroed_buffer<Due>(WORK_ENTRIES)) {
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
            // Strummed notes due before any event start first, so that the block's length never
            // decides whether an all-notes-off comes before them.
            release_due(output, notes::saturating_add(clock_, frame));
            switch (event.kind) {
                case DeviceEvent::Kind::NoteOn:
                    note_on(context, output, event, frame);
                    break;
                case DeviceEvent::Kind::NoteOff:
                    end_chord(output, event.id, frame);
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
        release_due(output, notes::saturating_add(clock_, context.frames));
        clock_ = notes::saturating_add(clock_, context.frames);
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        if (const std::optional<float> conformed = conform(id, value)) {
            store(id, *conformed);
        }
    }

    void reset() noexcept override {
        forget_all();
        clock_ = 0;
        note_counter_ = 0;
    }

private:
    void store(std::uint32_t id, float value) noexcept {
        switch (id) {
            case Mode:
                scale_mode_ = value == 1.0F;
                return;
            case Strum:
                strum_ = value;
                return;
            case Tension:
                tension_ = static_cast<double>(value) / 100.0;
                return;
            case Crescendo:
                crescendo_ = value / 100.0F;
                return;
            case Direction:
                down_ = value == 1.0F;
                return;
            case Seed:
                seed_ = static_cast<std::uint64_t>(value);
                return;
            default:
                break;
        }
        if (id < FIRST_VOICE_PARAM) {
            return;
        }
        Voice& voice = voices_[(id - FIRST_VOICE_PARAM) / PARAMS_PER_VOICE];
        switch ((id - FIRST_VOICE_PARAM) % PARAMS_PER_VOICE) {
            case 0:
                voice.on = value >= 0.5F;
                break;
            case 1:
                voice.interval = static_cast<std::int32_t>(value);
                break;
            case 2:
                voice.velocity_factor = value / 100.0F;
                break;
            default:
                voice.chance = static_cast<double>(value) / 100.0;
                break;
        }
    }

    void forget_all() noexcept {
        generation_ = notes::next_generation(generation_);
        scheduled_ = 0;
        earliest_ = NONE;
    }

    [[nodiscard]] bool in_use(const ChordSlot& slot) const noexcept {
        return slot.generation == generation_;
    }

    [[nodiscard]] static std::uint32_t output_id(const ChordSlot& slot,
                                                 std::size_t entry) noexcept {
        return slot.first_id + static_cast<std::uint32_t>(entry);
    }

    // The next block of ids; once the count has wrapped, one that a chord still holds is passed
    // over. 128 chords hold far fewer blocks than there are.
    std::uint32_t take_ids() noexcept {
        for (std::uint32_t tries = 0; tries < ID_BLOCKS; ++tries) {
            const std::uint32_t first = next_block_ * IDS_PER_CHORD;
            next_block_ = next_block_ + 1 == ID_BLOCKS ? 0 : next_block_ + 1;
            const bool held =
                ids_wrapped_ && std::ranges::any_of(slots_, [&](const ChordSlot& slot) {
                    return in_use(slot) && slot.first_id == first;
                });
            ids_wrapped_ = ids_wrapped_ || next_block_ == 0;
            if (!held) {
                return first;
            }
        }
        return 0;
    }

    void note_on(const BlockContext& context, EventBuffer& output, const DeviceEvent& event,
                 std::uint32_t frame) noexcept {
        const std::uint8_t pitch = notes::cap_pitch(event.pitch);
        end_chord(output, event.id, frame);

        const auto free =
            std::ranges::find_if(slots_, [this](const ChordSlot& slot) { return !in_use(slot); });
        if (free == slots_.end()) {
            return;
        }
        ChordSlot& slot = *free;
        // A slot freed all at once still holds its old entries.
        slot.entries = {};
        slot.first_id = take_ids();

        const notes::NotePosition position = notes::note_position(context, frame, note_counter_);
        const std::uint16_t key = context.key_at(frame);
        const std::uint64_t note_key = notes::note_key(seed_, position, pitch);
        const float received_velocity = notes::clean_velocity(event.value);

        std::array<ChordNote, NOTES_PER_CHORD> chord{};
        std::size_t count = 0;
        chord[count++] = {pitch, received_velocity};
        for (std::size_t index = 0; index < VOICES; ++index) {
            const Voice& voice = voices_[index];
            if (!voice.on || !notes::chance_passes(voice.chance, notes::draw(note_key, index))) {
                continue;
            }
            const std::int32_t voiced = voice_pitch(pitch, voice.interval, key);
            const bool doubled =
                std::any_of(chord.begin(), chord.begin() + count,
                            [voiced](const ChordNote& note) { return note.pitch == voiced; });
            if (voiced >= 0 && voiced <= 127 && !doubled) {
                chord[count++] = {static_cast<std::uint8_t>(voiced),
                                  received_velocity * voice.velocity_factor};
            }
        }
        // Seven notes at most: an insertion sort.
        for (std::size_t sorted = 1; sorted < count; ++sorted) {
            for (std::size_t place = sorted;
                 place > 0 && comes_first(chord[place], chord[place - 1]); --place) {
                std::swap(chord[place], chord[place - 1]);
            }
        }

        const std::uint64_t now = notes::saturating_add(clock_, frame);
        for (std::size_t place = 0; place < count; ++place) {
            const double x =
                count == 1 ? 0.0 : static_cast<double>(place) / static_cast<double>(count - 1);
            const std::uint64_t delay = strum_delay(shaped(x));
            const float velocity =
                chord_velocity(chord[place].velocity, x, count, received_velocity);
            Entry& entry = slot.entries[place];
            entry.pitch = chord[place].pitch;
            entry.velocity = velocity;
            if (delay == 0) {
                output.push(DeviceEvent::note_on(frame, output_id(slot, place), entry.pitch,
                                                 velocity, notes::clean_detune(event.detune)));
                entry.state = EntryState::Sounding;
                entry.time = now;
            } else {
                entry.state = EntryState::Scheduled;
                entry.time = notes::saturating_add(now, delay);
                ++scheduled_;
                earliest_ = std::min(earliest_, entry.time);
            }
        }
        slot.generation = generation_;
        slot.received_id = event.id;
        slot.detune = notes::clean_detune(event.detune);
    }

    [[nodiscard]] bool comes_first(const ChordNote& a, const ChordNote& b) const noexcept {
        return down_ ? a.pitch > b.pitch : a.pitch < b.pitch;
    }

    [[nodiscard]] std::int32_t voice_pitch(std::uint8_t pitch, std::int32_t interval,
                                           std::uint16_t key) const noexcept {
        if (!scale_mode_ || key == 0) {
            return pitch + interval;
        }
        // A received note outside the key keeps its distance above the key note under it.
        return notes::scale_degree_shift(pitch, interval, key) + pitch -
               notes::scale_degree_shift(pitch, 0, key);
    }

    // The place of a note in the strum, 0 to 1, bent by the tension.
    [[nodiscard]] double shaped(double x) const noexcept {
        const double tension = std::clamp(tension_, -1.0, 1.0);
        const double a = tension >= 0.0 ? 1.0 / (3.0 * tension + 1.0) : 1.0 - 3.0 * tension;
        if (a == 1.0) {
            return x;
        }
        const double denominator = (1.0 - x) * a + x;
        return denominator > 0.0 ? std::min(1.0, x / denominator) : 0.0;
    }

    [[nodiscard]] std::uint64_t strum_delay(double place) const noexcept {
        const double samples = std::round(static_cast<double>(strum_) * rate_ * place);
        if (!std::isfinite(samples) || samples <= 0.0) {
            return 0;
        }
        return samples >= 1.8e19 ? NONE : static_cast<std::uint64_t>(samples);
    }

    [[nodiscard]] float chord_velocity(float velocity, double x, std::size_t count,
                                       float received) const noexcept {
        const auto place = static_cast<float>(x);
        float level = 1.0F;
        if (count > 1) {
            level =
                crescendo_ >= 0.0F ? 1.0F - (1.0F - place) * crescendo_ : 1.0F + place * crescendo_;
        }
        const float floor = received > 0.0F ? 1.0F / 127.0F : 0.0F;
        return std::min(1.0F, std::max(floor, velocity * level));
    }

    void end_chord(EventBuffer& output, std::uint32_t received_id, std::uint32_t frame) noexcept {
        for (std::size_t index = 0; index < SLOTS; ++index) {
            ChordSlot& slot = slots_[index];
            if (!in_use(slot) || slot.received_id != received_id) {
                continue;
            }
            for (std::size_t entry = 0; entry < NOTES_PER_CHORD; ++entry) {
                Entry& note = slot.entries[entry];
                if (note.state == EntryState::Scheduled) {
                    scheduled_ = scheduled_ == 0 ? 0 : scheduled_ - 1;
                } else if (note.state == EntryState::Sounding) {
                    output.push(DeviceEvent::note_off(frame, output_id(slot, entry), note.pitch));
                }
                note = {};
            }
            slot.generation = 0;
            return;
        }
    }

    // Starts, in time order, the strummed notes due before `limit`.
    void release_due(EventBuffer& output, std::uint64_t limit) noexcept {
        if (scheduled_ == 0 || earliest_ >= limit) {
            return;
        }
        std::size_t due = 0;
        std::uint64_t earliest = NONE;
        for (std::size_t index = 0; index < SLOTS; ++index) {
            const ChordSlot& slot = slots_[index];
            if (!in_use(slot)) {
                continue;
            }
            for (std::size_t entry = 0; entry < NOTES_PER_CHORD; ++entry) {
                const Entry& note = slot.entries[entry];
                if (note.state != EntryState::Scheduled) {
                    continue;
                }
                if (note.time < limit && due < WORK_ENTRIES) {
                    work_[due++] = {note.time, static_cast<std::uint16_t>(index),
                                    static_cast<std::uint8_t>(entry)};
                } else {
                    earliest = std::min(earliest, note.time);
                }
            }
        }
        earliest_ = earliest;
        std::sort(work_.begin(), work_.begin() + static_cast<std::ptrdiff_t>(due),
                  [](const Due& a, const Due& b) {
                      return std::tie(a.time, a.slot, a.entry) < std::tie(b.time, b.slot, b.entry);
                  });
        for (std::size_t index = 0; index < due; ++index) {
            const Due& item = work_[index];
            ChordSlot& slot = slots_[item.slot];
            Entry& note = slot.entries[item.entry];
            note.state = EntryState::Sounding;
            scheduled_ = scheduled_ == 0 ? 0 : scheduled_ - 1;
            const std::uint64_t offset = item.time > clock_ ? item.time - clock_ : 0;
            output.push(DeviceEvent::note_on(
                static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(offset, std::numeric_limits<std::uint32_t>::max())),
                output_id(slot, item.entry), note.pitch, note.velocity, slot.detune));
        }
    }

    double rate_;
    std::vector<ChordSlot> slots_;
    std::vector<Due> work_;
    std::array<Voice, VOICES> voices_{};
    std::uint32_t generation_ = 1;
    float strum_ = 0.0F;
    double tension_ = 0.0;
    float crescendo_ = 0.0F;
    bool down_ = false;
    bool scale_mode_ = false;
    std::uint64_t seed_ = 0;
    std::uint64_t clock_ = 0;
    std::uint64_t note_counter_ = 0;
    std::uint64_t earliest_ = NONE;
    std::uint32_t scheduled_ = 0;
    std::uint32_t next_block_ = 0;
    bool ids_wrapped_ = false;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Stack),
    .id = "norva.stack",
    .name = "Stack",
    .role = DeviceRole::MidiEffect,
    .params = PARAMS,
    .state_bytes = 1'341'680,
    .writes_events = true,
    .output_events_per_input = 14,
    .extra_output_events = 896,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Stack>(config);
}

}  // namespace norva::stack
