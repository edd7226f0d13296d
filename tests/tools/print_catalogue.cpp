// Prints the command catalogue and the two root schemas as one JSON document, so that the
// end-to-end tests can hand them to an independent validator.
#include <iostream>

#include "commands/catalogue.hpp"

int main() {
    nlohmann::json document;
    for (const norva::CommandInfo& info : norva::catalogue::build()) {
        document["commands"][info.name] = {
            {"description", info.description},
            {"input", info.input_schema},
            {"output", info.output_schema},
        };
    }
    document["command_root"] = norva::catalogue::command_root_schema();
    document["output_root"] = norva::catalogue::output_root_schema();

    std::cout << document << '\n';
    return 0;
}
