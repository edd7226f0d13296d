// Live notes on the engine. Lock order: the note table, then the engine slot.

#include "helper/link/live_notes.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engine/msg/encoder.hpp"
#include "helper/audio/engine_slot.hpp"

namespace norva {
namespace {

constexpr std::uint8_t CONTROL_ALL_SOUND_OFF = 120;
constexpr std::uint8_t CONTROL_ALL_NOTES_OFF = 123;

}  // namespace

NoteTable::NoteTable(std::shared_ptr<EngineSlot> slot) : slot_(std::move(slot)) {}

void NoteTable::apply_routing(std::uint64_t engine_session, std::uint16_t epoch,
                              std::vector<std::uint32_t> tracks) {
    if (tracks.size() > MAX_LIVE_TARGETS) {
        return;
    }
    {
        auto guard = slot_->lock();
        LiveEngine* engine = guard.engine();
        if (!engine || guard.engine_id() != engine_session || engine->epoch() != epoch) {
            return;
        }
    }
    const std::scoped_lock lock(mutex_);
    routing_ = Held{std::move(tracks), engine_session, epoch};
}

void NoteTable::clear() {
    const std::scoped_lock lock(mutex_);
    routing_.reset();
    held_.fill(std::nullopt);
}

bool NoteTable::note_on(std::uint8_t key, std::uint8_t velocity) {
    const std::scoped_lock lock(mutex_);
    if (!routing_) {
        return false;
    }
    std::vector<EngineMessage> messages;
    messages.reserve(routing_->targets.size());
    for (const std::uint32_t track : routing_->targets) {
        messages.emplace_back(msg::NoteOn{track, key, velocity});
    }
    if (!live::send_engine_messages(*slot_, routing_->session, routing_->epoch, messages)) {
        return false;
    }
    std::optional<Held>& entry = held_[key];
    if (entry && entry->session == routing_->session && entry->epoch == routing_->epoch) {
        for (const std::uint32_t track : routing_->targets) {
            if (std::ranges::find(entry->targets, track) == entry->targets.end()) {
                entry->targets.push_back(track);
            }
        }
    } else {
        entry = *routing_;
    }
    return true;
}

bool NoteTable::note_off(std::uint8_t key) {
    std::optional<Held> entry;
    {
        const std::scoped_lock lock(mutex_);
        entry = std::exchange(held_[key], std::nullopt);
    }
    if (!entry) {
        return false;
    }
    std::vector<EngineMessage> messages;
    for (const std::uint32_t track : entry->targets) {
        messages.emplace_back(msg::NoteOff{track, key});
    }
    return live::send_engine_messages(*slot_, entry->session, entry->epoch, messages);
}

// Only the keyboard's notes end: a clip note on a routed track sounds on. A note-off that the
// engine's full live ring lost is made good by the engine itself, with a release of that track's
// live notes alone.
void NoteTable::release_held() {
    std::array<std::optional<Held>, 128> taken;
    {
        const std::scoped_lock lock(mutex_);
        taken.swap(held_);
    }
    for (std::size_t key = 0; key < taken.size(); ++key) {
        if (!taken[key]) {
            continue;
        }
        std::vector<EngineMessage> messages;
        for (const std::uint32_t track : taken[key]->targets) {
            messages.emplace_back(msg::NoteOff{track, static_cast<std::uint8_t>(key)});
        }
        live::send_engine_messages(*slot_, taken[key]->session, taken[key]->epoch, messages);
    }
}

void NoteTable::handle_midi_input(ByteView bytes, const MidiEventSink& report) {
    if (bytes.empty() || bytes[0] < 0x80 || bytes[0] >= 0xF0) {
        return;
    }
    const std::uint8_t kind = bytes[0] & 0xF0;
    const std::size_t n = bytes.size();
    bool played = false;
    if (n >= 2) {
        const auto key = static_cast<std::uint8_t>(bytes[1] & 0x7F);
        const auto velocity = static_cast<std::uint8_t>(n >= 3 ? bytes[2] & 0x7F : 0);
        if (kind == 0x90 && n >= 3 && velocity > 0) {
            played = note_on(key, velocity);
        } else if ((kind == 0x90 && n >= 3) || kind == 0x80) {
            played = note_off(key);
        } else if (kind == 0xB0 && (key == CONTROL_ALL_SOUND_OFF || key == CONTROL_ALL_NOTES_OFF)) {
            release_held();
        }
    }
    if (report) {
        report(MidiEvent{Bytes(bytes.begin(), bytes.end()), played});
    }
}

namespace live {

bool send_engine_messages(EngineSlot& slot, std::uint64_t engine_session, std::uint16_t epoch,
                          std::span<const EngineMessage> messages) {
    auto bytes = codec::encode_batch(epoch, messages);
    if (!bytes) {
        return false;
    }
    auto guard = slot.lock();
    LiveEngine* engine = guard.engine();
    if (!engine || guard.engine_id() != engine_session || engine->epoch() != epoch) {
        return false;
    }
    if (auto fed = engine->control().feed(*bytes); !fed) {
        engine->note_refusal(fed.error());
    }
    return true;
}

void release_all(LiveEngine& engine) {
    engine.start_afresh();
    std::vector<EngineMessage> messages;
    for (const TrackIndex track : engine.control().tracks()) {
        messages.emplace_back(msg::AllNotesOff{track});
    }
    messages.emplace_back(msg::StopPlaying{});
    auto bytes = codec::encode_batch(engine.control().epoch(), messages);
    if (!bytes) {
        log_line(concat("the notes could not be released: ", to_string(bytes.error())));
        return;
    }
    if (auto fed = engine.control().feed(*bytes); !fed) {
        log_line(concat("the notes could not be released: ", to_string(fed.error())));
    }
}

void release_all_locked(EngineSlot& slot) {
    auto guard = slot.lock();
    if (LiveEngine* engine = guard.engine()) {
        release_all(*engine);
    }
}

}  // namespace live
}  // namespace norva
