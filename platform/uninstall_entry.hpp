// The entry of the system's list of installed programs that the setup program writes, named by
// the package. Linux keeps no such list. Main thread of the update program.
#pragma once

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

// Sets the version that the entry shows, and the size of `folder`, when the entry is the one of
// the installation in `folder`; no entry, or one that another folder's setup wrote, is left as it
// is.
IoResult<void> show_installed_release(std::string_view package, const Path& folder,
                                      std::string_view version);

}  // namespace norva::platform
