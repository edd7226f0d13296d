// Swing: while the transport plays, a note near the second line of each pair of grid cells is
// delayed by the swing amount; every note may also get a repeatable random delay and velocity
// change. A note's release is delayed exactly as its start was, so lengths stay the same. Delayed
// events wait in a queue of 512. Built on the control side, played on the audio thread.
#include "engine/devices/swing.hpp"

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
#include "engine/time/ticks.hpp"

namespace norva::swing {
namespace {

enum Param : std::uint32_t { Amount, Grid, Window, HumanizeTime, HumanizeVelocity, Seed };

constexpr std::array<std::string_view, 3> GRIDS{"eighth", "sixteenth", "thirty_second"};
constexpr std::array<std::int64_t, 3> GRID_TICKS{PPQ / 2, PPQ / 4, PPQ / 8};

// One parameter a row, in display order.
// clang-format off
constexpr std::array PARAMS{
    param(Amount, "amount").range(50, 75).initial(58).percent()
        .doc("Where the second note of each pair of the grid falls, from 50 % (straight) to 75 %: "
             "58 % is a light swing, 66 % a triplet feel, 75 % a dotted feel. Notes only move "
             "forward."),
    param(Grid, "grid").choices(GRIDS).initial(1)
        .doc("The note value that the pairs are made of; the second note of each pair is the one "
             "delayed."),
    param(Window, "window").range(0, 50).initial(25).percent()
        .doc("How close to an off-beat a note must be to be swung: from 0 % (exactly on it) to 50 "
             "% of a grid cell on either side."),
    param(HumanizeTime, "humanize_time").range(0, 0.02).seconds()
        .doc("A random delay of up to this many seconds (20 ms at most) for every note, only "
             "forward."),
    param(HumanizeVelocity, "humanize_velocity").range(0, 20).step(1)
        .doc("A random change of every note's velocity, up to this many steps of 127, up or down."),
    param(Seed, "seed").range(0, 1000).step(1)
        .doc("Seed of the random changes: the same seed plays the same changes wherever the song "
             "starts; another seed, other changes."),
};
// clang-format on

constexpr std::size_t HELD = 128;
constexpr std::size_t QUEUE = 512;
constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();

struct SwingNote {
    std::uint64_t delay = 0;
    std::uint64_t stamp = 0;
    std::uint32_t output_id = 0;
    std::uint8_t pitch = 0;
    std::uint32_t generation = 0;
    std::uint32_t received_id = 0;
};

struct QueuedEvent {
    std::uint64_t due = 0;
    std::uint64_t sequence = 0;
    std::uint32_t output_id = 0;
    float velocity = 0.0F;
    float detune = 0.0F;
    std::uint8_t pitch = 0;
    bool note_on = false;
    bool cancelled = false;

    [[nodiscard]] DeviceEvent at(std::uint32_t frame) const noexcept {
        return note_on ? DeviceEvent::note_on(frame, output_id, pitch, velocity, detune)
                       : DeviceEvent::note_off(frame, output_id, pitch);
    }
};

bool earlier(const QueuedEvent& a, const QueuedEvent& b) noexcept {
    return std::tie(a.due, a.sequence) < std::tie(b.due, b.sequence);
}

class Swing final : public DeviceBase<DESCRIPTOR> {
public:
    explicit Swing(const AudioConfig& config)
        : rate_(config.buffer_rate()),
          held_(device::zeroed_buffer<SwingNote>(HELD)),
          queue_(device::zeroed_buffer<QueuedEvent>(QUEUE)) {
        for_each_default([this](std::uint32_t id, float value) { store(id, value); });
    }

    void process(const BlockContext& context, std::span<const DeviceEvent> events,
                 DeviceIo io) noexcept override {
        if (io.output_events == nullptr) {
            return;
        }
        EventBuffer& output = *io.output_events;
        frames_ = context.frames;
        if (was_playing_ && !context.playing) {
            drop_delayed_starts();
        }
        was_playing_ = context.playing;

        notes::InputFrames frames(context);
        for (const DeviceEvent& event : events) {
            frames.raise_to(output.last_frame());
            const std::uint32_t frame = frames.next(event);
            release(output, notes::saturating_add(clock_, frame), Limit::Inclusive);
            switch (event.kind) {
                case DeviceEvent::Kind::NoteOn:
                    note_on(context, output, event, frame);
                    break;
                case DeviceEvent::Kind::NoteOff:
                    note_off(output, event.id, frame);
                    break;
                case DeviceEvent::Kind::AllNotesOff:
                    output.push(DeviceEvent::all_notes_off(frame));
                    generation_ = notes::next_generation(generation_);
                    queue_length_ = 0;
                    earliest_ = NONE;
                    break;
                case DeviceEvent::Kind::ParamChange:
                    set_param(event.id, event.value);
                    break;
            }
        }
        if (context.frames > 0) {
            release(output, notes::saturating_add(clock_, context.frames), Limit::Exclusive);
        }
        clock_ = notes::saturating_add(clock_, context.frames);
    }

