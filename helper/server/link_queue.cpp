// The outgoing queue of a page session or control link.

#include "helper/server/link_queue.hpp"

#include "base/overloaded.hpp"

namespace norva::server {
namespace {

// Message records hold a few short texts; a longer one counts by its length.
constexpr std::size_t SHORT_TEXTS_BYTES = 64;

std::size_t texts_bytes(const std::string& a, const std::string& b) {
    return a.size() + b.size();
}

std::size_t message_bytes(const ServerMessage& message) {
    return std::visit(
        Overloaded{
            [](const server::Error& m) { return texts_bytes(m.code, m.message); },
            [](const server::ImportFailed& m) { return texts_bytes(m.code, m.message); },
            [](const server::ExportFailed& m) { return texts_bytes(m.code, m.message); },
            [](const server::MidiMessage& m) { return m.data.size(); },
            [](const server::MidiInputs& m) {
                std::size_t bytes = 0;
                for (const auto& input : m.inputs) {
                    bytes += texts_bytes(input.id, input.name);
                }
                return bytes;
            },
            [](const server::ImportChosen& m) {
                std::size_t bytes = 0;
                for (const auto& file : m.files) {
                    bytes += texts_bytes(file.token, file.name);
                }
                return bytes;
            },
            [](const server::ExportDone& m) {
                std::size_t bytes = m.path.size();
                for (const auto& hash : m.missing) {
                    bytes += hash.size();
                }
                return bytes;
            },
            [](const auto&) { return SHORT_TEXTS_BYTES; },
        },
        message);
}

bool is_report(const LinkEvent& event) {
    const auto* message = std::get_if<ServerMessage>(&event);
    return message && std::holds_alternative<server::MidiMessage>(*message);
}

}  // namespace

std::size_t held_bytes(const LinkEvent& event) {
    return sizeof(LinkEvent) +
           std::visit(Overloaded{
                          [](const ServerMessage& message) { return message_bytes(message); },
                          [](const PreparedText& text) { return text.text.size(); },
                          [](const Bytes& bytes) { return bytes.size(); },
                          [](const CloseRequest&) { return std::size_t{0}; },
                      },
                      event);
}

bool LinkQueue::push(LinkEvent event) {
    std::deque<LinkEvent> dropped;
    std::function<void()> overflow;
    bool queued = true;
    {
        const std::scoped_lock lock(mutex_);
        if (receiver_gone_) {
            return false;
        }
        const std::size_t bytes = held_bytes(event);
        const bool report = is_report(event);
        if (report && bytes > report_byte_limit_ - std::min(report_bytes_, report_byte_limit_)) {
            ++left_out_reports_;
            return true;
        }
        if (bytes > byte_limit_ - std::min(queued_bytes_, byte_limit_)) {
            overflowed_ = true;
            receiver_gone_ = true;
            queued = false;
            dropped.swap(events_);
            queued_bytes_ = 0;
            report_bytes_ = 0;
            overflow = std::exchange(overflow_hook_, nullptr);
        } else {
            queued_bytes_ += bytes;
            if (report) {
                report_bytes_ += bytes;
            }
            events_.push_back(std::move(event));
        }
    }
    if (overflow) {
        overflow();
    }
    wake();
    return queued;
}

std::optional<LinkEvent> LinkQueue::try_pop() {
    const std::scoped_lock lock(mutex_);
    if (events_.empty()) {
        return std::nullopt;
    }
    LinkEvent event = std::move(events_.front());
    events_.pop_front();
    const std::size_t bytes = held_bytes(event);
    queued_bytes_ -= std::min(queued_bytes_, bytes);
    if (is_report(event)) {
        report_bytes_ -= std::min(report_bytes_, bytes);
    }
    return event;
}

std::uint64_t LinkQueue::take_left_out_reports() {
    const std::scoped_lock lock(mutex_);
    return std::exchange(left_out_reports_, 0);
}

void LinkQueue::set_overflow_hook(std::function<void()> hook) {
    const std::scoped_lock lock(mutex_);
    overflow_hook_ = std::move(hook);
}

bool LinkQueue::overflowed() {
    const std::scoped_lock lock(mutex_);
    return overflowed_;
}

bool LinkQueue::finished() {
    const std::scoped_lock lock(mutex_);
    return events_.empty() && senders_ == 0;
}

void LinkQueue::set_waker(std::function<void()> waker) {
    const std::scoped_lock lock(mutex_);
    waker_ = std::move(waker);
}

void LinkQueue::close_receiver() {
    std::deque<LinkEvent> dropped;
    const std::scoped_lock lock(mutex_);
    receiver_gone_ = true;
    dropped.swap(events_);
    queued_bytes_ = 0;
    report_bytes_ = 0;
    waker_ = nullptr;
    overflow_hook_ = nullptr;
}

void LinkQueue::add_sender() {
    const std::scoped_lock lock(mutex_);
    ++senders_;
}

void LinkQueue::remove_sender() {
    {
        const std::scoped_lock lock(mutex_);
        --senders_;
    }
    wake();
}

void LinkQueue::wake() {
    std::function<void()> waker;
    {
        const std::scoped_lock lock(mutex_);
        waker = waker_;
    }
    if (waker) {
        waker();
    }
}

LinkSender::LinkSender(std::shared_ptr<LinkQueue> queue) : queue_(std::move(queue)) {
    if (queue_) {
        queue_->add_sender();
    }
}

LinkSender::LinkSender(const LinkSender& other) : LinkSender(other.queue_) {}

LinkSender& LinkSender::operator=(LinkSender other) noexcept {
    std::swap(queue_, other.queue_);
    return *this;
}

LinkSender::~LinkSender() {
    if (queue_) {
        queue_->remove_sender();
    }
}

bool LinkSender::send(LinkEvent event) const {
    return queue_ && queue_->push(std::move(event));
}

}  // namespace norva::server
