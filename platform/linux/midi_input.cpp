// MIDI inputs through RtMidi: the ALSA sequencer where the system has one, else a JACK server that
// already runs. A JACK server is never started, and neither library may print on its own.

#include "platform/midi_input.hpp"

#include <RtMidi.h>
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "base/text.hpp"

namespace norva::platform {
namespace {

constexpr const char* CLIENT_NAME = "Norva helper";

void silent(const char*) {}

void quiet_errors(RtMidiError::Type, const std::string&, void*) {}

// Without this file the ALSA library prints an error for every client it fails to make.
bool has_alsa_sequencer() {
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
}

// RtMidi's JACK client warns on standard error when it finds no server, so ask first.
bool jack_server_runs() {
    static std::once_flag quiet_jack;
    std::call_once(quiet_jack, [] {
        jack_set_error_function(silent);
        jack_set_info_function(silent);
    });
    jack_status_t status{};
    jack_client_t* client = jack_client_open(CLIENT_NAME, JackNoStartServer, &status);
    if (client == nullptr) {
        return false;
    }
    jack_client_close(client);
    return true;
}

std::unique_ptr<RtMidiIn> make_client() {
    const bool alsa = has_alsa_sequencer();
    if (!alsa && !jack_server_runs()) {
        return nullptr;
    }
    try {
        auto client =
            std::make_unique<RtMidiIn>(alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK, CLIENT_NAME);
        client->setErrorCallback(quiet_errors);
        return client;
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

// Names with their ids: a name that comes twice gets its rank after it.
std::vector<std::pair<MidiInputPort, unsigned>> ports_of(RtMidiIn& client) {
    std::vector<std::pair<MidiInputPort, unsigned>> ports;
    std::map<std::string, int> seen;
    const unsigned count = client.getPortCount();
    for (unsigned index = 0; index < count; ++index) {
        const std::string name = client.getPortName(index);
        if (name.empty()) {
            ports.push_back({{concat("port ", index), std::nullopt}, index});
            continue;
        }
        const int rank = ++seen[name];
        ports.push_back({{rank == 1 ? name : concat(name, " #", rank), name}, index});
    }
    return ports;
}

// JACK's process thread runs from the moment the client is made, and RtMidi hands it the port and
// the callback without a barrier; so the connection is published to it with a barrier of its own,
// and the client, with that thread, ends before the callback goes.
class RtMidiConnection final : public MidiInputConnection {
public:
    RtMidiConnection(std::unique_ptr<RtMidiIn> client, MidiMessageCallback on_message)
        : client_(std::move(client)), on_message_(std::move(on_message)) {
        ready_.store(true, std::memory_order_release);
    }
    RtMidiConnection(const RtMidiConnection&) = delete;
    RtMidiConnection& operator=(const RtMidiConnection&) = delete;
    ~RtMidiConnection() override {
        client_->cancelCallback();
        client_->closePort();
        client_.reset();
    }

    static void deliver(double, std::vector<unsigned char>* message, void* self) {
        auto& connection = *static_cast<RtMidiConnection*>(self);
        if (message != nullptr && !message->empty() &&
            connection.ready_.load(std::memory_order_acquire)) {
            connection.on_message_(*message);
        }
    }

private:
    std::unique_ptr<RtMidiIn> client_;
    MidiMessageCallback on_message_;
    std::atomic<bool> ready_{false};
};

class RtMidiInputs final : public MidiInputs {
public:
    std::vector<MidiInputPort> list() override {
        std::vector<MidiInputPort> ports;
        if (auto client = make_client()) {
            for (auto& [port, index] : ports_of(*client)) {
                ports.push_back(std::move(port));
            }
        }
        return ports;
    }

    Result<std::unique_ptr<MidiInputConnection>, std::string> open(
        const std::string& id, MidiMessageCallback on_message) override {
        auto client = make_client();
        if (!client) {
            return fail(std::string("no MIDI system is available"));
        }
        for (const auto& [port, index] : ports_of(*client)) {
            if (port.id != id) {
                continue;
            }
            try {
                RtMidiIn& opened = *client;
                auto connection =
                    std::make_unique<RtMidiConnection>(std::move(client), std::move(on_message));
                opened.setCallback(&RtMidiConnection::deliver, connection.get());
                opened.openPort(index, "input");
                if (!opened.isPortOpen()) {
                    return fail(std::string("the input could not be opened"));
                }
                return std::unique_ptr<MidiInputConnection>(std::move(connection));
            } catch (const RtMidiError& error) {
                return fail(error.getMessage());
            }
        }
        return fail(std::string("invalid port"));
    }
};

}  // namespace

std::unique_ptr<MidiInputs> system_midi_inputs() {
    return std::make_unique<RtMidiInputs>();
}

}  // namespace norva::platform
