// Every command of Norva with its help text, marks and schemas, ready to be served as a tool. The
// page runs the commands; the helper only describes them. Usable from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/marks.hpp"

namespace norva {

struct CommandInfo {
    // A domain and a verb, joined by dots: "clip.notes.add".
    std::string name;
    std::string description;
    CommandKind kind;
    UndoKind undo;
    bool destructive;

    // Closed object schemas of the command's fields and of the fields of its answer. The tag
    // "type" is in neither, as the tool's name stands for it. Both always have "properties" and
    // "required", and carry under "$defs" just the definitions that they reach.
    nlohmann::json input_schema;
    nlohmann::json output_schema;
};

namespace catalogue {

// The commands, domain after domain. Each call builds them anew, so the caller keeps the result.
std::vector<CommandInfo> build();

// The schema of any command as the page receives it, with its tag "type", its help and its marks.
nlohmann::json command_root_schema();

// The schema of any output as the page sends it, tagged with the name of its command.
nlohmann::json output_root_schema();

}  // namespace catalogue
}  // namespace norva
