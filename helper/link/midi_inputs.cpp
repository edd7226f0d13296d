// Listing, selecting and closing MIDI inputs.

#include "helper/link/midi_inputs.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace norva {
namespace {

class NoMidiInputs final : public MidiBackend {
public:
    std::vector<MidiPort> list_inputs() override { return {}; }
    Result<std::unique_ptr<MidiConnection>, std::string> open_input(
        const std::string&, std::function<void(ByteView)>) override {
        return fail(std::string("invalid port"));
    }
};

}  // namespace

std::shared_ptr<MidiBackend> no_midi_inputs() {
    return std::make_shared<NoMidiInputs>();
}

MidiState::MidiState(std::shared_ptr<MidiBackend> backend, std::shared_ptr<NoteTable> notes,
                     MidiEventSink events)
    : backend_(std::move(backend)), notes_(std::move(notes)), events_(std::move(events)) {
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
    if (connection_) {
        connection_.reset();
        static constexpr std::array<std::uint8_t, 3> ALL_NOTES_OFF = {0xB0, 0x7B, 0x00};
        notes_->handle_midi_input(ALL_NOTES_OFF, events_);
    }
    selected_.reset();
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
    auto opened = backend_->open_input(*id, [notes = notes_, events = events_](ByteView bytes) {
        notes->handle_midi_input(bytes, events);
    });
    if (!opened) {
        return std::move(opened).error();
    }
    connection_ = std::move(*opened);
    selected_ = *id;
    return std::nullopt;
}

server::MidiInputs MidiState::snapshot() const {
    return {inputs_, selected_};
}

}  // namespace norva
