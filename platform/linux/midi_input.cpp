// MIDI inputs through RtMidi: the ALSA sequencer where the system has one, else a JACK server that
// already runs. A JACK server is never started, and neither library may print on its own.

#include "platform/midi_input.hpp"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "platform/thread.hpp"

namespace norva::platform {
namespace {

constexpr const char* CLIENT_NAME = "Norva helper";
// The port through which the open input's client reads.
constexpr const char* READER_PORT = "input";

void silent(const char*) {}

void quiet_errors(RtMidiError::Type, const std::string&, void*) {}

// Without this file the ALSA library prints an error for every client it fails to make.
bool has_alsa_sequencer() {
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
}

void quiet_jack() {
    static std::once_flag quieted;
    std::call_once(quieted, [] {
        jack_set_error_function(silent);
        jack_set_info_function(silent);
    });
}

// The JACK server's MIDI outputs, which RtMidi's JACK inputs are, in its order. One client of our
// own asks, kept while the server runs: a client opened at every refresh of the list disturbs a
// loaded server, which then may fail and drop another client of ours, the open input's.
class JackPortList {
public:
    JackPortList() = default;
    JackPortList(const JackPortList&) = delete;
    JackPortList& operator=(const JackPortList&) = delete;
    ~JackPortList() {
        if (client_ != nullptr) {
            jack_client_close(client_);
        }
    }

    // Nothing when no server runs.
    std::optional<std::vector<std::string>> names() {
        const std::scoped_lock lock(mutex_);
        if (client_ != nullptr && server_gone_.load(std::memory_order_acquire)) {
            jack_client_close(client_);
            client_ = nullptr;
        }
        if (client_ == nullptr && !open()) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        if (const char** ports =
                jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
            for (const char** port = ports; *port != nullptr; ++port) {
                names.emplace_back(*port);
            }
            jack_free(static_cast<void*>(ports));
        }
        return names;
    }

private:
    static constexpr const char* LIST_NAME = "Norva helper inputs";

    bool open() {
        quiet_jack();
        jack_status_t status{};
        client_ = jack_client_open(LIST_NAME, JackNoStartServer, &status);
        if (client_ == nullptr) {
            return false;
        }
        server_gone_.store(false, std::memory_order_release);
        jack_on_shutdown(
            client_,
            [](void* self) {
                static_cast<JackPortList*>(self)->server_gone_.store(true,
                                                                     std::memory_order_release);
            },
            this);
        return true;
    }

