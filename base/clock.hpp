// The wall clock, for time stamps. Time-outs use std::chrono::steady_clock instead.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/saturating.hpp"

namespace norva {

// 0 when the clock reads before 1970.
inline std::uint64_t unix_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return saturating_cast<std::uint64_t>(
        std::chrono::floor<std::chrono::seconds>(since_epoch).count());
}

}  // namespace norva
