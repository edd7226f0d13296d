// What the audio render thread asks of the scheduler while it plays: the multimedia class
// scheduler's "Pro Audio" task where it can, else a time-critical priority. Render thread.
#pragma once

#include <string>

#include "platform/windows/win32.hpp"

namespace norva::platform {

enum class RenderPriority { ProAudio, TimeCritical, Normal };

// Raises the calling thread at once and gives back what it took when destroyed, on that thread.
class RenderThreadPriority {
public:
    // The scheduler's library is looked for in the system folder only.
    explicit RenderThreadPriority(const wchar_t* scheduler_library = L"avrt.dll");
    RenderThreadPriority(const RenderThreadPriority&) = delete;
    RenderThreadPriority& operator=(const RenderThreadPriority&) = delete;
    ~RenderThreadPriority();

    [[nodiscard]] RenderPriority priority() const { return priority_; }
    // The log line that says which one the thread has and, short of the first, why.
    [[nodiscard]] std::string description() const;

private:
    using Revert = BOOL(WINAPI*)(HANDLE task);

    HMODULE library_ = nullptr;
    HANDLE task_ = nullptr;
    Revert revert_ = nullptr;
    int previous_priority_ = THREAD_PRIORITY_NORMAL;
    RenderPriority priority_ = RenderPriority::Normal;
    std::string refusal_;
};

}  // namespace norva::platform
