// How a device kind's constructor allocates: zeroed buffers first, then the device itself, and an
// allocation that fails becomes `OutOfMemory` with its size. Control side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/result.hpp"
#include "base/saturating.hpp"
#include "engine/devices/device.hpp"
#include "engine/msg/codec_error.hpp"

namespace norva::device {

// Thrown by `zeroed_buffer` inside a constructor and caught by `construct`.
struct BufferAllocationFailed {
    std::uint64_t bytes;
};

template <class T>
[[nodiscard]] std::vector<T> zeroed_buffer(std::size_t count) {
    const std::uint64_t bytes = saturating_mul<std::uint64_t>(count, sizeof(T));
    try {
        return std::vector<T>(count);
    } catch (const std::bad_alloc&) {
        throw BufferAllocationFailed{bytes};
    } catch (const std::length_error&) {
        throw BufferAllocationFailed{bytes};
    }
}

template <class Device>
[[nodiscard]] Result<std::unique_ptr<DeviceProcessor>, CodecError> construct(
    const AudioConfig& config) {
    try {
        return std::unique_ptr<DeviceProcessor>(std::make_unique<Device>(config));
    } catch (const BufferAllocationFailed& failure) {
        return fail(CodecError::OutOfMemory{failure.bytes});
    } catch (const std::bad_alloc&) {
        return fail(CodecError::OutOfMemory{sizeof(Device)});
    }
}

}  // namespace norva::device
