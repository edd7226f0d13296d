// The operating system's random source, for tokens, pairing codes and temporary names.
#pragma once

#include <cstdint>
#include <span>

namespace norva::platform {

// Panics when the source fails.
void fill_random(std::span<std::uint8_t> bytes);

}  // namespace norva::platform
