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

// RtMidi passes on no notice that the port it reads went away, so a JACK client of our own listens
// for the port's unregistration and for the server's end. Its callbacks run on JACK's notification
// thread, never on the process thread.
class JackPortWatch {
public:
    // Nothing when no client can be made: the input then goes only when a refresh misses it.
    static std::unique_ptr<JackPortWatch> start(const std::string& port_name,
                                                MidiClosedCallback on_gone) {
        std::unique_ptr<JackPortWatch> watch(new JackPortWatch(std::move(on_gone)));
        jack_status_t status{};
        watch->client_ = jack_client_open(WATCH_NAME, JackNoStartServer, &status);
        if (watch->client_ == nullptr) {
            return nullptr;
        }
        watch->port_ = jack_port_by_name(watch->client_, port_name.c_str());
        jack_set_port_registration_callback(watch->client_, &JackPortWatch::registered,
                                            watch.get());
        jack_on_shutdown(watch->client_, &JackPortWatch::server_gone, watch.get());
        if (jack_activate(watch->client_) != 0) {
            return nullptr;
        }
        // The port may have gone before the client listened.
        if (watch->port_ == nullptr ||
            jack_port_by_name(watch->client_, port_name.c_str()) != watch->port_) {
            watch->tell();
        }
        return watch;
    }
    JackPortWatch(const JackPortWatch&) = delete;
    JackPortWatch& operator=(const JackPortWatch&) = delete;
    // Closing the client ends its callbacks.
    ~JackPortWatch() {
        if (client_ != nullptr) {
            jack_client_close(client_);
        }
    }

private:
    static constexpr const char* WATCH_NAME = "Norva helper watch";

    explicit JackPortWatch(MidiClosedCallback on_gone) : on_gone_(std::move(on_gone)) {}

    static void registered(jack_port_id_t id, int registered, void* self) {
        auto& watch = *static_cast<JackPortWatch*>(self);
        if (registered == 0 && jack_port_by_id(watch.client_, id) == watch.port_) {
            watch.tell();
        }
    }

    static void server_gone(void* self) { static_cast<JackPortWatch*>(self)->tell(); }

    void tell() {
        if (!told_.exchange(true) && on_gone_) {
            on_gone_();
        }
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    MidiClosedCallback on_gone_;
    std::atomic<bool> told_{false};
};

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
        watch_.reset();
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

    void watch(std::unique_ptr<JackPortWatch> watch) { watch_ = std::move(watch); }

private:
    std::unique_ptr<RtMidiIn> client_;
    MidiMessageCallback on_message_;
    std::atomic<bool> ready_{false};
    std::unique_ptr<JackPortWatch> watch_;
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
        const std::string& id, MidiMessageCallback on_message,
        MidiClosedCallback on_closed) override {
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
                if (opened.getCurrentApi() == RtMidi::UNIX_JACK && port.name) {
                    connection->watch(JackPortWatch::start(*port.name, std::move(on_closed)));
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