    void set_param(std::uint32_t id, float value) noexcept override {
        if (const std::optional<float> conformed = conform(id, value)) {
            store(id, *conformed);
        }
    }

    void reset() noexcept override {
        generation_ = notes::next_generation(generation_);
        queue_length_ = 0;
        earliest_ = NONE;
        was_playing_ = false;
        note_counter_ = 0;
    }

private:
    enum class Limit { Inclusive, Exclusive };

    void store(std::uint32_t id, float value) noexcept {
        switch (id) {
            case Amount:
                amount_ = value;
                break;
            case Grid:
                grid_ = GRID_TICKS[std::min<std::size_t>(static_cast<std::size_t>(value), 2)];
                break;
            case Window:
                window_ = value;
                break;
            case HumanizeTime:
                humanize_time_ = value;
                break;
            case HumanizeVelocity:
                humanize_velocity_ = value;
                break;
            case Seed:
                seed_ = static_cast<std::uint64_t>(value);
                break;
            default:
                break;
        }
    }

    [[nodiscard]] bool in_use(const SwingNote& note) const noexcept {
        return note.generation == generation_;
    }

    // A stopped transport drops the starts still waiting, with their releases; what is left comes
    // out at once.
    void drop_delayed_starts() noexcept {
        for (std::size_t index = 0; index < queue_length_; ++index) {
            QueuedEvent& queued = queue_[index];
            if (!queued.note_on) {
                continue;
            }
            queued.cancelled = true;
            for (SwingNote& note : held_) {
                if (in_use(note) && note.output_id == queued.output_id) {
                    note.generation = 0;
                }
            }
            for (std::size_t other = 0; other < queue_length_; ++other) {
                if (!queue_[other].note_on && queue_[other].output_id == queued.output_id) {
                    queue_[other].cancelled = true;
                }
            }
        }
        std::size_t kept = 0;
        for (std::size_t index = 0; index < queue_length_; ++index) {
            if (!queue_[index].cancelled) {
                queue_[kept] = queue_[index];
                queue_[kept].due = 0;
                ++kept;
            }
        }
        queue_length_ = kept;
        earliest_ = kept == 0 ? NONE : 0;
        for (SwingNote& note : held_) {
            if (in_use(note)) {
                note.delay = 0;
            }
        }
    }

    void note_on(const BlockContext& context, EventBuffer& output, const DeviceEvent& event,
                 std::uint32_t frame) noexcept {
        const std::uint8_t pitch = notes::cap_pitch(event.pitch);
        const notes::NotePosition position = notes::note_position(context, frame, note_counter_);

        double seconds = 0.0;
        if (context.playing && amount_ > 50.0F) {
            const std::int64_t pair = 2 * grid_;
            std::int64_t within = position.position % pair;
            within = within < 0 ? within + pair : within;
            const std::int64_t from_off_beat = within - grid_;
            if (static_cast<double>(grid_) * window_ / 100.0 >=
                static_cast<double>(std::abs(from_off_beat))) {
                seconds = (amount_ - 50.0) * static_cast<double>(pair) / 100.0 /
                          ticks_per_second(context.tempo);
            }
        }
        float velocity_change = 0.0F;
        if (humanize_time_ > 0.0F || humanize_velocity_ > 0.0F) {
            const std::uint64_t key = notes::note_key(seed_, position, pitch);
            seconds += humanize_time_ * notes::draw(key, 0);
            velocity_change =
                static_cast<float>(humanize_velocity_ * (2.0 * notes::draw(key, 1) - 1.0) / 127.0);
        }
        const std::uint64_t delay = delay_samples(seconds, notes::block_rate(context, rate_));

        SwingNote& record = take_record(output, event.id, frame);
        const std::uint32_t id =
            ids_.take([this](std::uint32_t candidate) { return holds(candidate); });
        record = {delay, ++order_, id, pitch, generation_, event.id};
        const float velocity = std::isfinite(event.value)
                                   ? std::clamp(event.value + velocity_change, 0.0F, 1.0F)
                                   : 0.0F;
        send({0, 0, id, velocity, notes::clean_detune(event.detune), pitch, true, false}, output,
             frame, delay);
    }