    std::mutex mutex_;
    jack_client_t* client_ = nullptr;
    std::atomic<bool> server_gone_{false};
};

std::unique_ptr<RtMidiIn> make_client(RtMidi::Api api) {
    try {
        auto client = std::make_unique<RtMidiIn>(api, CLIENT_NAME);
        client->setErrorCallback(quiet_errors);
        return client;
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

// Ids for port names: a name that comes twice gets its rank after it; each with its index.
std::vector<std::pair<MidiInputPort, unsigned>> ports_named(const std::vector<std::string>& names) {
    std::vector<std::pair<MidiInputPort, unsigned>> ports;
    std::map<std::string, int> seen;
    for (unsigned index = 0; index < names.size(); ++index) {
        const std::string& name = names[index];
        if (name.empty()) {
            ports.push_back({{concat("port ", index), std::nullopt}, index});
            continue;
        }
        const int rank = ++seen[name];
        ports.push_back({{rank == 1 ? name : concat(name, " #", rank), name}, index});
    }
    return ports;
}

std::vector<std::pair<MidiInputPort, unsigned>> ports_of(RtMidiIn& client) {
    std::vector<std::string> names;
    const unsigned count = client.getPortCount();
    for (unsigned index = 0; index < count; ++index) {
        names.push_back(client.getPortName(index));
    }
    return ports_named(names);
}

// RtMidi passes on no notice that the port it reads went away, nor that the server dropped its own
// client, so a JACK client of our own listens for the unregistration of either port, of the
// reading client and for the server's end. Its callbacks run on JACK's notification thread, never
// on the process thread.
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
        watch->find_reader();
        jack_set_port_registration_callback(watch->client_, &JackPortWatch::registered,
                                            watch.get());
        jack_set_client_registration_callback(watch->client_, &JackPortWatch::client_registered,
                                              watch.get());
        jack_on_shutdown(watch->client_, &JackPortWatch::server_gone, watch.get());
        if (jack_activate(watch->client_) != 0) {
            return nullptr;
        }
        // Either port may have gone before the client listened.
        if (watch->port_ == nullptr ||
            jack_port_by_name(watch->client_, port_name.c_str()) != watch->port_ ||
            (watch->reader_ != nullptr &&
             jack_port_by_name(watch->client_, watch->reader_name_.c_str()) != watch->reader_)) {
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

    // The port that RtMidi's client reads through: ours among those the watched port feeds. Set
    // before the client is active, so the callbacks only read it.
    void find_reader() {
        if (port_ == nullptr) {
            return;
        }
        const char** connected = jack_port_get_all_connections(client_, port_);
        if (connected == nullptr) {
            return;
        }
        const std::string_view own_prefix = CLIENT_NAME;
        for (const char** name = connected; *name != nullptr; ++name) {
            const std::string_view full = *name;
            const std::size_t colon = full.rfind(':');
            if (colon != std::string_view::npos && full.substr(colon + 1) == READER_PORT &&
                full.starts_with(own_prefix)) {
                reader_name_ = full;
                reader_client_ = full.substr(0, colon);
                reader_ = jack_port_by_name(client_, *name);
                break;
            }
        }
        jack_free(static_cast<void*>(connected));
    }

    static void registered(jack_port_id_t id, int registered, void* self) {
        auto& watch = *static_cast<JackPortWatch*>(self);
        if (registered != 0) {
            return;
        }
        const jack_port_t* port = jack_port_by_id(watch.client_, id);
        if (port == watch.port_ || (watch.reader_ != nullptr && port == watch.reader_)) {
            watch.tell();
        }
    }

    static void client_registered(const char* name, int registered, void* self) {
        auto& watch = *static_cast<JackPortWatch*>(self);
        if (registered == 0 && name != nullptr && !watch.reader_client_.empty() &&
            watch.reader_client_ == name) {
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
    jack_port_t* reader_ = nullptr;
    std::string reader_name_;
    std::string reader_client_;
    MidiClosedCallback on_gone_;
    std::atomic<bool> told_{false};
};

// The same for the ALSA sequencer: a client of our own hears the system's announcements of ports
// and clients that leave, on a thread of its own.
class AlsaPortWatch {
public:
    // Nothing when the port's address is not in its name or no client can be made.
    static std::unique_ptr<AlsaPortWatch> start(const std::string& port_name,
                                                MidiClosedCallback on_gone) {
        // RtMidi names an ALSA port "<client name>:<port name> <client>:<port>".
        int client = -1;
        int port = -1;
        const std::size_t blank = port_name.rfind(' ');
        if (blank == std::string::npos ||
            std::sscanf(port_name.c_str() + blank + 1, "%d:%d", &client, &port) != 2) {
            return nullptr;
        }
        std::unique_ptr<AlsaPortWatch> watch(new AlsaPortWatch(client, port, std::move(on_gone)));
        if (snd_seq_open(&watch->sequencer_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
            watch->sequencer_ = nullptr;
            return nullptr;
        }
        snd_seq_set_client_name(watch->sequencer_, WATCH_NAME);
        const int own = snd_seq_create_simple_port(
            watch->sequencer_, "watch", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
            SND_SEQ_PORT_TYPE_APPLICATION);
        if (own < 0 ||
            snd_seq_connect_from(watch->sequencer_, own, SND_SEQ_CLIENT_SYSTEM,
                                 SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0 ||
            ::pipe2(watch->wake_, O_CLOEXEC) != 0) {
            return nullptr;
        }
        auto thread = start_thread("norva-midi-gone", [raw = watch.get()] { raw->run(); });
        if (!thread) {
            return nullptr;
        }
        watch->thread_ = std::move(*thread);
        // The port may have gone before the client listened.
        snd_seq_port_info_t* info = nullptr;
        snd_seq_port_info_alloca(&info);
        if (snd_seq_get_any_port_info(watch->sequencer_, client, port, info) < 0) {
            watch->tell();
        }
        return watch;
    }
    AlsaPortWatch(const AlsaPortWatch&) = delete;
    AlsaPortWatch& operator=(const AlsaPortWatch&) = delete;
    ~AlsaPortWatch() {
        if (thread_.joinable()) {
            const char stop = 0;
            (void)!::write(wake_[1], &stop, 1);
            thread_.join();
        }
        for (const int end : wake_) {
            if (end >= 0) {
                ::close(end);
            }
        }
        if (sequencer_ != nullptr) {
            snd_seq_close(sequencer_);
        }
    }

private:
    static constexpr const char* WATCH_NAME = "Norva helper watch";

    AlsaPortWatch(int client, int port, MidiClosedCallback on_gone)
        : client_(client), port_(port), on_gone_(std::move(on_gone)) {}

    void run() {
        const int count = snd_seq_poll_descriptors_count(sequencer_, POLLIN);
        std::vector<pollfd> waits(static_cast<std::size_t>(count) + 1);
        waits[0] = {wake_[0], POLLIN, 0};
        snd_seq_poll_descriptors(sequencer_, waits.data() + 1, count, POLLIN);
        while (::poll(waits.data(), waits.size(), -1) >= 0 || errno == EINTR) {
            if ((waits[0].revents & POLLIN) != 0 ||
                std::any_of(waits.begin() + 1, waits.end(), [](const pollfd& wait) {
                    return (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
                })) {
                return;
            }
            snd_seq_event_t* event = nullptr;
            while (snd_seq_event_input(sequencer_, &event) >= 0 && event != nullptr) {
                const snd_seq_addr_t& gone = event->data.addr;
                if ((event->type == SND_SEQ_EVENT_PORT_EXIT && gone.client == client_ &&
                     gone.port == port_) ||
                    (event->type == SND_SEQ_EVENT_CLIENT_EXIT && gone.client == client_)) {
                    tell();
                }
            }
        }
    }

    void tell() {
        if (!told_.exchange(true) && on_gone_) {
            on_gone_();
        }
    }

    snd_seq_t* sequencer_ = nullptr;
    int client_;
    int port_;
    int wake_[2] = {-1, -1};
    MidiClosedCallback on_gone_;
    std::atomic<bool> told_{false};
    std::thread thread_;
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
        jack_watch_.reset();
        alsa_watch_.reset();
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

    void watch(std::unique_ptr<JackPortWatch> watch) { jack_watch_ = std::move(watch); }
    void watch(std::unique_ptr<AlsaPortWatch> watch) { alsa_watch_ = std::move(watch); }

private:
    std::unique_ptr<RtMidiIn> client_;
    MidiMessageCallback on_message_;
    std::atomic<bool> ready_{false};
    std::unique_ptr<JackPortWatch> jack_watch_;
    std::unique_ptr<AlsaPortWatch> alsa_watch_;
};

class RtMidiInputs final : public MidiInputs {
public:
    std::vector<MidiInputPort> list() override {
        std::vector<MidiInputPort> ports;
        std::optional<std::vector<std::pair<MidiInputPort, unsigned>>> found;
        if (has_alsa_sequencer()) {
            if (auto client = make_client(RtMidi::LINUX_ALSA)) {
                found = ports_of(*client);
            }
        } else if (auto names = jack_ports_.names()) {
            found = ports_named(*names);
        }
        if (found) {
            for (auto& [port, index] : *found) {
                ports.push_back(std::move(port));
            }
        }
        return ports;
    }

    Result<std::unique_ptr<MidiInputConnection>, std::string> open(
        const std::string& id, MidiMessageCallback on_message,
        MidiClosedCallback on_closed) override {
        // RtMidi's JACK client warns on standard error when it finds no server, so ask first.
        const bool alsa = has_alsa_sequencer();
        auto client = alsa || jack_ports_.names()
                          ? make_client(alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK)
                          : nullptr;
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
                opened.openPort(index, READER_PORT);
                if (!opened.isPortOpen()) {
                    return fail(std::string("the input could not be opened"));
                }
                if (opened.getCurrentApi() == RtMidi::UNIX_JACK && port.name) {
                    connection->watch(JackPortWatch::start(*port.name, std::move(on_closed)));
                } else if (opened.getCurrentApi() == RtMidi::LINUX_ALSA && port.name) {
                    connection->watch(AlsaPortWatch::start(*port.name, std::move(on_closed)));
                }
                return std::unique_ptr<MidiInputConnection>(std::move(connection));
            } catch (const RtMidiError& error) {
                return fail(error.getMessage());
            }
        }
        return fail(std::string("invalid port"));
    }

private:
    JackPortList jack_ports_;
};

}  // namespace

std::unique_ptr<MidiInputs> system_midi_inputs() {
    return std::make_unique<RtMidiInputs>();
}

}  // namespace norva::platform
