#include "platform/thread.hpp"

#include <system_error>

#include "base/panic.hpp"
#include "platform/thread_end.hpp"

namespace norva::platform {

IoResult<std::thread> start_thread(std::string name, std::function<void()> body) {
    try {
        return std::thread([name = std::move(name), body = std::move(body)]() mutable {
            if (!name.empty()) {
                name_current_thread(name);
            }
            run_guarded(body);
            // What the body holds goes first, so that leaving is short.
            body = nullptr;
            leave_started_thread();
        });
    } catch (const std::system_error& error) {
        return fail(IoError{IoErrorKind::Other, error.what()});
    }
}

}  // namespace norva::platform
