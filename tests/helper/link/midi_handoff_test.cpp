// The hand-off of MIDI messages from the system's thread to "norva-midi".

#include "helper/link/midi_handoff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace norva {
namespace {

using namespace std::chrono_literals;

struct Heard {
    std::mutex mutex;
    std::vector<Bytes> played;
    std::vector<std::uint64_t> gone;
    int releases = 0;
    std::mutex engine;  // held by the test as a page's long edit holds the engine
};

MidiHandoff::Handlers handlers(Heard& heard) {
    return {
        .play =
            [&](ByteView bytes) {
                const std::scoped_lock engine(heard.engine);
                const std::scoped_lock lock(heard.mutex);
                heard.played.emplace_back(bytes.begin(), bytes.end());
            },
        .release_held =
            [&] {
                const std::scoped_lock lock(heard.mutex);
                ++heard.releases;
            },
        .input_gone =
            [&](std::uint64_t input) {
                const std::scoped_lock lock(heard.mutex);
                heard.gone.push_back(input);
            },
    };
}

TEST(MidiHandoff, ThePushingThreadNeverWaitsForTheEngineAndTheOrderHolds) {
    Heard heard;
    MidiHandoff handoff(handlers(heard));
    ASSERT_FALSE(handoff.start());
    std::unique_lock engine(heard.engine);
    const auto begun = std::chrono::steady_clock::now();
    for (std::uint8_t key = 0; key < 100; ++key) {
        handoff.push(Bytes{0x90, key, 100});
        handoff.push(Bytes{0xFE});  // neither played nor reported, as the live path does
    }
    handoff.input_gone(3);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 50ms);
    engine.unlock();
    handoff.drain();

    const std::scoped_lock lock(heard.mutex);
    ASSERT_EQ(heard.played.size(), 100u);
    for (std::uint8_t key = 0; key < 100; ++key) {
        EXPECT_EQ(heard.played[key], (Bytes{0x90, key, 100}));
    }
    EXPECT_EQ(heard.releases, 0);
}

TEST(MidiHandoff, TheNoticeOfAGoneInputFollowsItsMessages) {
    Heard heard;
    MidiHandoff handoff(handlers(heard));
    ASSERT_FALSE(handoff.start());
    std::unique_lock engine(heard.engine);
    handoff.push(Bytes{0x90, 60, 100});
    handoff.input_gone(7);
    engine.unlock();
    for (int wait = 0; wait < 200; ++wait) {
        {
            const std::scoped_lock lock(heard.mutex);
            if (!heard.gone.empty()) {
                // Its note was played before the notice came through.
                EXPECT_EQ(heard.played.size(), 1u);
                EXPECT_EQ(heard.gone, std::vector<std::uint64_t>{7});
                return;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    FAIL() << "the notice never came";
}

TEST(MidiHandoff, LostMessagesReleaseTheHeldNotesOnce) {
    Heard heard;
    MidiHandoff handoff(handlers(heard));
    ASSERT_FALSE(handoff.start());
    std::unique_lock engine(heard.engine);
    // The first one may already be taken off while the thread waits for the engine.
    for (std::uint64_t i = 0; i < MidiHandoff::CAPACITY + 10; ++i) {
        handoff.push(Bytes{0x80, 60, 0});
    }
    engine.unlock();
    handoff.drain();
    handoff.push(Bytes{0x80, 61, 0});
    handoff.drain();
    const std::scoped_lock lock(heard.mutex);
    EXPECT_EQ(heard.releases, 1);
    EXPECT_GE(heard.played.size(), MidiHandoff::CAPACITY + 1);
    EXPECT_LE(heard.played.size(), MidiHandoff::CAPACITY + 2);
    EXPECT_EQ(heard.played.back(), (Bytes{0x80, 61, 0}));
}

// A key struck while the thread still plays a burst that overflowed the ring: the release owed for
// the lost messages comes where they were lost, so it never silences the key.
TEST(MidiHandoff, TheReleaseForLostMessagesComesBeforeWhatWasPushedAfterThem) {
    constexpr int RELEASE = -1;
    std::mutex mutex;
    std::vector<int> order;  // keys played, and the releases among them
    std::atomic<std::size_t> taken{0};
    std::mutex burst_gate;  // the thread waits in its 101st message while the burst overflows
    std::mutex key_gate;    // and in its 201st while the key is struck
    std::unique_lock burst_held(burst_gate);
    std::unique_lock key_held(key_gate);
    MidiHandoff handoff({
        .play =
            [&](ByteView bytes) {
                const std::size_t index = taken.fetch_add(1);
                if (index == 100) {
                    const std::scoped_lock wait(burst_gate);
                } else if (index == 200) {
                    const std::scoped_lock wait(key_gate);
                }
                const std::scoped_lock lock(mutex);
                order.push_back(bytes[1]);
            },
        .release_held =
            [&] {
                const std::scoped_lock lock(mutex);
                order.push_back(RELEASE);
            },
        .input_gone = [](std::uint64_t) {},
    });
    ASSERT_FALSE(handoff.start());
    for (std::uint64_t i = 0; i < MidiHandoff::CAPACITY + 200; ++i) {
        handoff.push(Bytes{0x80, 60, 0});
    }
    const auto waits_at = [&](std::size_t count) {
        for (int wait = 0; wait < 400 && taken.load() <= count; ++wait) {
            std::this_thread::sleep_for(5ms);
        }
        return taken.load() > count;
    };
    ASSERT_TRUE(waits_at(100));
    burst_held.unlock();
    ASSERT_TRUE(waits_at(200));
    handoff.push(Bytes{0x90, 100, 127});
    key_held.unlock();
    handoff.drain();

    const std::scoped_lock lock(mutex);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order.back(), 100);
    EXPECT_EQ(order[order.size() - 2], RELEASE);
    EXPECT_EQ(std::ranges::count(order, RELEASE), 1);
}

}  // namespace
}  // namespace norva
