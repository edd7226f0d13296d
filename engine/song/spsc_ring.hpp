// A bounded lock-free queue between exactly one producing and one consuming thread, the only path
// between the engine's control side and its audio thread. Neither end blocks, allocates or frees
// while passing a record; whichever end is released second frees the ring and what is left in it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace norva {

template <typename T>
class RingProducer;
template <typename T>
class RingConsumer;

namespace ring_detail {

inline constexpr std::size_t LINE = 128;

// Positions run over 0 .. 2 × capacity − 1, so that a full ring and an empty one differ.
struct Positions {
    std::uint64_t capacity = 0;

    [[nodiscard]] std::uint64_t slot(std::uint64_t p) const noexcept {
        return p < capacity ? p : p - capacity;
    }
    [[nodiscard]] std::uint64_t advance(std::uint64_t p) const noexcept {
        return p + 1 == 2 * capacity ? 0 : p + 1;
    }
    [[nodiscard]] std::uint64_t occupancy(std::uint64_t head, std::uint64_t tail) const noexcept {
        return tail >= head ? tail - head : tail + 2 * capacity - head;
    }
};

template <typename T>
struct alignas(LINE) Block {
    alignas(LINE) std::atomic<std::uint64_t> head{0};
    alignas(LINE) std::atomic<std::uint64_t> tail{0};
    alignas(LINE) T* slots = nullptr;
    Positions positions{};
    std::atomic<std::uint8_t> closed{0};

    explicit Block(std::uint64_t capacity) {
        positions.capacity = capacity;
        if (capacity != 0) {
            slots = std::allocator<T>{}.allocate(capacity);
        }
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    ~Block() {
        auto p = head.load(std::memory_order_acquire);
        const auto end = tail.load(std::memory_order_acquire);
        while (p != end) {
            std::destroy_at(slots + positions.slot(p));
            p = positions.advance(p);
        }
        if (slots != nullptr) {
            std::allocator<T>{}.deallocate(slots, positions.capacity);
        }
    }

    // The second end to let go frees the ring.
    static void release(Block* block) noexcept {
        if (block != nullptr && block->closed.fetch_or(1, std::memory_order_seq_cst) != 0) {
            delete block;
        }
    }
};

}  // namespace ring_detail

template <typename T>
struct SpscRing {
    struct Ends {
        RingProducer<T> producer;
        RingConsumer<T> consumer;
    };

    // Allocates, so it belongs to the control side. Every one of `capacity` slots is usable.
    [[nodiscard]] static Ends create(std::uint64_t capacity) {
        auto* block = new ring_detail::Block<T>(capacity);
        return Ends{RingProducer<T>(block), RingConsumer<T>(block)};
    }
};

template <typename T>
class RingProducer {
public:
    RingProducer() = default;
    RingProducer(RingProducer&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)),
          cached_head_(other.cached_head_),
          tail_(other.tail_) {}
    RingProducer& operator=(RingProducer&& other) noexcept {
        if (this != &other) {
            ring_detail::Block<T>::release(block_);
            block_ = std::exchange(other.block_, nullptr);
            cached_head_ = other.cached_head_;
            tail_ = other.tail_;
        }
        return *this;
    }
    ~RingProducer() { ring_detail::Block<T>::release(block_); }

    // Hands the record back untouched when the ring is full.
    [[nodiscard]] std::optional<T> push(T&& record) noexcept {
        const auto& positions = block_->positions;
        if (positions.occupancy(cached_head_, tail_) >= positions.capacity) {
            cached_head_ = block_->head.load(std::memory_order_acquire);
            if (positions.occupancy(cached_head_, tail_) >= positions.capacity) {
                return std::optional<T>(std::move(record));
            }
        }
        std::construct_at(block_->slots + positions.slot(tail_), std::move(record));
        tail_ = positions.advance(tail_);
        block_->tail.store(tail_, std::memory_order_release);
        return std::nullopt;
    }

    // Slots free now; more may free up as the consumer pops.
    [[nodiscard]] std::uint64_t room() noexcept {
        cached_head_ = block_->head.load(std::memory_order_acquire);
        return block_->positions.capacity - block_->positions.occupancy(cached_head_, tail_);
    }

    [[nodiscard]] explicit operator bool() const noexcept { return block_ != nullptr; }

private:
    friend struct SpscRing<T>;
    explicit RingProducer(ring_detail::Block<T>* block) noexcept : block_(block) {}

    ring_detail::Block<T>* block_ = nullptr;
    std::uint64_t cached_head_ = 0;
    std::uint64_t tail_ = 0;
};

template <typename T>
class RingConsumer {
public:
    RingConsumer() = default;
    RingConsumer(RingConsumer&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)),
          head_(other.head_),
          cached_tail_(other.cached_tail_) {}
    RingConsumer& operator=(RingConsumer&& other) noexcept {
        if (this != &other) {
            ring_detail::Block<T>::release(block_);
            block_ = std::exchange(other.block_, nullptr);
            head_ = other.head_;
            cached_tail_ = other.cached_tail_;
        }
        return *this;
    }
    ~RingConsumer() { ring_detail::Block<T>::release(block_); }

    [[nodiscard]] std::optional<T> pop() noexcept {
        if (head_ == cached_tail_) {
            cached_tail_ = block_->tail.load(std::memory_order_acquire);
            if (head_ == cached_tail_) {
                return std::nullopt;
            }
        }
        T* slot = block_->slots + block_->positions.slot(head_);
        std::optional<T> record(std::move(*slot));
        std::destroy_at(slot);
        head_ = block_->positions.advance(head_);
        block_->head.store(head_, std::memory_order_release);
        return record;
    }

    [[nodiscard]] explicit operator bool() const noexcept { return block_ != nullptr; }

private:
    friend struct SpscRing<T>;
    explicit RingConsumer(ring_detail::Block<T>* block) noexcept : block_(block) {}

    ring_detail::Block<T>* block_ = nullptr;
    std::uint64_t head_ = 0;
    std::uint64_t cached_tail_ = 0;
};

}  // namespace norva
