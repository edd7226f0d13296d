#include "platform/random.hpp"

#include <sys/random.h>

#include "base/panic.hpp"
#include "platform/linux/system_call.hpp"

namespace norva::platform {

void fill_random(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto count =
            uninterrupted([&] { return ::getrandom(bytes.data(), bytes.size(), 0); });
        if (count < 0) {
            panic("the OS random source is available");
        }
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
}

}  // namespace norva::platform
