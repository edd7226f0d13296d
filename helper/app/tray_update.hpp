// The tray's two update items: "Check for updates" and, below it, the restart item. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "helper/update/update_handle.hpp"

namespace norva {

struct UpdateMenuState {
    // Called on every turn of the tray loop. While a cycle runs the item stays, greyed.
    void follow(const UpdateState& state);

    bool operator==(const UpdateMenuState&) const = default;

    // The version in the restart item's label; absent while the item is not in the menu.
    std::optional<std::string> restart_version;
    bool restart_enabled = true;
};

namespace app {

void check_for_updates(const UpdateHandle& updates);

// Ends the process, or logs why not and returns with the icon shown again.
void restart_to_update(const UpdateHandle& updates,
                       const std::function<void(bool visible)>& show_icon);

}  // namespace app
}  // namespace norva
