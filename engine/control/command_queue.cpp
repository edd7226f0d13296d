// Pushing, flushing and freeing what comes back. Control side only.
#include "engine/control/command_queue.hpp"

#include <utility>

namespace norva {

CommandQueue::CommandQueue(RingProducer<RtCommand> commands, RingConsumer<RetiredObject> retired,
                           RingConsumer<RemovedObject> removed)
    : commands_(std::move(commands)), retired_(std::move(retired)), removed_(std::move(removed)) {}

void CommandQueue::push(RtCommand command) {
    if (!pending_.empty()) {
        pending_.push_back(std::move(command));
        return;
    }
    drain_returns();
    if (auto refused = commands_.push(std::move(command))) {
        pending_.push_back(std::move(*refused));
    }
}

void CommandQueue::flush() {
    drain_returns();
    while (!pending_.empty()) {
        drain_returns();
        auto refused = commands_.push(std::move(pending_.front()));
        if (refused) {
            pending_.front() = std::move(*refused);
            return;
        }
        pending_.pop_front();
    }
}

void CommandQueue::drain_returns() noexcept {
    // Each record frees what it holds as it goes out of scope.
    while (retired_.pop()) {
    }
    while (removed_.pop()) {
    }
}

}  // namespace norva
