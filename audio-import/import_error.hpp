// Why a file could not be imported. The codes are the page's, the texts go with them.
#pragma once

#include <string>
#include <string_view>

namespace norva::audio_import {

enum class AudioImportError {
    UnsupportedFormat,  // no audio stream, an unknown container or codec, over 64 channels
    Corrupt,            // no frames, a decoding failure, or a change of format midway
    TooLarge,           // more decoded audio than one import may produce
    Cancelled,
    Write,  // the disk refused the cache, the peaks or the blob
};

// "import.unsupported_format" and so on.
[[nodiscard]] std::string_view code(AudioImportError error) noexcept;

struct ImportFailure {
    AudioImportError error = AudioImportError::Corrupt;
    std::string message;
};

}  // namespace norva::audio_import
