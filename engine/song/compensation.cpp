// Control side: delay lines sized for a device's latency.
#include "engine/song/compensation.hpp"

#include <bit>

namespace norva {

DelayLine DelayLine::for_frames(std::size_t frames) {
    // The smallest power of two above `frames`, so a full delay still leaves one frame to write.
    const auto size = std::bit_ceil(frames + 1);
    DelayLine line;
    line.left.assign(size, 0.0F);
    line.right.assign(size, 0.0F);
    line.mask = size - 1;
    return line;
}

}  // namespace norva
