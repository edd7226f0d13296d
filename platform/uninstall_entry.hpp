// The entry of the system's list of installed programs that the setup program writes, named by
// the package. Linux keeps no such list. Main thread of the update program.
#pragma once

#include <string_view>

#include "platform/io_error.hpp"
#include "platform/path.hpp"

namespace norva::platform {

// Sets the version that the entry shows, when the entry is the one of the installation in
// `folder`; no entry, or one that another folder's setup wrote, is left as it is.
IoResult<void> show_installed_version(std::string_view package, const Path& folder,
                                      std::string_view version);

}  // namespace norva::platform
