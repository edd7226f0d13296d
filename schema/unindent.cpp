// Reads the indented blocks in which help texts and descriptions are written. Line breaks inside a
// block are part of the published text.
#include "schema/unindent.hpp"

namespace norva::schema {

std::string unindent(std::string_view text) {
    if (!text.starts_with('\n')) {
        return std::string(text);
    }

    std::string result;
    bool in_indentation = true;
    for (const char character : text.substr(1)) {
        if (in_indentation && character == ' ') {
            continue;
        }
        in_indentation = character == '\n';

        if (character == '\n' && result.ends_with('\\')) {
            result.pop_back();
        } else {
            result += character;
        }
    }

    if (result.ends_with('\n')) {
        result.pop_back();
    }
    return result;
}

}  // namespace norva::schema
