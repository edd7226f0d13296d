#include "platform/program_file.hpp"

namespace norva::platform {

IoResult<void> mark_executable(const Path&) {
    return {};
}

}  // namespace norva::platform