    [[nodiscard]] static std::uint64_t delay_samples(double seconds, double rate) noexcept {
        const double samples = std::round(rate * seconds);
        if (!std::isfinite(samples) || samples <= 0.0) {
            return 0;
        }
        return static_cast<std::uint64_t>(std::min(samples, 4'294'967'296.0));
    }

    // The record for a received note: the one with its id, a free one, or the oldest, whose note
    // is ended first.
    SwingNote& take_record(EventBuffer& output, std::uint32_t received_id,
                           std::uint32_t frame) noexcept {
        SwingNote* free = nullptr;
        SwingNote* oldest = nullptr;
        for (SwingNote& note : held_) {
            if (!in_use(note)) {
                free = free == nullptr ? &note : free;
                continue;
            }
            if (note.received_id == received_id) {
                end(output, note, frame);
                return note;
            }
            oldest = oldest == nullptr || note.stamp < oldest->stamp ? &note : oldest;
        }
        if (free != nullptr) {
            return *free;
        }
        end(output, *oldest, frame);
        return *oldest;
    }

    void end(EventBuffer& output, SwingNote& note, std::uint32_t frame) noexcept {
        note.generation = 0;
        send({0, 0, note.output_id, 0.0F, 0.0F, note.pitch, false, false}, output, frame,
             note.delay);
    }

    void note_off(EventBuffer& output, std::uint32_t received_id, std::uint32_t frame) noexcept {
        for (SwingNote& note : held_) {
            if (in_use(note) && note.received_id == received_id) {
                end(output, note, frame);
                return;
            }
        }
    }

    [[nodiscard]] bool holds(std::uint32_t id) const noexcept {
        for (const SwingNote& note : held_) {
            if (in_use(note) && note.output_id == id) {
                return true;
            }
        }
        for (std::size_t index = 0; index < queue_length_; ++index) {
            if (queue_[index].output_id == id) {
                return true;
            }
        }
        return false;
    }

    [[nodiscard]] std::uint32_t frame_now(std::uint32_t frame) const noexcept {
        return frames_ == 0 ? 0 : std::min(frame, frames_ - 1);
    }

    void send(QueuedEvent event, EventBuffer& output, std::uint32_t frame,
              std::uint64_t delay) noexcept {
        if (delay == 0) {
            notes::send(output, event.at(frame_now(frame)));
            return;
        }
        if (queue_length_ == QUEUE) {
            notes::send(output, take_earliest().at(frame_now(frame)));
        }
        event.due = notes::saturating_add(notes::saturating_add(clock_, frame), delay);
        event.sequence = ++order_;
        queue_[queue_length_++] = event;
        earliest_ = std::min(earliest_, event.due);
    }

    QueuedEvent take_earliest() noexcept {
        std::size_t first = 0;
        for (std::size_t index = 1; index < queue_length_; ++index) {
            if (earlier(queue_[index], queue_[first])) {
                first = index;
            }
        }
        const QueuedEvent taken = queue_[first];
        queue_[first] = queue_[--queue_length_];
        if (taken.due == earliest_) {
            earliest_ = NONE;
            for (std::size_t index = 0; index < queue_length_; ++index) {
                earliest_ = std::min(earliest_, queue_[index].due);
            }
        }
        return taken;
    }

    void release(EventBuffer& output, std::uint64_t limit, Limit kind) noexcept {
        while (queue_length_ > 0 &&
               (kind == Limit::Inclusive ? earliest_ <= limit : earliest_ < limit)) {
            const QueuedEvent taken = take_earliest();
            const std::uint64_t offset = taken.due > clock_ ? taken.due - clock_ : 0;
            notes::send(output, taken.at(frame_now(static_cast<std::uint32_t>(
                                    std::min<std::uint64_t>(offset, frames_)))));
        }
    }

    double rate_;
    std::vector<SwingNote> held_;
    std::vector<QueuedEvent> queue_;
    std::size_t queue_length_ = 0;
    std::uint64_t earliest_ = NONE;
    std::uint32_t generation_ = 1;
    float amount_ = 58.0F;
    std::int64_t grid_ = 240;
    float window_ = 25.0F;
    float humanize_time_ = 0.0F;
    float humanize_velocity_ = 0.0F;
    std::uint64_t seed_ = 0;
    std::uint64_t clock_ = 0;
    std::uint64_t note_counter_ = 0;
    std::uint64_t order_ = 0;
    std::uint32_t frames_ = 0;
    notes::OutputIds ids_;
    bool was_playing_ = false;
};

}  // namespace

const DeviceDescriptor DESCRIPTOR{
    .kind = static_cast<std::uint32_t>(DeviceKind::Swing),
    .id = "norva.swing",
    .name = "Swing",
    .role = DeviceRole::MidiEffect,
    .params = PARAMS,
    .state_bytes = 1'331'328,
    .writes_events = true,
    .output_events_per_input = 4,
    .extra_output_events = 512,
};

Result<std::unique_ptr<DeviceProcessor>, CodecError> create(const AudioConfig& config) {
    return device::construct<Swing>(config);
}

}  // namespace norva::swing
