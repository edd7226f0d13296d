// A keyboard for the end-to-end tests: a JACK client "keys" whose MIDI port "out" plays what
// standard input asks, one command a line, and that can be unplugged and plugged in again:
//   on <note> <velocity>   off <note>   tap <note> <milliseconds>   unplug   plug
//   burst <count> <velocity>: that many notes, each ended in the cycle it starts in
//   flood <count> <velocity>: that many note-ons      cc <controller>: a control change
//   strikes <note> <first velocity> <second velocity>: a tap of 1 frame and the key struck again
//   1 frame after it and held, all within one cycle
//   sent: "sent" and, for each line so far, the JACK time in microseconds at which its first
//   message went out (0 if none has yet), so that a test measures from when a key was played
// Keys of bursts and floods go round four octaves from 36. What does not fit into one cycle's
// buffer goes out in the next ones. It answers each line with "ok" once the command is in effect.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Event {
    jack_nframes_t due = 0;
    std::vector<std::uint8_t> bytes;
    std::size_t line = 0;
};

constexpr std::size_t TIMED_LINES = 1024;

jack_client_t* client = nullptr;
// Guard the port and the events; the process thread only tries them. A cycle that finds the
// events busy still clears the port's buffer, which would otherwise hold the last cycle's
// messages and send them again.
std::mutex port_mutex;
std::mutex mutex;
jack_port_t* port = nullptr;
std::deque<Event> events;
std::array<jack_time_t, TIMED_LINES> sent_at{};  // By line, from 1.
std::size_t line = 0;

int process(jack_nframes_t frames, void*) {
    const std::unique_lock port_lock(port_mutex, std::try_to_lock);
    if (!port_lock.owns_lock() || port == nullptr) {
        return 0;
    }
    void* buffer = jack_port_get_buffer(port, frames);
    jack_midi_clear_buffer(buffer);
    const std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return 0;
    }
    const jack_nframes_t start = jack_last_frame_time(client);
    jack_nframes_t last = 0;
    while (!events.empty()) {
        const Event& event = events.front();
        const auto ahead = static_cast<std::int32_t>(event.due - start);
        if (ahead >= static_cast<std::int32_t>(frames)) {
            break;
        }
        last = std::max(last, static_cast<jack_nframes_t>(std::max(ahead, 0)));
        if (jack_midi_event_write(buffer, last, event.bytes.data(), event.bytes.size()) != 0) {
            break;  // The buffer is full: the rest waits for the next cycle.
        }
        if (event.line < sent_at.size() && sent_at[event.line] == 0) {
            sent_at[event.line] = jack_get_time();
        }
        events.pop_front();
    }
    return 0;
}

void plug() {
    const std::scoped_lock lock(port_mutex, mutex);
    if (port == nullptr) {
        port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    }
}

void unplug() {
    const std::scoped_lock lock(port_mutex, mutex);
    if (port != nullptr) {
        jack_port_unregister(client, port);
        port = nullptr;
        events.clear();
    }
}

// Messages due together, in their order, `after_frames` from now.
void play_together(std::vector<std::vector<std::uint8_t>> messages, jack_nframes_t after_frames) {
    const std::scoped_lock lock(mutex);
    const jack_nframes_t due = jack_frame_time(client) + after_frames;
    // Kept in time order, so that a tap's note-off goes after what was queued before it.
    const auto place = std::find_if(events.begin(), events.end(), [&](const Event& event) {
        return static_cast<std::int32_t>(event.due - due) > 0;
    });
    std::vector<Event> due_now;
    due_now.reserve(messages.size());
    for (auto& bytes : messages) {
        due_now.push_back(Event{due, std::move(bytes), line});
    }
    events.insert(place, std::make_move_iterator(due_now.begin()),
                  std::make_move_iterator(due_now.end()));
}

void play(std::vector<std::uint8_t> bytes, jack_nframes_t after_frames) {
    play_together({std::move(bytes)}, after_frames);
}

// Messages at their own frame offsets from one moment, due within one cycle of the process thread
// unless a cycle boundary falls between them.
void play_spaced(std::vector<std::pair<std::vector<std::uint8_t>, jack_nframes_t>> messages) {
    const std::scoped_lock lock(mutex);
    const jack_nframes_t now = jack_frame_time(client);
    for (auto& [bytes, after] : messages) {
        const jack_nframes_t due = now + after;
        const auto place = std::find_if(events.begin(), events.end(), [&](const Event& event) {
            return static_cast<std::int32_t>(event.due - due) > 0;
        });
        events.insert(place, Event{due, std::move(bytes), line});
    }
}

}  // namespace

int main() {
    jack_status_t status{};
    client = jack_client_open("keys", JackNoStartServer, &status);
    if (client == nullptr) {
        std::cerr << "no JACK server\n";
        return 1;
    }
    jack_set_process_callback(client, process, nullptr);
    plug();
    if (jack_activate(client) != 0) {
        std::cerr << "cannot activate\n";
        return 1;
    }
    const jack_nframes_t rate = jack_get_sample_rate(client);
    std::cout << "ready" << std::endl;
    for (std::string text; std::getline(std::cin, text);) {
        std::istringstream words(text);
        std::string command;
        unsigned note = 0;
        unsigned value = 0;
        words >> command >> note >> value;
        {
            const std::scoped_lock lock(mutex);
            ++line;
        }
        const auto key = static_cast<std::uint8_t>(note & 0x7F);
        if (command == "on") {
            play({0x90, key, static_cast<std::uint8_t>(value & 0x7F)}, 0);
        } else if (command == "off") {
            play({0x80, key, 0}, 0);
        } else if (command == "tap") {
            play({0x90, key, 100}, 0);
            play({0x80, key, 0}, std::max<jack_nframes_t>(1, value * rate / 1000));
        } else if (command == "burst" || command == "flood") {
            std::vector<std::vector<std::uint8_t>> messages;
            for (unsigned i = 0; i < note; ++i) {
                const auto burst_key = static_cast<std::uint8_t>(36 + i % 48);
                messages.push_back({0x90, burst_key, static_cast<std::uint8_t>(value & 0x7F)});
                if (command == "burst") {
                    messages.push_back({0x80, burst_key, 0});
                }
            }
            play_together(std::move(messages), 0);
        } else if (command == "strikes") {
            unsigned second = 0;
            words >> second;
            const auto first_velocity = static_cast<std::uint8_t>(value & 0x7F);
            const auto second_velocity = static_cast<std::uint8_t>(second & 0x7F);
            play_spaced({{{0x90, key, first_velocity}, 0},
                         {{0x80, key, 0}, 1},
                         {{0x90, key, second_velocity}, 2}});
        } else if (command == "cc") {
            play({0xB0, key, 0}, 0);
        } else if (command == "unplug") {
            unplug();
        } else if (command == "plug") {
            plug();
        } else if (command == "sent") {
            const std::scoped_lock lock(mutex);
            std::cout << "sent";
            for (std::size_t i = 1; i < std::min(line, sent_at.size()); ++i) {
                std::cout << ' ' << sent_at[i];
            }
            std::cout << std::endl;
        }
        std::cout << "ok" << std::endl;
    }
    jack_client_close(client);
    return 0;
}
