#include "helper/app/fatal_start.hpp"

#include <chrono>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/app/instance_lock.hpp"
#include "helper/app/log_file.hpp"
#include "platform/main_loop.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"

namespace norva::app {
namespace {

constexpr std::chrono::seconds UPDATE_PATIENCE{120};

void wait_for_update_check() {
    const auto& updates = started_parts().updates;
    if (updates && !updater::wait_until_idle(*updates, std::chrono::seconds(0))) {
        log_line(concat("update: waiting up to ", UPDATE_PATIENCE.count(),
                        " s for the update check to end before exiting"));
        if (!updater::wait_until_idle(*updates, UPDATE_PATIENCE)) {
            log_line("update: still running, abandoned as the helper exits");
        }
    }
    if (const auto& lock = instance::process_lock()) {
        lock->release();
    }
}

}  // namespace

StartedParts& started_parts() {
    // Never destroyed: the fatal path runs while other threads may still use what it holds.
    static StartedParts& parts = *new StartedParts;
    return parts;
}

std::string error_box_text(Language language, std::string_view reason) {
    std::string text =
        concat(language == Language::French ? "Le helper Norva n\u2019a pas pu d\u00e9marrer."
                                            : "The Norva helper could not start.",
               "\n\n", reason);
    if (const auto& path = log_path()) {
        text += concat("\n\n", platform::path_to_utf8(*path));
    }
    return text;
}

void fatal_start(Language language, std::string_view reason) {
    log_line(reason);
    started_parts().listener.reset();
    if (auto stop_server = std::exchange(started_parts().stop_server, nullptr)) {
        stop_server();
    }
    auto waiter = platform::start_thread("norva-fatal-update", wait_for_update_check);
    platform::show_error_box(error_box_text(language, reason));
    if (waiter) {
        waiter->join();
    } else {
        wait_for_update_check();
    }
    platform::exit_process(1);
}

}  // namespace norva::app
