// Sends each message to the apply of its topic. Control side only.
#include "engine/control/apply.hpp"

#include <variant>

namespace norva {

Applied apply_message(ApplyContext& context, EngineMessage message) {
    const auto kind = std::visit([](const auto& body) { return body.KIND; }, message);
    if (kind < 10 || (kind >= 80 && kind < 90) || kind == 93 || (kind >= 71 && kind <= 76)) {
        return apply_song(context, message);
    }
    if (kind < 20) {
        return apply_track(context, message);
    }
    if (kind < 30) {
        return apply_device(context, message);
    }
    return apply_content(context, message);
}

}  // namespace norva
