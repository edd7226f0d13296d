// Where self-update stands and why it failed, as the tray, the page and the log are told.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace norva {

struct UpdateError {
    enum class Kind { Network, NoFeed, PackageNotFound, InvalidFeed, CorruptDownload, Other };

    Kind kind = Kind::Other;
    // The package's name for PackageNotFound, empty for NoFeed.
    std::string text;
};

std::string to_string(const UpdateError& error);

namespace update_state {

struct Disabled {
    std::string reason;
};

// The update thread has not begun its first cycle.
struct Idle {};

struct Checking {};

struct UpToDate {
    std::string version;
};

struct Downloading {
    std::string version;
    std::uint8_t percent = 0;
};

// Downloaded; applied at the next start or by the tray's restart.
struct Ready {
    std::string version;
};

struct Failed {
    UpdateError error;
};

}  // namespace update_state

using UpdateState = std::variant<update_state::Disabled, update_state::Idle, update_state::Checking,
                                 update_state::UpToDate, update_state::Downloading,
                                 update_state::Ready, update_state::Failed>;

// True while checking or downloading.
bool is_cycle_running(const UpdateState& state);

}  // namespace norva
