// The shared record and the small services that talk to the page session and the tray.

#include "helper/server/state.hpp"

#include "base/overloaded.hpp"
#include "helper/audio/engine_slot.hpp"
#include "helper/link/page_storage.hpp"
#include "helper/mcp/endpoint.hpp"

namespace norva::server {
namespace {

UpdateStatusView view_of(const UpdateState& state) {
    using State = UpdateStatusView::State;
    return std::visit(
        Overloaded{
            [](const update_state::Disabled& s) {
                return UpdateStatusView{State::Disabled, s.reason};
            },
            [](const update_state::Idle&) { return UpdateStatusView{State::Idle}; },
            [](const update_state::Checking&) { return UpdateStatusView{State::Checking}; },
            [](const update_state::UpToDate& s) {
                return UpdateStatusView{State::UpToDate, s.version};
            },
            [](const update_state::Downloading& s) {
                return UpdateStatusView{State::Downloading, s.version, s.percent};
            },
            [](const update_state::Ready& s) {
                return UpdateStatusView{State::Ready, s.version};
            },
            [](const update_state::Failed& s) {
                return UpdateStatusView{State::Failed, to_string(s.error)};
            },
        },
        state);
}

}  // namespace

ServerState::ServerState(ServerConfig config, std::shared_ptr<EngineSlot> engine,
                         std::shared_ptr<OutputStatus> output, EventSink events,
                         std::shared_ptr<MidiBackend> midi, std::optional<UpdateView> updates,
                         std::shared_ptr<PageStorage> storage)
    : config_(std::move(config)),
      engine_(std::move(engine)),
      output_(std::move(output)),
      events_(std::move(events)),
      updates_(std::move(updates)),
      storage_(storage ? std::move(storage) : no_page_storage()),
      notes_(std::make_shared<NoteTable>(engine_)),
      heads_(config_.head_bound),
      pairing_(Pairing::Clock::now()) {
    midi_ = std::make_unique<MidiState>(
        midi ? std::move(midi) : no_midi_inputs(), notes_,
        [this](MidiEvent event) { forward_midi(std::move(event)); },
        [this](std::uint64_t input) { midi_input_gone(input); });
    events_(app_event::PairingCode{pairing_.code()});
}

void ServerState::install_mcp(std::shared_ptr<McpEndpoint> endpoint) {
    const std::scoped_lock lock(mcp_mutex_);
    if (!mcp_) {
        mcp_ = std::move(endpoint);
    }
}

void ServerState::detach_runtime() {
    set_midi_forwarder(nullptr);
    set_midi_runner(nullptr);
    std::shared_ptr<McpEndpoint> endpoint;
    const std::scoped_lock lock(mcp_mutex_);
    endpoint.swap(mcp_);
}

std::shared_ptr<McpEndpoint> ServerState::mcp() const {
    const std::scoped_lock lock(mcp_mutex_);
    return mcp_;
}

void ServerState::set_midi_forwarder(MidiEventSink forwarder) {
    const std::scoped_lock lock(forwarder_mutex_);
    forwarder_ = std::move(forwarder);
}

void ServerState::set_midi_runner(std::function<void(std::function<void()>)> runner) {
    const std::scoped_lock lock(forwarder_mutex_);
    midi_runner_ = std::move(runner);
}

// On "norva-midi", which must not wait for "MIDI lock": its holders may be waiting for it.
void ServerState::midi_input_gone(std::uint64_t input) {
    std::function<void(std::function<void()>)> runner;
    {
        const std::scoped_lock lock(forwarder_mutex_);
        runner = midi_runner_;
    }
    if (runner) {
        runner([weak = weak_from_this(), input] {
            if (auto alive = weak.lock()) {
                alive->close_gone_midi_input(input);
            }
        });
    }
}

void ServerState::close_gone_midi_input(std::uint64_t input) {
    bool closed = false;
    {
        const std::scoped_lock lock(midi_->mutex());
        closed = midi_->close_gone_input(input);
    }
    if (closed) {
        send_to_session(ServerMessage{midi_snapshot()});
    }
}

void ServerState::forward_midi(MidiEvent event) {
    MidiEventSink forwarder;
    {
        const std::scoped_lock lock(forwarder_mutex_);
        forwarder = forwarder_;
    }
    if (forwarder) {
        forwarder(std::move(event));
    }
}

void ServerState::send_to_session(LinkEvent event) {
    session_.with_current(
        [&](const SessionRecord& session) { session.sender.send(std::move(event)); });
}

std::optional<std::pair<Hello, std::uint64_t>> ServerState::hello_message() {
    float rate = 0;
    {
        auto guard = engine_->lock();
        if (!guard.engine()) {
            return std::nullopt;
        }
        rate = guard.output_rate();
    }
    Hello hello;
    std::uint64_t engine_id = 0;
    {
        auto guard = engine_->lock();
        LiveEngine* engine = guard.engine();
        if (!engine) {
            return std::nullopt;
        }
        hello.epoch = engine->epoch();
        engine_id = guard.engine_id();
    }
    const std::uint32_t frames = output_->buffer_frames;
    const std::uint32_t latency_us = output_->latency_us;
    hello.sample_rate = rate;
    if (frames != 0) {
        hello.buffer_frames = frames;
        const float latency =
            static_cast<float>(frames) * 1000.0f / rate + static_cast<float>(latency_us) / 1000.0f;
        hello.estimated_latency_ms = latency;
    }
    hello.midi = midi_capable();
    return std::pair{hello, engine_id};
}

std::optional<UpdateStatus> ServerState::update_status_message() const {
    if (!updates_ || !updates_->control) {
        return std::nullopt;
    }
    UpdateStatus status;
    status.current = updates_->current_version;
    if (const std::uint64_t checked = updates_->control->last_check(); checked != 0) {
        status.checked_at = checked;
    }
    status.status = view_of(updater::status_snapshot(*updates_));
    return status;
}

MidiInputs ServerState::midi_snapshot() {
    const std::scoped_lock lock(midi_->mutex());
    return midi_->snapshot();
}

void ServerState::announce_pairing_code() {
    events_(app_event::PairingCode{pairing_.code()});
}

void ServerState::report_stream_error() {
    events_(app_event::AudioStreamError{});
    send_to_session(ServerMessage{audio_stream_error()});
}

bool ServerState::with_agent_call_link(const std::function<void(LinkId, const QueueText&)>& use) {
    const auto queue_on = [](const LinkSender& sender) {
        return QueueText([&sender](std::string text) {
            return sender.send(LinkEvent{PreparedText{std::move(text)}});
        });
    };
    const auto use_link = [&](const auto& link) { use(link.link_id, queue_on(link.sender)); };
    return session_.with_announced(use_link) || controls_.with_newest(use_link);
}

void ServerState::queue_on_every_link(const std::string& text) {
    const auto queue_text = [&](const auto& link) {
        link.sender.send(LinkEvent{PreparedText{text}});
    };
    session_.with_announced(queue_text);
    controls_.for_each(queue_text);
}

}  // namespace norva::server
