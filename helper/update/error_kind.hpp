// The installer's failures as the helper reports them to the user.
#pragma once

#include "helper/update/update_state.hpp"
#include "installer/installer_error.hpp"

namespace norva::updater {

inline constexpr std::string_view PACKAGE_NOT_FOUND = "update package not found: ";

UpdateError error_kind(const installer::InstallerError& failure);

}  // namespace norva::updater
