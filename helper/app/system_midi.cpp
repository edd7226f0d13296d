#include "helper/app/system_midi.hpp"

#include "platform/midi_input.hpp"

namespace norva::app {
namespace {

class SystemMidi final : public MidiBackend {
public:
    std::vector<MidiPort> list_inputs() override {
        std::vector<MidiPort> ports;
        for (platform::MidiInputPort& port : inputs_->list()) {
            ports.push_back({std::move(port.id), std::move(port.name)});
        }
        return ports;
    }

    Result<std::unique_ptr<MidiConnection>, std::string> open_input(
        const std::string& id, std::function<void(ByteView)> on_message,
        std::function<void()> on_closed) override {
        auto opened = inputs_->open(
            id,
            [on_message = std::move(on_message)](std::span<const std::uint8_t> bytes) {
                on_message(bytes);
            },
            std::move(on_closed));
        if (!opened) {
            return fail(std::move(opened).error());
        }
        return std::unique_ptr<MidiConnection>(std::make_unique<Connection>(std::move(*opened)));
    }

private:
    struct Connection final : MidiConnection {
        explicit Connection(std::unique_ptr<platform::MidiInputConnection> held)
            : input(std::move(held)) {}
        std::unique_ptr<platform::MidiInputConnection> input;
    };

    std::unique_ptr<platform::MidiInputs> inputs_ = platform::system_midi_inputs();
};

}  // namespace

std::shared_ptr<MidiBackend> system_midi() {
    return std::make_shared<SystemMidi>();
}

}  // namespace norva::app
