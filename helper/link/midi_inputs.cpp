// Listing, selecting and closing MIDI inputs.

#include "helper/link/midi_inputs.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace norva {
namespace {

// Control Change 123 on channel 1: what the input "sends" as it closes.
constexpr std::array<std::uint8_t, 3> ALL_NOTES_OFF = {0xB0, 0x7B, 0x00};

class NoMidiInputs final : public MidiBackend {
public:
    std::vector<MidiPort> list_inputs() override { return {}; }
    Result<std::unique_ptr<MidiConnection>, std::string> open_input(
        const std::string&, std::function<void(ByteView)>, std::function<void()>) override {
        return fail(std::string("invalid port"));
    }
};

}  // namespace

std::shared_ptr<MidiBackend> no_midi_inputs() {
    return std::make_shared<NoMidiInputs>();
}

MidiState::MidiState(std::shared_ptr<MidiBackend> backend, std::shared_ptr<NoteTable> notes,
                     MidiEventSink events, std::function<void(std::uint64_t input)> input_gone)
    : backend_(std::move(backend)),
      notes_(std::move(notes)),
      events_(std::move(events)),
      handoff_({
          .play = [this](ByteView bytes) { notes_->handle_midi_input(bytes, events_); },
          .release_held = [this] { notes_->release_held(); },
          // Nothing more comes from a device that went away, and closing its connection takes a
          // while: its notes are released here at once, and the runtime closes it.
          .input_gone =
              [this, input_gone = std::move(input_gone)](std::uint64_t input) {
                  if (input == open_.load(std::memory_order_acquire)) {
                      notes_->handle_midi_input(ALL_NOTES_OFF, events_);
                  }
                  if (input_gone) {
                      input_gone(input);
                  }
              },
      }) {
    inputs_ = read_inputs();
}

std::vector<MidiInputInfo> MidiState::read_inputs() {
    std::vector<MidiInputInfo> inputs;
    for (MidiPort& port : backend_->list_inputs()) {
        std::string id = to_valid_utf8(port.id);
        std::string name = port.name ? to_valid_utf8(*port.name) : id;
        inputs.push_back({std::move(id), std::move(name)});
    }
    return inputs;
}

bool MidiState::list_inputs() {
    std::vector<MidiInputInfo> fresh = read_inputs();
    bool changed = fresh.size() != inputs_.size() ||
                   std::ranges::any_of(inputs_, [&](const MidiInputInfo& old) {
                       return std::ranges::find(fresh, old) == fresh.end();
                   });
    inputs_ = std::move(fresh);
    if (selected_ && std::ranges::none_of(inputs_, [&](const MidiInputInfo& input) {
            return input.id == *selected_;
        })) {
        close_input();
        changed = true;
    }
    return changed;
}

void MidiState::close_input() {
    open_.store(0, std::memory_order_release);
    if (connection_) {
        // No callback runs once the connection is gone, so this thread is the only producer.
        connection_.reset();
        handoff_.push(ALL_NOTES_OFF);
        handoff_.drain();
    }
    selected_.reset();
}

bool MidiState::close_gone_input(std::uint64_t input) {
    if (!connection_ || input != opened_) {
        return false;
    }
    open_.store(0, std::memory_order_release);
    connection_.reset();
    selected_.reset();
    list_inputs();
    return true;
}

std::optional<std::string> MidiState::select_input(const std::optional<std::string>& id) {
    close_input();
    if (!id) {
        return std::nullopt;
    }
    const auto ports = read_inputs();
    if (std::ranges::none_of(ports, [&](const MidiInputInfo& port) { return port.id == *id; })) {
        return concat("no MIDI input with id ", *id);
    }
    if (auto failed = handoff_.start()) {
        return failed;
    }
    const std::uint64_t input = ++opened_;
    auto opened = backend_->open_input(
        *id, [handoff = &handoff_](ByteView bytes) { handoff->push(bytes); },
        [handoff = &handoff_, input] { handoff->input_gone(input); });
    if (!opened) {
        return std::move(opened).error();
    }
    connection_ = std::move(*opened);
    selected_ = *id;
    open_.store(input, std::memory_order_release);
    return std::nullopt;
}

server::MidiInputs MidiState::snapshot() const {
    return {inputs_, selected_};
}

}  // namespace norva
