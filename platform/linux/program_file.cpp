#include "platform/program_file.hpp"

#include <sys/stat.h>

#include "platform/linux/system_call.hpp"

namespace norva::platform {

IoResult<void> mark_executable(const Path& program) {
    return checked(::chmod(program.c_str(), S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH));
}

std::optional<ByteView> carried_file(std::string_view) {
    return std::nullopt;
}

}  // namespace norva::platform
