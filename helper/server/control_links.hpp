// The open control links under "controls lock", oldest first, and the agent calls that fail with
// each link as it leaves. Async workers: the control link routes and the MCP handler. Under the
// lock only "calls lock" is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "helper/link/agent_calls.hpp"
#include "helper/server/link_queue.hpp"

namespace norva::server {

inline constexpr std::size_t MAX_CONTROL_LINKS = 8;

struct ControlLink {
    LinkSender sender;
    std::uint64_t link_id = 0;
};

class ControlLinks {
public:
    explicit ControlLinks(PendingCalls& calls) : calls_(calls) {}

    // Appends the link as the newest. While MAX_CONTROL_LINKS are open the oldest is pushed out
    // first: it is asked to close, and its calls fail.
    void open(ControlLink link);
    // The link takes no more calls, and those it holds fail, whether it was still open or pushed
    // out already.
    void end(std::uint64_t link_id);
    // The link becomes the newest, the others keeping their order; nothing when it is not open.
    void make_newest(std::uint64_t link_id);

    // Runs `use` on the newest link, the one that agent calls go to. False when none is open.
    bool with_newest(const std::function<void(const ControlLink&)>& use);
    void for_each(const std::function<void(const ControlLink&)>& use);
    [[nodiscard]] std::size_t size();

private:
    PendingCalls& calls_;
    std::mutex mutex_;  // "controls lock"
    std::vector<ControlLink> links_;
};

}  // namespace norva::server
