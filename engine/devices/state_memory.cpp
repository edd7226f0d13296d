#include "engine/devices/state_memory.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>

namespace norva::device {
namespace {

constexpr std::size_t round_up(std::size_t bytes, std::size_t step) noexcept {
    return (bytes + step - 1) / step * step;
}

void* take_plain(std::size_t bytes) noexcept {
    // The throwing form, which a program that replaces the allocator replaces with the rest.
    try {
        void* region = ::operator new (bytes, std::align_val_t{STATE_REGION_BYTES});
        std::memset(region, 0, bytes);
        return region;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void give_back_plain(void* region, std::size_t /*bytes*/) noexcept {
    ::operator delete (region, std::align_val_t{STATE_REGION_BYTES});
}

}  // namespace

StateRegions plain_state_regions() noexcept {
    return {&take_plain, &give_back_plain};
}

StatePool::~StatePool() {
    for (const Region& region : regions_) {
        region.source.give_back(region.base, region.bytes);
    }
}

void StatePool::use(StateRegions regions) noexcept {
    const std::scoped_lock lock(mutex_);
    source_ = regions;
}

void* StatePool::take(std::size_t bytes) noexcept {
    if (bytes == 0 || bytes > SIZE_MAX - STATE_REGION_BYTES) {
        return nullptr;
    }
    bytes = round_up(bytes, STATE_PIECE_ALIGNMENT);
    const std::scoped_lock lock(mutex_);
    for (Region& region : regions_) {
        if (void* piece = take_from(region, bytes)) {
            std::memset(piece, 0, bytes);
            return piece;
        }
    }
    try {
        regions_.reserve(regions_.size() + 1);
        Region region{.base = nullptr,
                      .bytes = round_up(bytes, STATE_REGION_BYTES),
                      .source = source_,
                      .gaps = {}};
        region.gaps.push_back({.offset = 0, .bytes = region.bytes});
        region.base = static_cast<std::byte*>(source_.take(region.bytes));
        if (region.base == nullptr) {
            return nullptr;
        }
        void* piece = take_from(region, bytes);
        // Fresh from the system, the region reads as zeros; the write still maps its pages now.
        std::memset(piece, 0, bytes);
        regions_.push_back(std::move(region));
        return piece;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* StatePool::take_from(Region& region, std::size_t bytes) noexcept {
    const auto gap = std::find_if(region.gaps.begin(), region.gaps.end(),
                                  [&](const Gap& g) { return g.bytes >= bytes; });
    if (gap == region.gaps.end()) {
        return nullptr;
    }
    std::byte* piece = region.base + gap->offset;
    gap->offset += bytes;
    gap->bytes -= bytes;
    if (gap->bytes == 0) {
        region.gaps.erase(gap);
    }
    return piece;
}

void StatePool::give_back(void* piece, std::size_t bytes) noexcept {
    if (piece == nullptr) {
        return;
    }
    bytes = round_up(bytes, STATE_PIECE_ALIGNMENT);
    auto* at = static_cast<std::byte*>(piece);
    const std::scoped_lock lock(mutex_);
    const auto region = std::find_if(regions_.begin(), regions_.end(), [&](const Region& r) {
        return at >= r.base && at < r.base + r.bytes;
    });
    if (region == regions_.end()) {
        return;
    }
    const auto offset = static_cast<std::size_t>(at - region->base);
    std::vector<Gap>& gaps = region->gaps;
    auto next =
        std::find_if(gaps.begin(), gaps.end(), [&](const Gap& g) { return g.offset > offset; });
    const bool joins_previous =
        next != gaps.begin() && std::prev(next)->offset + std::prev(next)->bytes == offset;
    const bool joins_next = next != gaps.end() && offset + bytes == next->offset;
    if (joins_previous && joins_next) {
        std::prev(next)->bytes += bytes + next->bytes;
        gaps.erase(next);
    } else if (joins_previous) {
        std::prev(next)->bytes += bytes;
    } else if (joins_next) {
        next->offset = offset;
        next->bytes += bytes;
    } else {
        try {
            gaps.insert(next, Gap{.offset = offset, .bytes = bytes});
        } catch (const std::bad_alloc&) {
            // The piece stays taken until its region goes; nothing else is lost.
            return;
        }
    }
    if (gaps.size() == 1 && gaps.front().bytes == region->bytes) {
        region->source.give_back(region->base, region->bytes);
        regions_.erase(region);
    }
}

std::size_t StatePool::region_count() const noexcept {
    const std::scoped_lock lock(mutex_);
    return regions_.size();
}

StatePool& state_pool() noexcept {
    // Built in place and never destroyed, so that a device destroyed late in the program's exit
    // still has its pool.
    alignas(StatePool) static std::array<std::byte, sizeof(StatePool)> storage;
    static StatePool* const pool = ::new (storage.data()) StatePool(plain_state_regions());
    return *pool;
}

}  // namespace norva::device
