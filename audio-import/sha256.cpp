#include "audio-import/sha256.hpp"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <limits>

#include "base/hex.hpp"
#include "base/panic.hpp"

namespace norva::audio_import {
namespace {

AVSHA* new_context() {
    AVSHA* context = av_sha_alloc();
    if (context == nullptr || av_sha_init(context, 256) < 0) {
        panic("a hash context can be made");
    }
    return context;
}

}  // namespace

void Sha256::Free::operator()(AVSHA* context) const noexcept {
    av_free(context);
}

Sha256::Sha256() : context_(new_context()) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(ByteView bytes) {
    // The library counts in unsigned int on some versions, so large buffers go in pieces.
    constexpr std::size_t PIECE = std::numeric_limits<unsigned int>::max() / 2;
    while (!bytes.empty()) {
        const std::size_t length = std::min(bytes.size(), PIECE);
        av_sha_update(context_.get(), bytes.data(), static_cast<unsigned int>(length));
        bytes = bytes.subspan(length);
    }
}

Digest Sha256::finish() {
    Digest digest{};
    av_sha_final(context_.get(), digest.data());
    av_sha_init(context_.get(), 256);
    return digest;
}

std::string to_hex(const Digest& digest) {
    return norva::to_hex(digest);
}

}  // namespace norva::audio_import
