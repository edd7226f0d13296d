// The control links' list and what leaving it means for a link's calls.

#include "helper/server/control_links.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/text.hpp"

namespace norva::server {

void ControlLinks::open(ControlLink link) {
    const std::scoped_lock lock(mutex_);
    while (links_.size() >= MAX_CONTROL_LINKS) {
        ControlLink oldest = std::move(links_.front());
        links_.erase(links_.begin());
        log_line(concat("closed the oldest control link: ", MAX_CONTROL_LINKS, " are open"));
        oldest.sender.send(LinkEvent{CloseRequest{}});
        calls_.fail_link(oldest.link_id);
    }
    links_.push_back(std::move(link));
}

void ControlLinks::end(std::uint64_t link_id) {
    const std::scoped_lock lock(mutex_);
    std::erase_if(links_, [&](const ControlLink& entry) { return entry.link_id == link_id; });
    calls_.fail_link(link_id);
}

void ControlLinks::make_newest(std::uint64_t link_id) {
    const std::scoped_lock lock(mutex_);
    const auto found = std::ranges::find(links_, link_id, &ControlLink::link_id);
    if (found != links_.end()) {
        std::rotate(found, found + 1, links_.end());
    }
}

bool ControlLinks::with_newest(const std::function<void(const ControlLink&)>& use) {
    const std::scoped_lock lock(mutex_);
    if (links_.empty()) {
        return false;
    }
    use(links_.back());
    return true;
}

void ControlLinks::for_each(const std::function<void(const ControlLink&)>& use) {
    const std::scoped_lock lock(mutex_);
    std::ranges::for_each(links_, use);
}

std::size_t ControlLinks::size() {
    const std::scoped_lock lock(mutex_);
    return links_.size();
}

}  // namespace norva::server
