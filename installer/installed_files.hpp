// What the setup of this version leaves in an installation besides the helper and install.json:
// the update program and the uninstaller that the helper carries within itself, and the entry of
// the system's list of installed programs. The helper's install and update hooks put them in place,
// so that an installation that a self-update brought to this version holds what its setup leaves.
// Main thread of the hook run and of the update program.
#pragma once

#include <optional>

#include "installer/installation.hpp"
#include "platform/uninstall_entry.hpp"

namespace norva::installer {

// Puts the programs that this helper carries in place of the installation's, and writes its entry
// over the one that `owner` allows.
InstallerResult<void> settle_installation(const Installation& installation,
                                          platform::EntryOwner owner);

// A running program cannot be removed, only moved, and only within its volume: into the temporary
// folder, else beside the installation's folder. Where it went.
std::optional<platform::Path> move_out_of(const platform::Path& program,
                                          const platform::Path& folder);

// Removes the programs that earlier runs moved out of the installation in `folder` and that no
// longer run.
void remove_moved_out_programs(const platform::Path& folder);

}  // namespace norva::installer
