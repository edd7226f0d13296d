// The hand-off from the system's MIDI thread to "norva-midi".

#include "helper/link/midi_handoff.hpp"

#include <algorithm>
#include <chrono>

#include "base/text.hpp"
#include "platform/thread.hpp"

namespace norva {
namespace {

// Where the system has no futex, a wake-up can be missed: the thread looks again after this.
constexpr auto WAKE_LIMIT = std::chrono::milliseconds(20);

constexpr std::size_t CHANNEL_MESSAGE_BYTES = 3;

}  // namespace

MidiHandoff::MidiHandoff(Handlers handlers) : handlers_(std::move(handlers)) {
    auto ring = SpscRing<Message>::create(CAPACITY);
    producer_ = std::move(ring.producer);
    consumer_ = std::move(ring.consumer);
}

MidiHandoff::~MidiHandoff() {
    stopping_.store(true, std::memory_order_release);
    wake_.release();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::optional<std::string> MidiHandoff::start() {
    const std::scoped_lock lock(mutex_);
    if (thread_.joinable()) {
        return std::nullopt;
    }
    auto started = platform::start_thread("norva-midi", [this] { run(); });
    if (!started) {
        return concat("cannot start the MIDI thread: ", to_string(started.error()));
    }
    thread_ = std::move(*started);
    running_ = true;
    return std::nullopt;
}

void MidiHandoff::push(ByteView message) noexcept {
    if (message.empty() || message[0] < 0x80 || message[0] >= 0xF0 ||
        message.size() > CHANNEL_MESSAGE_BYTES) {
        return;
    }
    Message carried;
    std::copy(message.begin(), message.end(), carried.bytes.begin());
    carried.size = static_cast<std::uint8_t>(message.size());
    carried.lost_before = lost_.load(std::memory_order_relaxed);
    if (producer_.push(std::move(carried))) {
        lost_.fetch_add(1, std::memory_order_release);
    } else {
        pushed_.fetch_add(1, std::memory_order_release);
    }
    wake();
}

void MidiHandoff::input_gone(std::uint64_t input) noexcept {
    gone_.store(input, std::memory_order_release);
    wake();
}

// Only the first call since the thread last looked releases the semaphore, so that a burst of
// messages wakes it once.
void MidiHandoff::wake() noexcept {
    if (!signalled_.exchange(true, std::memory_order_acq_rel)) {
        wake_.release();
    }
}

void MidiHandoff::drain() {
    const std::uint64_t target = pushed_.load(std::memory_order_acquire);
    wake();
    std::unique_lock lock(mutex_);
    played_changed_.wait(lock, [&] { return !running_ || played_ >= target; });
}

void MidiHandoff::run() {
    struct Ended {
        MidiHandoff& handoff;
        ~Ended() {
            {
                const std::scoped_lock lock(handoff.mutex_);
                handoff.running_ = false;
            }
            handoff.played_changed_.notify_all();
        }
    } ended{*this};
    while (!stopping_.load(std::memory_order_acquire)) {
        (void)wake_.try_acquire_for(WAKE_LIMIT);
        // Taken back before looking, so that whatever comes after wakes the thread again; as an
        // exchange it also sees everything pushed before the wake-up that it takes back.
        signalled_.exchange(false, std::memory_order_acq_rel);
        run_once();
    }
}

void MidiHandoff::run_once() {
    // Read before the messages, so that every message that came before the notice is played
    // before it.
    const std::uint64_t gone = gone_.load(std::memory_order_acquire);
    std::uint64_t played = 0;
    for (;;) {
        while (std::optional<Message> message = consumer_.pop()) {
            play(*message);
            ++played;
        }
        const std::uint64_t lost = lost_.load(std::memory_order_acquire);
        if (lost == lost_seen_) {
            break;
        }
        // Losses that no message has come after yet: their release waits until every message
        // pushed before them has played, and the ring is empty only then.
        if (std::optional<Message> message = consumer_.pop()) {
            play(*message);
            ++played;
            continue;
        }
        lost_seen_ = lost;
        handlers_.release_held();
        break;
    }
    {
        const std::scoped_lock lock(mutex_);
        played_ += played;
    }
    played_changed_.notify_all();
    if (gone != gone_seen_) {
        gone_seen_ = gone;
        handlers_.input_gone(gone);
    }
}

// The release for the messages lost before this one comes between the ones played before the loss
// and this one: a key struck after a burst that overflowed is played after the release, never
// silenced by it.
void MidiHandoff::play(const Message& message) {
    if (message.lost_before != lost_seen_) {
        lost_seen_ = message.lost_before;
        handlers_.release_held();
    }
    handlers_.play(ByteView(message.bytes.data(), message.size));
}

}  // namespace norva
