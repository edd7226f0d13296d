// On Linux the memory lies on large-page boundaries, so that the system can back it with them.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/large_pages.hpp"

namespace norva::platform {
namespace {

TEST(LargePages, LieOnLargePageBoundaries) {
    for (int i = 0; i < 4; ++i) {
        void* memory = take_large_page_memory(LARGE_PAGE_BYTES);
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % LARGE_PAGE_BYTES, 0U);
        give_back_large_page_memory(memory, LARGE_PAGE_BYTES);
    }
}

}  // namespace
}  // namespace norva::platform
