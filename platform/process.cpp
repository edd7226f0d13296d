#include "platform/process.hpp"

#include <cstdio>

namespace norva::platform {

bool write_standard_output(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

}  // namespace norva::platform
