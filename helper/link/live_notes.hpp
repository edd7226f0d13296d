// Live MIDI notes: the tracks the page routes them to, the notes held on each track, and the
// engine frames that play and release them. "norva-midi" plays what the open input sent; the
// server sets the routing and silences everything when a page session ends.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.hpp"
#include "engine/msg/message.hpp"

namespace norva {

class EngineSlot;
class LiveEngine;

inline constexpr std::size_t MAX_LIVE_TARGETS = 4096;

// One MIDI message for the page, and whether the engine played it.
struct MidiEvent {
    Bytes data;
    bool played = false;
};
using MidiEventSink = std::function<void(MidiEvent)>;

class NoteTable {
public:
    explicit NoteTable(std::shared_ptr<EngineSlot> slot);

    // Kept when it belongs to the installed engine and its epoch. Runs under "session lock".
    void apply_routing(std::uint64_t engine_session, std::uint16_t epoch,
                       std::vector<std::uint32_t> tracks);

    // Forgets the routing and every held note without telling the engine.
    void clear();

    // Plays one message and reports it. "norva-midi".
    void handle_midi_input(ByteView bytes, const MidiEventSink& report);

    // Releases every held note, as controllers 120 and 123 do, without a report.
    void release_held();

    [[nodiscard]] const std::shared_ptr<EngineSlot>& slot() const { return slot_; }

private:
    struct Held {
        std::vector<std::uint32_t> targets;
        std::uint64_t session = 0;
        std::uint16_t epoch = 0;
    };

    bool note_on(std::uint8_t key, std::uint8_t velocity);
    bool note_off(std::uint8_t key);

    std::shared_ptr<EngineSlot> slot_;
    std::mutex mutex_;
    std::optional<Held> routing_;
    std::array<std::optional<Held>, 128> held_;
};

namespace live {

// Feeds the messages to the engine when it is still the one of `engine_session` at `epoch`. True
// when they were offered, whether or not the engine took them.
bool send_engine_messages(EngineSlot& slot, std::uint64_t engine_session, std::uint16_t epoch,
                          std::span<const EngineMessage> messages);

// Silences the engine: every track's notes off and the transport stopped. The caller holds the
// slot's lock.
void release_all(LiveEngine& engine);

// Takes the slot's lock for `release_all`.
void release_all_locked(EngineSlot& slot);

}  // namespace live
}  // namespace norva
