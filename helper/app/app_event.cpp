#include "helper/app/app_event.hpp"

#include "base/log.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "helper/app/tray_text.hpp"

namespace norva {
namespace {

// The pairing code goes to standard error only: the log file never holds a secret.
void write_event_line(const AppEvent& event) {
    std::visit(
        Overloaded{
            [](const app_event::PairingCode& pairing) {
                print_error_line(concat("Pairing code: ", tray_text::group_code(pairing.code)));
            },
            [](const app_event::PageSession& session) {
                log_line(session.opened ? "page session opened" : "page session closed");
            },
            [](const app_event::AudioStreamError&) {
                log_line("the audio output stream reported an error");
            },
            [](const app_event::AudioOutput&) {},
        },
        event);
}

}  // namespace

void AppEventChannel::send(AppEvent event) {
    {
        const std::scoped_lock lock(mutex_);
        if (receiver_gone_) {
            return;
        }
        events_.push_back(std::move(event));
    }
    arrived_.notify_one();
}

std::optional<AppEvent> AppEventChannel::try_take() {
    const std::scoped_lock lock(mutex_);
    if (events_.empty()) {
        return std::nullopt;
    }
    AppEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool AppEventChannel::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return !events_.empty(); });
}

void AppEventChannel::close_receiver() {
    const std::scoped_lock lock(mutex_);
    receiver_gone_ = true;
    events_.clear();
}

EventSink::EventSink(std::shared_ptr<AppEventChannel> channel, std::function<void()> wake)
    : channel_(std::move(channel)), wake_(std::move(wake)) {}

void EventSink::operator()(AppEvent event) const {
    write_event_line(event);
    channel_->send(std::move(event));
    if (wake_) {
        wake_();
    }
}

}  // namespace norva
