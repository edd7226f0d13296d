// One attempt at the default output: pick the engine that plays there (the parked one at the
// device's rate, or a new one) and start a stream whose callback renders it. Audio output thread;
// the callback runs on the system's device thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helper/audio/engine_slot.hpp"
#include "platform/audio_output.hpp"

namespace norva {

// The channel on which a dropped stream gives its renderer back. It has room for that one.
class RendererReturn {
public:
    void send(std::unique_ptr<RenderSide> renderer);
    [[nodiscard]] std::unique_ptr<RenderSide> take(std::chrono::milliseconds patience);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::unique_ptr<RenderSide> renderer_;
};

struct OpenRequest {
    std::unique_ptr<RenderSide> parked;  // In; the open may take it.
    bool handed_over = false;            // The parked renderer went into the stream.
    std::optional<LiveEngine> new_engine;
    std::shared_ptr<RendererReturn> renderer_return;
};

// What every attempt uses, shared with the audio output thread.
struct OutputContext {
    std::shared_ptr<platform::AudioSystem> audio;
    EngineFactory make_engine;
    std::shared_ptr<EngineSlot> slot;
    std::shared_ptr<OutputStatus> status;
    std::function<void()> on_stream_error;
};

struct OpenedOutput {
    std::unique_ptr<platform::OutputStream> stream;
    std::string description;  // "<name> · <rate> Hz, <channels> channels"
    float rate = 0;
};

namespace output {

// The error text says what failed; nothing is logged here but a rate the engine refused.
Result<OpenedOutput, std::string> open_stream(OpenRequest& request,
                                              std::shared_ptr<std::atomic<bool>> stream_failed,
                                              const OutputContext& context);

}  // namespace output
}  // namespace norva
