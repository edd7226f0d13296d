#include "platform/thread.hpp"

#include "platform/windows/win32.hpp"

namespace norva::platform {

void name_current_thread(const std::string& name) {
    if (auto* describe = find_system_function<HRESULT(HANDLE, PCWSTR)>("SetThreadDescription")) {
        describe(GetCurrentThread(), widen(name).c_str());
    }
}

void lower_current_thread_priority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace norva::platform
