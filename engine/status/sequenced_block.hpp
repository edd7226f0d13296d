// A block of 32-bit words with one writer and any number of readers, behind a sequence word:
// the writer makes it odd, writes, then makes it even; a reader keeps a copy only when the word
// was non-zero and even before the copy and unchanged after it. The words are relaxed atomics
// with fences around them, so a torn copy is detected instead of being a data race.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace norva {

class SequencedBlock {
public:
    // The words start at 0, so a reader sees nothing until the first write.
    SequencedBlock(std::size_t words, std::size_t sequence_word)
        : words_(new std::atomic<std::uint32_t>[words]()),
          size_(words),
          sequence_word_(sequence_word) {}

    [[nodiscard]] std::size_t size() const noexcept { return size_; }

    // Writer side: one thread only. Words beyond the block are dropped.
    void set(std::size_t index, std::uint32_t value) noexcept {
        if (index < size_) {
            words_[index].store(value, std::memory_order_relaxed);
        }
    }
    void set_float(std::size_t index, float value) noexcept {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        set(index, bits);
    }
    void set_u64(std::size_t index, std::uint64_t value) noexcept {
        set(index, static_cast<std::uint32_t>(value));
        set(index + 1, static_cast<std::uint32_t>(value >> 32));
    }
    // `odd` is the sequence while writing.
    void begin_write(std::uint32_t odd) noexcept {
        set(sequence_word_, odd);
        std::atomic_thread_fence(std::memory_order_release);
    }
    void end_write(std::uint32_t even) noexcept {
        if (sequence_word_ < size_) {
            words_[sequence_word_].store(even, std::memory_order_release);
        }
    }

    // Reader side. A word beyond the block reads as 0.
    [[nodiscard]] std::uint32_t get(std::size_t index) const noexcept {
        return index < size_ ? words_[index].load(std::memory_order_relaxed) : 0;
    }
    [[nodiscard]] std::uint32_t sequence() const noexcept {
        return sequence_word_ < size_ ? words_[sequence_word_].load(std::memory_order_acquire) : 0;
    }
    // After copying: whether the copy taken since `before` was read is whole.
    [[nodiscard]] bool unchanged_since(std::uint32_t before) const noexcept {
        std::atomic_thread_fence(std::memory_order_acquire);
        const std::uint32_t after =
            sequence_word_ < size_ ? words_[sequence_word_].load(std::memory_order_relaxed) : 0;
        return before != 0 && before % 2 == 0 && after == before;
    }

private:
    std::unique_ptr<std::atomic<std::uint32_t>[]> words_;
    std::size_t size_;
    std::size_t sequence_word_;
};

}  // namespace norva
