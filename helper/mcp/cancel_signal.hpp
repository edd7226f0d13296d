// Tells a waiting tool call, from any thread, that nobody wants its answer any more: its agent
// cancelled it, or the connection that asked for it closed.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace norva::mcp {

class CancelSignal {
public:
    // Only the first call counts. The listeners run on the calling thread.
    void cancel() {
        std::vector<std::function<void()>> listeners;
        {
            const std::scoped_lock lock(mutex_);
            if (cancelled_) {
                return;
            }
            cancelled_ = true;
            listeners = std::move(listeners_);
        }
        for (const auto& listener : listeners) {
            listener();
        }
    }

    // Runs `listener` once cancel() is called, at once when it was already.
    void subscribe(std::function<void()> listener) {
        {
            const std::scoped_lock lock(mutex_);
            if (!cancelled_) {
                listeners_.push_back(std::move(listener));
                return;
            }
        }
        listener();
    }

private:
    std::mutex mutex_;
    bool cancelled_ = false;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace norva::mcp
