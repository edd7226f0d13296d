#include "helper/storage/job_thread.hpp"

#include <optional>

#include "base/panic.hpp"
#include "helper/server/state.hpp"
#include "platform/thread.hpp"

namespace norva::disk {

void send_to_link(server::ServerState& state, std::uint64_t link, ServerMessage message) {
    state.session().with_owner(link, [&](const server::SessionRecord& session) {
        session.sender.send(LinkEvent{std::move(message)});
    });
}

JobReporter::JobReporter(std::shared_ptr<server::ServerState> state, std::uint64_t link)
    : state_(std::move(state)), link_(link) {}

bool JobReporter::progress_due() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_progress_) {
        return false;
    }
    next_progress_ = now + PROGRESS_INTERVAL;
    return true;
}

void JobReporter::send(ServerMessage message) {
    if (state_) {
        send_to_link(*state_, link_, std::move(message));
    }
}

bool start_job_thread(std::string name, std::shared_ptr<JobSlot> slot, JobTicket ticket,
                      std::shared_ptr<server::ServerState> state, JobBody body,
                      ServerMessage stopped) {
    auto started = platform::start_thread(
        std::move(name), [slot = std::move(slot), ticket, state = std::move(state),
                          body = std::move(body), stopped = std::move(stopped)]() mutable {
            platform::lower_current_thread_priority();
            JobReporter reporter(state, ticket.link);
            std::optional<ServerMessage> result;
            run_guarded([&] { result = body(ticket, reporter); });
            slot->release(ticket);
            reporter.send(result ? std::move(*result) : std::move(stopped));
        });
    if (!started) {
        return false;
    }
    started->detach();
    return true;
}

}  // namespace norva::disk
