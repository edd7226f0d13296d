// An installation: a folder of the user's with norva-helper, the update program norva-update, the
// uninstaller, the packages folder and install.json, which names the package, the running version
// and the channel.
#pragma once

#include <string>

#include "installer/installer_error.hpp"
#include "installer/semver.hpp"
#include "platform/path.hpp"

namespace norva::installer {

inline constexpr std::string_view PACKAGE_ID = "NorvaHelper";
inline constexpr std::string_view INSTALL_FILE = "install.json";

struct Installation {
    platform::Path root;
    // The helper's file name there, with the system's extension.
    platform::Path helper_name;
    SemVer version;
    std::string channel;

    platform::Path helper() const { return root / helper_name; }
    platform::Path update_program() const;
    platform::Path uninstaller() const;
    platform::Path packages() const { return root / "packages"; }

    // The folder of the running program, when it holds a valid install.json.
    static InstallerResult<Installation> locate();
    static InstallerResult<Installation> at(const platform::Path& root, platform::Path helper_name);

    // Replaces install.json whole, naming `version`.
    InstallerResult<void> record_version(const SemVer& version) const;
};

std::string install_json(const SemVer& version, std::string_view channel);

}  // namespace norva::installer
