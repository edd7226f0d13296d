// Starting named threads, and their priority.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "platform/io_error.hpp"

namespace norva::platform {

// A panic in the body is logged and ends only this thread. An empty name leaves it unnamed.
IoResult<std::thread> start_thread(std::string name, std::function<void()> body);

void name_current_thread(const std::string& name);

// For long jobs that must not disturb playback.
void lower_current_thread_priority();

}  // namespace norva::platform
