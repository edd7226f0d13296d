// The declaration of one command: its name, marks, help text, input and output stand together,
// and the catalogue makes every schema from them.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "commands/marks.hpp"
#include "schema/record.hpp"

namespace norva::commands {

struct Command {
    Command(std::string_view command_name, Marks command_marks);

    std::string_view name;
    Marks marks;

    // What an agent learns of the command, as a block for `schema::unindent`.
    std::string_view help;

    schema::Fields input;
    schema::Fields output;
};

using Commands = std::vector<Command>;

// Joins the topics of a domain that is spread over several files.
Commands join(std::initializer_list<Commands> topics);

}  // namespace norva::commands
