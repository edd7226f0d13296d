#include "platform/large_pages.hpp"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace norva::platform {

void* take_large_page_memory(std::size_t bytes) noexcept {
    // The system aligns a mapping to a small page only: map a large page more and trim both ends.
    const std::size_t mapped_bytes = bytes + LARGE_PAGE_BYTES;
    void* mapped =
        ::mmap(nullptr, mapped_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const std::size_t past = reinterpret_cast<std::uintptr_t>(mapped) % LARGE_PAGE_BYTES;
    const std::size_t head = past == 0 ? 0 : LARGE_PAGE_BYTES - past;
    std::byte* memory = static_cast<std::byte*>(mapped) + head;
    if (head != 0) {
        ::munmap(mapped, head);
    }
    if (const std::size_t tail = mapped_bytes - head - bytes; tail != 0) {
        ::munmap(memory + bytes, tail);
    }
    // Only a hint: where the system keeps large pages off, or has none free, the pages stay small.
    ::madvise(memory, bytes, MADV_HUGEPAGE);
    return memory;
}

void give_back_large_page_memory(void* memory, std::size_t bytes) noexcept {
    ::munmap(memory, bytes);
}

}  // namespace norva::platform
