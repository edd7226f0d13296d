// The topics of the clip domain that have a file of their own, and the one definition that two of
// its files share.
#pragma once

#include "commands/command.hpp"

namespace norva::commands {

Commands audio_clip_commands();
Commands audio_import_commands();
Commands note_edit_commands();
Commands clip_query_commands();

schema::Schema clip_target();

}  // namespace norva::commands
