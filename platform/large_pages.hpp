// Memory that the system may back with large pages, for state that hundreds of devices read
// through every block: where it does, their state takes a few of the processor's page entries.
// Control side.
#pragma once

#include <cstddef>

namespace norva::platform {

inline constexpr std::size_t LARGE_PAGE_BYTES = std::size_t{2} << 20;

// `bytes`, a multiple of LARGE_PAGE_BYTES, zeroed, and aligned to LARGE_PAGE_BYTES where the system
// gives large pages; nullptr when the system refuses.
[[nodiscard]] void* take_large_page_memory(std::size_t bytes) noexcept;
// Memory and size as `take_large_page_memory` gave and was asked.
void give_back_large_page_memory(void* memory, std::size_t bytes) noexcept;

}  // namespace norva::platform
