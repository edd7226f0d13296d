#include "audio-import/import_error.hpp"

namespace norva::audio_import {

std::string_view code(AudioImportError error) noexcept {
    switch (error) {
        case AudioImportError::UnsupportedFormat:
            return "import.unsupported_format";
        case AudioImportError::Corrupt:
            return "import.corrupt";
        case AudioImportError::TooLarge:
            return "import.too_large";
        case AudioImportError::Cancelled:
            return "import.cancelled";
        case AudioImportError::Write:
            return "import.write";
    }
    return "import.corrupt";
}

}  // namespace norva::audio_import
