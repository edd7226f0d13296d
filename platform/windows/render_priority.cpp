#include "platform/windows/render_priority.hpp"

#include "base/text.hpp"

namespace norva::platform {
namespace {

using SetCharacteristics = HANDLE(WINAPI*)(LPCWSTR task_name, LPDWORD task_index);

template <class Function>
Function library_function(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

RenderThreadPriority::RenderThreadPriority(const wchar_t* scheduler_library) {
    library_ = LoadLibraryExW(scheduler_library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library_ == nullptr) {
        refusal_ = concat("no multimedia class scheduler: ", last_os_error().message);
    } else {
        const auto set =
            library_function<SetCharacteristics>(library_, "AvSetMmThreadCharacteristicsW");
        revert_ = library_function<Revert>(library_, "AvRevertMmThreadCharacteristics");
        DWORD task_index = 0;
        if (set == nullptr || revert_ == nullptr) {
            refusal_ = concat("no multimedia class scheduler: ", last_os_error().message);
        } else if (task_ = set(L"Pro Audio", &task_index); task_ == nullptr) {
            refusal_ =
                concat("the multimedia class scheduler refused it: ", last_os_error().message);
        } else {
            priority_ = RenderPriority::ProAudio;
            return;
        }
        FreeLibrary(library_);
        library_ = nullptr;
    }

    previous_priority_ = GetThreadPriority(GetCurrentThread());
    if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
        priority_ = RenderPriority::TimeCritical;
    } else {
        refusal_ += concat("; nor a time-critical priority: ", last_os_error().message);
    }
}

RenderThreadPriority::~RenderThreadPriority() {
    switch (priority_) {
        case RenderPriority::ProAudio:
            revert_(task_);
            FreeLibrary(library_);
            break;
        case RenderPriority::TimeCritical:
            SetThreadPriority(GetCurrentThread(), previous_priority_);
            break;
        case RenderPriority::Normal:
            break;
    }
}

std::string RenderThreadPriority::description() const {
    switch (priority_) {
        case RenderPriority::ProAudio:
            return "audio render thread: Pro Audio in the multimedia class scheduler";
        case RenderPriority::TimeCritical:
            return concat("audio render thread: time-critical priority (", refusal_, ")");
        case RenderPriority::Normal:
            break;
    }
    return concat("audio render thread: normal priority (", refusal_, ")");
}

}  // namespace norva::platform
