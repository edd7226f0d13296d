#include "engine/song/spsc_ring.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/allocation_trap.hpp"

namespace norva {
namespace {

// Counts the records that were destroyed while still owning their object.
struct Owned {
    std::unique_ptr<int> value;
    std::shared_ptr<int> destroyed;

    explicit Owned(int v, std::shared_ptr<int> counter)
        : value(std::make_unique<int>(v)), destroyed(std::move(counter)) {}
    Owned(Owned&&) noexcept = default;
    Owned& operator=(Owned&&) noexcept = default;
    ~Owned() {
        if (value != nullptr) {
            ++*destroyed;
        }
    }
};

TEST(SpscRing, EverySlotIsUsableAndAFullRingHandsTheRecordBack) {
    auto [producer, consumer] = SpscRing<std::uint64_t>::create(4096);
    for (std::uint64_t i = 0; i < 4096; ++i) {
        ASSERT_FALSE(producer.push(std::uint64_t{i}).has_value()) << i;
    }
    const auto refused = producer.push(std::uint64_t{4096});
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, 4096U);

    // Room made by the consumer is seen although the producer's cached head says full.
    EXPECT_EQ(consumer.pop(), 0U);
    EXPECT_FALSE(producer.push(std::uint64_t{4096}).has_value());
    for (std::uint64_t i = 1; i <= 4096; ++i) {
        ASSERT_EQ(consumer.pop(), i);
    }
    EXPECT_FALSE(consumer.pop().has_value());
}

TEST(SpscRing, KeepsOrderFullAndEmptyAcrossManyWraps) {
    auto [producer, consumer] = SpscRing<std::uint64_t>::create(3);
    std::uint64_t next_in = 0;
    std::uint64_t next_out = 0;
    // Uneven batches put the tail below the head in every combination of positions.
    for (int round = 0; round < 50; ++round) {
        const int pushes = 1 + round % 3;
        for (int i = 0; i < pushes && next_in - next_out < 3; ++i) {
            ASSERT_FALSE(producer.push(std::uint64_t{next_in}).has_value());
            ++next_in;
        }
        if (next_in - next_out == 3) {
            ASSERT_TRUE(producer.push(std::uint64_t{99}).has_value());
        }
        while (next_out + (round % 2) < next_in) {
            ASSERT_EQ(consumer.pop(), next_out);
            ++next_out;
        }
    }
    while (next_out < next_in) {
        ASSERT_EQ(consumer.pop(), next_out++);
    }
    EXPECT_FALSE(consumer.pop().has_value());
    EXPECT_FALSE(consumer.pop().has_value());
}

TEST(SpscRing, TheSecondEndToGoFreesWhatWasNeverPopped) {
    for (const bool producer_first : {true, false}) {
        auto destroyed = std::make_shared<int>(0);
        {
            auto ends = SpscRing<Owned>::create(8);
            for (int i = 0; i < 5; ++i) {
                ASSERT_FALSE(ends.producer.push(Owned(i, destroyed)).has_value());
            }
            EXPECT_EQ(ends.consumer.pop()->value != nullptr, true);
            EXPECT_EQ(*destroyed, 1);  // The popped one, dropped by this test.
            if (producer_first) {
                auto gone = std::move(ends.producer);
            } else {
                auto gone = std::move(ends.consumer);
            }
            EXPECT_EQ(*destroyed, 1);
        }
        EXPECT_EQ(*destroyed, 5) << (producer_first ? "producer first" : "consumer first");
    }
}

TEST(SpscRing, PassesOwnedRecordsWithoutTouchingTheHeap) {
    auto destroyed = std::make_shared<int>(0);
    auto [producer, consumer] = SpscRing<Owned>::create(4);
    Owned record(7, destroyed);
    const auto calls = test::count_heap_calls([&] {
        EXPECT_FALSE(producer.push(std::move(record)).has_value());
        auto popped = consumer.pop();
        EXPECT_EQ(*popped->value, 7);
        record = std::move(*popped);
    });
    EXPECT_EQ(calls, 0U);
    EXPECT_EQ(*destroyed, 0);
}

TEST(SpscRingThread, DeliversEveryRecordInOrderBetweenTwoThreads) {
    constexpr std::uint64_t COUNT = 200'000;
    auto [producer, consumer] = SpscRing<std::uint64_t>::create(64);
    std::thread writer([&producer] {
        for (std::uint64_t i = 0; i < COUNT; ++i) {
            while (producer.push(std::uint64_t{i}).has_value()) {
                std::this_thread::yield();
            }
        }
    });
    std::uint64_t expected = 0;
    while (expected < COUNT) {
        if (auto value = consumer.pop()) {
            ASSERT_EQ(*value, expected);
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    writer.join();
    EXPECT_FALSE(consumer.pop().has_value());
}

}  // namespace
}  // namespace norva
