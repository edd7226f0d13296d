// The topics of the project domain that have a file of their own, which `project_commands` puts in
// their place.
#pragma once

#include "commands/command.hpp"

namespace norva::commands {

Commands storage_commands();
Commands render_commands();

}  // namespace norva::commands
