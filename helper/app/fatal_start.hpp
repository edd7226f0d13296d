// The one way out of a helper that cannot start: log, free the port, tell the user, let a running
// update check end, give up the instance lock, exit with 1. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "helper/app/port_claim.hpp"
#include "helper/app/tray_text.hpp"
#include "helper/update/update_handle.hpp"

namespace norva::app {

// What start-up has made that the fatal path must undo or wait for. Main thread only.
struct StartedParts {
    // The claimed port until the server's runtime takes it over.
    std::optional<ClaimedListener> listener;
    // Stops the server and frees its port, once it has taken the listener over.
    std::function<void()> stop_server;
    std::optional<UpdateView> updates;
};

StartedParts& started_parts();

[[noreturn]] void fatal_start(Language language, std::string_view reason);

// "The Norva helper could not start." in the user's language, the reason, and the log's path.
std::string error_box_text(Language language, std::string_view reason);

}  // namespace norva::app
