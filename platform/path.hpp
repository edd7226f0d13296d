// Paths to and from UTF-8. std::filesystem::path must never be made from a std::string, nor asked
// for one: on Windows that goes through the wrong code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norva::platform {

using Path = std::filesystem::path;

Path path_from_utf8(std::string_view text);

// Always valid UTF-8: what a name holds that is not Unicode becomes U+FFFD.
std::string path_to_utf8(const Path& path);

}  // namespace norva::platform
