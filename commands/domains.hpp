// The commands of each domain, in the order in which agents see them. A domain has one file, or a
// folder with one file per topic.
#pragma once

#include "commands/command.hpp"

namespace norva::commands {

Commands project_commands();
Commands track_commands();
Commands device_commands();
Commands preset_commands();
Commands clip_commands();
Commands scene_commands();
Commands launch_commands();
Commands arrangement_commands();
Commands automation_commands();
Commands transport_commands();
Commands mixer_commands();
Commands record_commands();
Commands midi_commands();
Commands live_commands();
Commands history_commands();
Commands view_commands();

}  // namespace norva::commands
