// Memory that the system may back with large pages: zeroed, writable, given back.
#include "platform/large_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace norva::platform {
namespace {

TEST(LargePages, GivesZeroedWritableMemory) {
    for (const std::size_t bytes : {LARGE_PAGE_BYTES, 3 * LARGE_PAGE_BYTES}) {
        auto* memory = static_cast<unsigned char*>(take_large_page_memory(bytes));
        ASSERT_NE(memory, nullptr);
        EXPECT_TRUE(std::all_of(memory, memory + bytes, [](unsigned char b) { return b == 0; }));
        std::memset(memory, 0x5A, bytes);
        EXPECT_EQ(memory[bytes - 1], 0x5A);
        give_back_large_page_memory(memory, bytes);
    }
}

}  // namespace
}  // namespace norva::platform
