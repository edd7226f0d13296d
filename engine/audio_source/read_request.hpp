// The reads of media files that the audio-source planning asks for, and their results. The
// planning never touches a file: a feeder thread, or the offline render, performs each read.
#pragma once

#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

#include "engine/msg/song_values.hpp"

namespace norva {

enum class MediaFile : std::uint8_t {
    Imported,  // blobs/<hash>
    PcmCache,  // .norva/cache/pcm/<hash>.pcm
};

struct ReadRequest {
    ContentHash hash{};
    std::uint64_t offset = 0;
    std::uint32_t id = 0;
    std::uint32_t length = 0;  // Bytes.
    MediaFile file = MediaFile::Imported;

    bool operator==(const ReadRequest&) const = default;
};

enum class ReadFailure : std::uint8_t {
    NoFolder = 1,  // No project folder, or it was replaced during the read.
    Failed = 2,
    Changed = 3,  // The file is not the one that earlier reads saw.
};

struct ReadData {
    std::vector<std::uint8_t> bytes;  // At most the length asked for.
    std::uint64_t file_length = 0;
};

using ReadResult = std::variant<ReadData, ReadFailure>;

// Performs one read on the calling thread.
using MediaReader = std::function<ReadResult(const ReadRequest&)>;

}  // namespace norva
