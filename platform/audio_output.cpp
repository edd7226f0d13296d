#include "platform/audio_output.hpp"

#include <array>

namespace norva::platform {

std::string_view to_string(SampleFormat format) {
    constexpr std::array<std::string_view, 15> NAMES{
        "I8",  "I16", "I24", "I32", "I64",   "U8",     "U16",    "U24",
        "U32", "U64", "F32", "F64", "DsdU8", "DsdU16", "DsdU32",
    };
    return NAMES.at(static_cast<std::size_t>(format));
}

}  // namespace norva::platform
