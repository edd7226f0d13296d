#include "tests/support/allocation_trap.hpp"

#include <mm_malloc.h>

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

namespace {

thread_local std::size_t heap_calls = 0;
thread_local std::size_t heap_bytes = 0;
// Requests still to pass before one is refused; 0 refuses none.
thread_local std::size_t requests_to_refusal = 0;
thread_local std::optional<std::size_t> refused_size;
thread_local std::optional<std::size_t> refused;

constexpr std::align_val_t DEFAULT_ALIGNMENT{alignof(std::max_align_t)};

void* try_allocate(std::size_t size, std::align_val_t alignment = DEFAULT_ALIGNMENT) noexcept {
    ++heap_calls;
    heap_bytes += size;
    return _mm_malloc(std::max<std::size_t>(size, 1), static_cast<std::size_t>(alignment));
}

bool refuses(std::size_t size) noexcept {
    if (requests_to_refusal != 0 && --requests_to_refusal == 0) {
        return true;
    }
    if (refused_size == size) {
        refused_size.reset();
        return true;
    }
    return false;
}

void* allocate(std::size_t size, std::align_val_t alignment = DEFAULT_ALIGNMENT) {
    if (refuses(size)) {
        refused = size;
        throw std::bad_alloc();
    }
    if (void* block = try_allocate(size, alignment)) {
        return block;
    }
    throw std::bad_alloc();
}

void release(void* block) noexcept {
    if (block != nullptr) {
        ++heap_calls;
        _mm_free(block);
    }
}

}  // namespace

std::size_t norva::test::heap_calls_on_this_thread() {
    return heap_calls;
}

std::size_t norva::test::heap_bytes_on_this_thread() {
    return heap_bytes;
}

void norva::test::refuse_heap_request(std::size_t nth) {
    requests_to_refusal = nth;
}

void norva::test::refuse_heap_request_of(std::size_t bytes) {
    refused_size = bytes;
}

std::optional<std::size_t> norva::test::take_refused_request() {
    return std::exchange(refused, std::nullopt);
}

// Every form is replaced, because a sanitizer's own forms would not call the plain ones.
// clang-format off
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t to) { return allocate(size, to); }
void* operator new[](std::size_t size, std::align_val_t to) { return allocate(size, to); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
// clang-format on
