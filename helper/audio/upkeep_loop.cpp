#include "helper/audio/upkeep_loop.hpp"

#include <thread>

#include "platform/thread.hpp"

namespace norva::output {

bool upkeep_once(const std::weak_ptr<EngineSlot>& slot) {
    const auto alive = slot.lock();
    if (!alive) {
        return false;
    }
    auto guard = alive->lock();
    if (LiveEngine* engine = guard.engine()) {
        if (auto kept_up = engine->control().upkeep(); !kept_up) {
            engine->note_refusal(kept_up.error());
        }
    }
    return true;
}

platform::IoResult<void> start_upkeep_thread(std::weak_ptr<EngineSlot> slot) {
    NORVA_TRY_ASSIGN(std::thread thread, platform::start_thread("", [slot = std::move(slot)] {
                         while (upkeep_once(slot)) {
                             std::this_thread::sleep_for(UPKEEP_PERIOD);
                         }
                     }));
    thread.detach();
    return {};
}

}  // namespace norva::output
