#include "platform/path.hpp"

#include "base/utf8.hpp"

namespace norva::platform {

Path path_from_utf8(std::string_view text) {
    return {text};
}

std::string path_to_utf8(const Path& path) {
    return to_valid_utf8(path.native());
}

}  // namespace norva::platform
