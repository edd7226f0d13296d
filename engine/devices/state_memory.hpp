// Memory for the state a device keeps while it lives, such as the reverb's lines: pieces carved
// from regions of 2 MiB that the program can have the system back with large pages, so that the
// lines of hundreds of devices take a few of the processor's page entries instead of thousands.
// Control side: devices take their pieces where they are built and give them back where they are
// destroyed, never on the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/devices/construct.hpp"

namespace norva::device {

inline constexpr std::size_t STATE_REGION_BYTES = std::size_t{2} << 20;
// Every piece starts on a cache line of its own.
inline constexpr std::size_t STATE_PIECE_ALIGNMENT = 64;

// Where the regions come from. `take` gives `bytes`, a multiple of STATE_REGION_BYTES, zeroed, or
// nullptr; `give_back` returns what it gave.
struct StateRegions {
    void* (*take)(std::size_t bytes) noexcept;
    void (*give_back)(void* region, std::size_t bytes) noexcept;
};

// Regions from the C++ allocator, until the program sets others.
[[nodiscard]] StateRegions plain_state_regions() noexcept;

// Pieces of regions, the first gap that fits, each region given back when its last piece is.
class StatePool {
public:
    explicit StatePool(StateRegions regions) noexcept : source_(regions) {}
    StatePool(const StatePool&) = delete;
    StatePool& operator=(const StatePool&) = delete;
    ~StatePool();

    // Takes later regions from `regions`; those already taken go back where they came from.
    void use(StateRegions regions) noexcept;

    // `bytes` zeroed and touched, so that the audio thread never waits for the system to map
    // them; nullptr when no region can be had.
    [[nodiscard]] void* take(std::size_t bytes) noexcept;
    // `piece` and `bytes` as `take` gave and was asked.
    void give_back(void* piece, std::size_t bytes) noexcept;

    [[nodiscard]] std::size_t region_count() const noexcept;

private:
    struct Gap {
        std::size_t offset;
        std::size_t bytes;
    };
    struct Region {
        std::byte* base;
        std::size_t bytes;
        StateRegions source;
        // Sorted by offset, never two touching.
        std::vector<Gap> gaps;
    };

    [[nodiscard]] static void* take_from(Region& region, std::size_t bytes) noexcept;

    StateRegions source_;
    mutable std::mutex mutex_;
    std::vector<Region> regions_;
};

// The pool every device's state comes from. It outlives every device: it is never destroyed.
[[nodiscard]] StatePool& state_pool() noexcept;

// A zeroed buffer of `T` from the state pool, given back when it is destroyed.
template <class T>
class StateBuffer {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T> &&
                  alignof(T) <= STATE_PIECE_ALIGNMENT);

public:
    StateBuffer() noexcept = default;
    // Throws `BufferAllocationFailed` when the pool has no room, for `construct` to report.
    explicit StateBuffer(std::size_t count)
        : data_(count == 0 ? nullptr
                           : static_cast<T*>(
                                 state_pool().take(saturating_mul<std::size_t>(count, sizeof(T))))),
          count_(count) {
        if (count != 0 && data_ == nullptr) {
            throw BufferAllocationFailed{saturating_mul<std::uint64_t>(count, sizeof(T))};
        }
    }
    StateBuffer(StateBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}
    StateBuffer& operator=(StateBuffer&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    StateBuffer(const StateBuffer&) = delete;
    StateBuffer& operator=(const StateBuffer&) = delete;
    ~StateBuffer() { release(); }

    [[nodiscard]] T* data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    [[nodiscard]] T& operator[](std::size_t i) const noexcept { return data_[i]; }
    [[nodiscard]] std::span<T> span() const noexcept { return {data_, count_}; }

private:
    void release() noexcept {
        if (data_ != nullptr) {
            state_pool().give_back(data_, count_ * sizeof(T));
        }
    }

    T* data_ = nullptr;
    std::size_t count_ = 0;
};

}  // namespace norva::device
