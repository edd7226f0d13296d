// The entry of the system's list of installed programs that the setup program writes, named by
// the package. Linux keeps no such list. Main thread of the update program.
#pragma once

#include <string>
#include <string_view>

#include "platform/io_error.hpp"
#include "platform/path.hpp"

namespace norva::platform {

// Runs the uninstaller of the installation in `folder` from that folder, not from the copy in the
// temporary folder that it otherwise starts and leaves, and waits for it: its exit code. Quiet, it
// shows nothing. The uninstaller cannot remove its own file then; its caller does.
IoResult<int> run_uninstaller_in_place(const Path& folder, bool quiet);

// True while the system's list holds the package's entry for the installation in `folder`, which
// may be gone.
bool has_uninstall_entry(std::string_view package, const Path& folder);

// What the entry says of an installation.
struct UninstallEntry {
    std::string display_name;
    std::string publisher;
    std::string version;
    // The installation's folder, whose size the entry shows.
    Path folder;
    Path icon;
    // Run with its window by the system's list of programs.
    Path uninstaller;
    // Run by scripts and tools, without a window: the program and what follows its quoted path.
    Path quiet_program;
    std::string quiet_arguments;
};

enum class EntryOwner {
    // The entry is written whoever wrote it before, as a setup does.
    AnyFolder,
    // No entry, or one that another folder's setup wrote, is left as it is.
    ThisFolder,
};

// Writes the package's entry, replacing each of its values.
IoResult<void> write_uninstall_entry(std::string_view package, const UninstallEntry& entry,
                                     EntryOwner owner);

}  // namespace norva::platform
