// What uninstalling the product asks of the helper: to remove its start with Windows entry when
// that entry starts this very program. Main thread, before the log of a normal start is open.
#pragma once

#include <string_view>

namespace norva::uninstall {

void remove_start_with_windows(std::string_view installed_version);

}  // namespace norva::uninstall
