// The one page session and "session lock", which guards it: which link owns it, its phase and its
// queue. Any thread. Each operation holds the lock while its callable runs, which may take the
// locks that come after "session lock" but never "controls lock".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "helper/server/link_queue.hpp"

namespace norva::server {

enum class SessionPhase { Opened, Announced };

struct SessionRecord {
    SessionPhase phase = SessionPhase::Opened;
    std::uint64_t engine_session = 0;  // Of the engine that the hello announced.
    LinkSender sender;
    std::shared_ptr<std::atomic<bool>> status_in_flight;
    std::uint64_t link_id = 0;

    [[nodiscard]] bool announced() const { return phase == SessionPhase::Announced; }
};

class SessionSlot {
public:
    // Makes `next` the page session: a newer page always wins. `opened` runs next, with the
    // session that was pushed out, if any.
    template <class Opened>
    void replace(SessionRecord next, Opened&& opened) {
        const std::scoped_lock lock(mutex_);
        const std::optional<SessionRecord> pushed_out = std::exchange(session_, std::move(next));
        opened(pushed_out);
    }

    // Removes the session while `link` owns it, then runs `ended`. False when a newer page pushed
    // this one out, or none is open: then nothing of the session is touched.
    template <class Ended>
    bool end_if(std::uint64_t link, Ended&& ended) {
        const std::scoped_lock lock(mutex_);
        if (!session_ || session_->link_id != link) {
            return false;
        }
        session_.reset();
        ended();
        return true;
    }

    // Runs `use` on the session while `link` owns it, in either phase. False when it does not: a
    // replaced page changes nothing and hears nothing.
    template <class Use>
    bool with_owner(std::uint64_t link, Use&& use) {
        return use_if([link](const SessionRecord& s) { return s.link_id == link; }, use);
    }

    // Runs `use` on whatever session is open, in either phase. False when none is.
    template <class Use>
    bool with_current(Use&& use) {
        return use_if([](const SessionRecord&) { return true; }, use);
    }

    // Runs `use` on the session once its hello has announced an engine. False before that.
    template <class Use>
    bool with_announced(Use&& use) {
        return use_if([](const SessionRecord& s) { return s.announced(); }, use);
    }

    [[nodiscard]] bool owned_by(std::uint64_t link) {
        return with_owner(link, [](const SessionRecord&) {});
    }

private:
    template <class Test, class Use>
    bool use_if(const Test& test, Use& use) {
        const std::scoped_lock lock(mutex_);
        if (!session_ || !test(*session_)) {
            return false;
        }
        use(*session_);
        return true;
    }

    std::mutex mutex_;  // "session lock"
    std::optional<SessionRecord> session_;
};

}  // namespace norva::server
