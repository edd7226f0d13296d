// Carries the open input's messages from the system's MIDI thread, real-time on some systems, to
// the thread "norva-midi", which plays them: the system's thread never waits for a lock held by a
// page's edit, and the messages keep their order. The notice that an input went away follows the
// messages that came before it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>

#include "base/bytes.hpp"
#include "engine/song/spsc_ring.hpp"

namespace norva {

class MidiHandoff {
public:
    struct Handlers {
        std::function<void(ByteView message)> play;
        // Messages were lost while the thread was behind: a note-off may be among them.
        std::function<void()> release_held;
        std::function<void(std::uint64_t input)> input_gone;
    };

    // Room for several seconds of dense playing while the engine is busy.
    static constexpr std::uint64_t CAPACITY = 16384;

    explicit MidiHandoff(Handlers handlers);
    MidiHandoff(const MidiHandoff&) = delete;
    MidiHandoff& operator=(const MidiHandoff&) = delete;
    ~MidiHandoff();

    // Starts the thread the first time; the error's text when it cannot.
    std::optional<std::string> start();

    // One producer at a time: the open input's thread, or the code that closed it. Never waits,
    // never allocates. Only channel messages are carried: nothing else is played or reported.
    void push(ByteView message) noexcept;

    // Any thread: the input of this number went away.
    void input_gone(std::uint64_t input) noexcept;

    // Waits until every message pushed before the call has been played. Never on "norva-midi".
    void drain();

private:
    struct Message {
        std::array<std::uint8_t, 3> bytes{};
        std::uint8_t size = 0;
        // How many messages were lost before this one was pushed.
        std::uint64_t lost_before = 0;
    };

    void wake() noexcept;
    void run();
    void run_once();
    void play(const Message& message);

    Handlers handlers_;
    RingProducer<Message> producer_;
    RingConsumer<Message> consumer_;
    std::counting_semaphore<> wake_{0};
    std::atomic<bool> signalled_{false};  // A wake-up is on its way.
    std::atomic<std::uint64_t> pushed_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::atomic<std::uint64_t> gone_{0};
    std::atomic<bool> stopping_{false};

    // The thread's own.
    std::uint64_t lost_seen_ = 0;
    std::uint64_t gone_seen_ = 0;

    std::mutex mutex_;
    std::condition_variable played_changed_;
    std::uint64_t played_ = 0;
    bool running_ = false;
    std::thread thread_;
};

}  // namespace norva
