// Lets a description of several lines stand in the source as an indented block of plain text,
// without quotes and escapes on every line.
#pragma once

#include <string>
#include <string_view>

namespace norva::schema {

// A text that opens with a line feed is a block: its lines lose their indentation, and the line
// feeds before and after it go. A line that ends in a backslash goes on in the next one, for lines
// too long for the source. Any other text is returned as it is.
std::string unindent(std::string_view text);

}  // namespace norva::schema
