// SHA-256 of a stream of bytes, for the names of blobs, caches and peaks files. Any one thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/bytes.hpp"

struct AVSHA;

namespace norva::audio_import {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(ByteView bytes);

    // Ends the stream; the hasher then starts again from nothing.
    Digest finish();

private:
    struct Free {
        void operator()(AVSHA* context) const noexcept;
    };
    std::unique_ptr<AVSHA, Free> context_;
};

// 64 lower-case hex digits.
[[nodiscard]] std::string to_hex(const Digest& digest);

}  // namespace norva::audio_import
