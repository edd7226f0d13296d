// The start of self-update: its settings from the environment, and the update thread. Main thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/update/update_handle.hpp"
#include "platform/path.hpp"

namespace norva {

enum class UpdateChannel { Stable, Beta };

std::string_view to_string(UpdateChannel channel);

struct UpdateSettings {
    std::string base_url;
    std::chrono::milliseconds check_interval = std::chrono::hours(1);
    // When absent, a pre-release follows the beta channel and any other version the stable one.
    std::optional<UpdateChannel> channel;
    // NORVA_UPDATE_CA_FILE: certificates to trust for the feed instead of the system's, on Linux.
    std::optional<platform::Path> trusted_certificates;
};

namespace updater {

inline constexpr std::chrono::milliseconds FEED_TIMEOUT{30'000};
inline constexpr std::chrono::milliseconds PACKAGE_TIMEOUT{600'000};

// The values of NORVA_UPDATE_URL and NORVA_UPDATE_CHANNEL, unset when absent. One that is refused
// is logged, with the URL's secrets masked.
UpdateSettings settings_from(std::optional<std::string_view> url,
                             std::optional<std::string_view> channel);
UpdateSettings source_from_env();

// An absolute https URL with a host, or an http one to localhost, 127.0.0.0/8 or ::1, without
// query or fragment.
bool is_acceptable_base(std::string_view url);

// Never fails: a helper that cannot update itself gets a disabled handle with the reason.
// `restart_args` are the process's arguments without the program's path.
UpdateHandle start(UpdateSettings settings, std::vector<std::string> restart_args);

}  // namespace updater
}  // namespace norva
