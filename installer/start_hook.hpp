// What every start of the helper runs first, while it holds the instance lock: the installer's hook
// invocations (--hook install|update|obsolete|uninstall <version>), and the handing over of a
// downloaded release to the update program. Main thread.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace norva::installer {

enum class ApplyPermission { Denied, Granted };

using UninstallHook = std::function<void(std::string_view version)>;

// Does not return for a hook invocation, nor when it hands a downloaded release over. The install
// and update hooks put in place what the setup of this version leaves besides the helper (the
// process ends with code 1 when they cannot); the process ends with code 0, or 1 for an unknown
// hook. A release that fails its check is logged and
// discarded, and the start goes on.
void run_start_hook(std::span<const std::string> arguments, const UninstallHook& uninstall,
                    ApplyPermission permission);

}  // namespace norva::installer
