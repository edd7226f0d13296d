#include "platform/random.hpp"

#include "base/panic.hpp"
#include "platform/windows/win32.hpp"

// Needs the system header before it.
#include <bcrypt.h>

namespace norva::platform {

void fill_random(std::span<std::uint8_t> bytes) {
    const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        panic("the OS random source is available");
    }
}

}  // namespace norva::platform
