// Broken invariants. A panic is an exception that ends only its own task or thread: it is caught
// and logged at the top of each, after the destructors on the way have cleaned up.
#pragma once

#include <exception>
#include <functional>
#include <source_location>
#include <string_view>

namespace norva {

[[noreturn]] void panic(std::string_view message,
                        std::source_location place = std::source_location::current());

// Logs a caught exception. One that does not come from panic() is logged at `place`.
void log_panic(const std::exception_ptr& exception,
               std::source_location place = std::source_location::current());

// Runs the body; false when it ended in an exception, which has then been logged.
bool run_guarded(const std::function<void()>& body,
                 std::source_location place = std::source_location::current());

}  // namespace norva
