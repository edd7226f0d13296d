// Numbers below the smallest normal float take x86 processors tens of times longer to multiply,
// and a device that multiplies every sample by such a value (a parameter sent as 1e-40, a feedback
// decaying towards 0) slows the whole render. While the engine renders, its thread flushes them to
// 0, as results and as operands; the caller's mode comes back afterwards. Export and playback
// render through the same entry, so they stay equal bit for bit.
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace norva {

class DenormalsFlushed {
public:
#if defined(__SSE2__) || defined(_M_X64)
    DenormalsFlushed() noexcept : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | FLUSH_BITS);
    }
    ~DenormalsFlushed() {
        _mm_setcsr(saved_);
    }
#else
    DenormalsFlushed() noexcept = default;
    ~DenormalsFlushed() = default;
#endif
    DenormalsFlushed(const DenormalsFlushed&) = delete;
    DenormalsFlushed& operator=(const DenormalsFlushed&) = delete;

private:
#if defined(__SSE2__) || defined(_M_X64)
    // Flush to zero (bit 15) and denormals are zero (bit 6) of MXCSR.
    static constexpr unsigned FLUSH_BITS = 0x8040U;
    unsigned saved_;
#endif
};

}  // namespace norva
