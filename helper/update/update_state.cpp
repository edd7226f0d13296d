#include "helper/update/update_state.hpp"

#include "base/text.hpp"

namespace norva {

std::string to_string(const UpdateError& error) {
    switch (error.kind) {
        case UpdateError::Kind::Network:
            return concat("network error: ", error.text);
        case UpdateError::Kind::NoFeed:
            return "no update feed published yet";
        case UpdateError::Kind::PackageNotFound:
            return concat("update package ", error.text,
                          " not found (incomplete release or broken redirect)");
        case UpdateError::Kind::InvalidFeed:
            return concat("invalid update feed: ", error.text);
        case UpdateError::Kind::CorruptDownload:
            return concat("corrupt download: ", error.text);
        default:
            return error.text;
    }
}

bool is_cycle_running(const UpdateState& state) {
    return std::holds_alternative<update_state::Checking>(state) ||
           std::holds_alternative<update_state::Downloading>(state);
}

}  // namespace norva
