#include "platform/large_pages.hpp"

#include "platform/windows/win32.hpp"

namespace norva::platform {

// Large pages there need a privilege that a user's account lacks, so these are small pages. The
// system aligns a reservation to 64 KiB only, which the callers can live with.
void* take_large_page_memory(std::size_t bytes) noexcept {
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void give_back_large_page_memory(void* memory, std::size_t /*bytes*/) noexcept {
    ::VirtualFree(memory, 0, MEM_RELEASE);
}

}  // namespace norva::platform
