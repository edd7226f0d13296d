// The topics of the arrangement domain, one file each, which `arrangement_commands` joins in this
// order.
#pragma once

#include "commands/command.hpp"

namespace norva::commands {

Commands placement_commands();
Commands time_edit_commands();
Commands arrangement_restore_commands();
Commands marker_commands();
Commands key_and_signature_commands();

}  // namespace norva::commands
