// Header fields that the decoder reads in place of the file's own: the sizes that a recorder which
// was cut off leaves at 0 in a WAV, RF64 or AIFF header, where it would have written them once it
// stopped, so that the audio up to the file's end imports; and the sample width of an extensible
// WAV whose integer samples fill fewer bits than their containers. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/file.hpp"

namespace norva::audio_import {

// Bytes that the decoder reads at `offset` instead of the file's own.
struct BytePatch {
    std::uint64_t offset = 0;
    std::array<std::uint8_t, 8> bytes{};
    std::uint8_t length = 0;
};

struct HeaderSizes {
    std::vector<BytePatch> patches;
    // A data chunk of size 0 followed by nothing but whole chunks, such as "LIST": it holds no
    // audio, and the chunks after it are none either.
    bool empty_data = false;
};

// For a file that is none of these, or whose sizes are set, nothing. Reads chunk headers and the
// format chunk only.
HeaderSizes unsized_headers(const platform::File& file, std::uint64_t file_size);

// Lays the patches over `buffer`, which holds the file's bytes from `offset` on.
void apply_patches(const std::vector<BytePatch>& patches, std::uint64_t offset,
                   std::span<std::uint8_t> buffer);

}  // namespace norva::audio_import
