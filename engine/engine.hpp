// A whole engine for one sample rate, as two halves that go to different threads and share no lock.
// Either half may be destroyed first, but neither on a thread that must not free memory.
#pragma once

#include <memory>

#include "base/result.hpp"
#include "engine/control/inbox.hpp"
#include "engine/msg/codec_error.hpp"

namespace norva {

class Renderer;
class StatusReport;

struct Engine {
    // Fails only with `OutOfMemory`. An unusable rate falls back to 48000 Hz.
    static Result<Engine, CodecError> create(float sample_rate);

    Engine(std::unique_ptr<EngineInbox> control, std::unique_ptr<Renderer> audio,
           std::shared_ptr<const StatusReport> report) noexcept;
    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;
    ~Engine();

    std::unique_ptr<EngineInbox> inbox;
    std::unique_ptr<Renderer> renderer;
    // The renderer publishes it, and any thread may read it.
    std::shared_ptr<const StatusReport> status;
};

}  // namespace norva
