// The system's MIDI inputs as the page sees them, and the one input the page selected. Every
// change happens under "MIDI lock"; the open input's messages are played on "norva-midi", which
// never takes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helper/link/live_notes.hpp"
#include "helper/link/midi_backend.hpp"
#include "helper/link/midi_handoff.hpp"
#include "helper/link/server_message.hpp"

namespace norva {

class MidiState {
public:
    // `input_gone` hears, on "norva-midi", that the open input of that number went away by itself,
    // once its notes are released; it must not take "MIDI lock" there.
    MidiState(std::shared_ptr<MidiBackend> backend, std::shared_ptr<NoteTable> notes,
              MidiEventSink events, std::function<void(std::uint64_t input)> input_gone);

    // Refreshes the list; true when it changed. An input that went away is closed.
    bool list_inputs();

    // Closes what was open first. The error's text on failure; nothing is selected then.
    std::optional<std::string> select_input(const std::optional<std::string>& id);

    // Releases the notes that the input held, once the messages it sent before have been played.
    void close_input();

    // Closes the input of that number, whose notes are released already, when it is still the
    // open one, and refreshes the list; true when it closed it, so that the page is told.
    bool close_gone_input(std::uint64_t input);

    [[nodiscard]] server::MidiInputs snapshot() const;

    std::mutex& mutex() { return mutex_; }

private:
    std::vector<MidiInputInfo> read_inputs();

    std::shared_ptr<MidiBackend> backend_;
    std::shared_ptr<NoteTable> notes_;
    MidiEventSink events_;
    std::vector<MidiInputInfo> inputs_;
    std::optional<std::string> selected_;
    std::uint64_t opened_ = 0;            // Numbers the connections; the open one has the last.
    std::atomic<std::uint64_t> open_{0};  // The open one's number for "norva-midi"; 0 for none.
    // Goes before the connection, whose callbacks push into it.
    MidiHandoff handoff_;
    std::unique_ptr<MidiConnection> connection_;
    mutable std::mutex mutex_;  // "MIDI lock", held by the callers of the operations above
};

}  // namespace norva
