// The system's MIDI inputs as the page sees them, and the one input the page selected. Every
// change happens under "MIDI lock"; the open input's callback never takes it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helper/link/live_notes.hpp"
#include "helper/link/midi_backend.hpp"
#include "helper/link/server_message.hpp"

namespace norva {

class MidiState {
public:
    MidiState(std::shared_ptr<MidiBackend> backend, std::shared_ptr<NoteTable> notes,
              MidiEventSink events);

    // Refreshes the list; true when it changed. An input that went away is closed.
    bool list_inputs();

    // Closes what was open first. The error's text on failure; nothing is selected then.
    std::optional<std::string> select_input(const std::optional<std::string>& id);

    // Releases the notes that the input held.
    void close_input();

    [[nodiscard]] server::MidiInputs snapshot() const;

    std::mutex& mutex() { return mutex_; }

private:
    std::vector<MidiInputInfo> read_inputs();

    std::shared_ptr<MidiBackend> backend_;
    std::shared_ptr<NoteTable> notes_;
    MidiEventSink events_;
    std::vector<MidiInputInfo> inputs_;
    std::optional<std::string> selected_;
    std::unique_ptr<MidiConnection> connection_;
    mutable std::mutex mutex_;  // "MIDI lock", held by the callers of the operations above
};

}  // namespace norva
