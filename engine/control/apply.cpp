// Sends each message to the apply of its topic. Control side only.
#include "engine/control/apply.hpp"

#include <new>
#include <variant>

namespace norva {

namespace {

Applied apply_by_topic(ApplyContext& context, EngineMessage& message) {
    const auto kind = std::visit([](const auto& body) { return body.KIND; }, message);
    if (kind < 10 || kind > 70) {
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

}  // namespace

// Every allocation that can fail is made before the mirror changes; the few that follow a change
// (the final copies of lists) still end in `OutOfMemory` rather than in an exception.
Applied apply_message(ApplyContext& context, EngineMessage message) {
    try {
        return apply_by_topic(context, message);
    } catch (const std::bad_alloc&) {
        return fail(CodecError::OutOfMemory{0});
    }
}

}  // namespace norva
