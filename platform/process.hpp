// This process: its arguments, environment, standard streams and end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/path.hpp"

namespace norva::platform {

// The first call of main. Makes the standard streams carry bytes unchanged, except that a console
// is given text it shows in its own code page, and turns a write to a closed pipe or past the file
// size limit into an error. Returns the arguments without the
// program's path; one that is not valid Unicode comes back as text that is not valid UTF-8.
std::vector<std::string> enter_process(int argc, char** argv);

// Lets a program without a console of its own print to the terminal that started it.
void attach_parent_console();

// Writes and flushes, as enter_process says; false when that failed.
bool write_standard_output(std::string_view text);

std::optional<std::string> environment_variable(const std::string& name);

IoResult<Path> executable_path();

// A program's path as it is typed into this system's shell.
std::string quote_for_shell(std::string_view program);

// Lets this process open as many files and sockets as the system allows it to, not the lower
// default that a login gives: a crowd of connections must not use every descriptor up. Returns
// the number it may then have open, or nothing where the system sets no such number.
std::optional<std::size_t> raise_descriptor_limit();

// Ends the process without static destructors, which threads that still run could trip over.
[[noreturn]] void exit_process(int code);

}  // namespace norva::platform
