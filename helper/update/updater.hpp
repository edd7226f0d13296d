// The start of self-update: its settings from the environment, and the update thread. Main thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/update/update_handle.hpp"

namespace norva {

enum class UpdateChannel { Stable, Beta };

struct UpdateSettings {
    std::string base_url;
    std::chrono::milliseconds check_interval = std::chrono::hours(1);
    // When absent, a pre-release follows the beta channel and any other version the stable one.
    std::optional<UpdateChannel> channel;
};

namespace updater {

// The values of NORVA_UPDATE_URL and NORVA_UPDATE_CHANNEL. One that is refused is logged.
UpdateSettings settings_from(std::string_view url, std::string_view channel);
UpdateSettings source_from_env();

// Never fails: a helper that cannot update itself gets a disabled handle with the reason.
// `restart_args` are the process's arguments without the program's path.
UpdateHandle start(const UpdateSettings& settings, std::vector<std::string> restart_args);

}  // namespace updater
}  // namespace norva
