// Text for a standard stream: a console gets it as wide characters, which it shows whatever its
// code page; a pipe or a file gets the UTF-8 bytes. Any thread.
#pragma once

#include <cstdio>
#include <string_view>

namespace norva::platform {

// Writes and flushes; false when that failed.
bool write_text(std::FILE* stream, std::string_view text);

}  // namespace norva::platform
