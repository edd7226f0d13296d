// The server side's one shared record: configuration, the shared parts of other subsystems, the
// page session, the control links, pairing and MIDI. Built once by start-up, then shared by every
// server task; each mutable part has its own lock. Lock order: session, MIDI, notes, engine slot.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helper/app/app_event.hpp"
#include "helper/link/agent_calls.hpp"
#include "helper/link/live_notes.hpp"
#include "helper/link/midi_inputs.hpp"
#include "helper/link/server_message.hpp"
#include "helper/mcp/agents.hpp"
#include "helper/mcp/context.hpp"
#include "helper/server/control_links.hpp"
#include "helper/server/guess_pace.hpp"
#include "helper/server/link_queue.hpp"
#include "helper/server/pairing.hpp"
#include "helper/server/session_slot.hpp"
#include "helper/update/update_handle.hpp"
#include "platform/path.hpp"

namespace norva {

class EngineSlot;
class McpEndpoint;
class OutputStatus;
class PageStorage;

namespace server {

inline constexpr std::chrono::seconds AGENT_CALL_TIMEOUT{60};

struct ServerConfig {
    std::uint16_t port = 0;
    std::vector<std::string> allowed_origins;
    std::string session_token;  // 32 lower-case hex digits
    platform::Path data_folder;
    // How long a connection may take to send the head of its request, and an MCP request its
    // body once the head has come.
    std::chrono::milliseconds head_timeout{10'000};
    // How many connections may be sending their heads at once before the oldest is dropped.
    std::size_t head_bound = UNFINISHED_HEAD_BOUND;
};

// What a page hears when the engine it was told of is gone, or its output stream failed.
inline Error audio_stream_error() {
    return {"audio.stream", "the audio output stream reported an error"};
}

class ServerState final : public McpContext, public std::enable_shared_from_this<ServerState> {
public:
    // Announces the first pairing code to `events`.
    ServerState(ServerConfig config, std::shared_ptr<EngineSlot> engine,
                std::shared_ptr<OutputStatus> output, EventSink events,
                std::shared_ptr<MidiBackend> midi, std::optional<UpdateView> updates,
                std::shared_ptr<PageStorage> storage);

    const ServerConfig& config() const { return config_; }
    const std::shared_ptr<EngineSlot>& engine() const { return engine_; }
    const std::shared_ptr<OutputStatus>& output() const { return output_; }
    const std::shared_ptr<NoteTable>& notes() const { return notes_; }
    const std::optional<UpdateView>& updates() const { return updates_; }
    PageStorage& storage() { return *storage_; }
    void post_event(AppEvent event) const { events_(std::move(event)); }

    Pairing& pairing() { return pairing_; }
    GuessPace& guesses() { return guesses_; }
    MidiState& midi() { return *midi_; }

    // Set once by the server task before it accepts; empty until then.
    void install_mcp(std::shared_ptr<McpEndpoint> endpoint);
    // What the runtime lent the state goes with the runtime.
    void detach_runtime();
    [[nodiscard]] std::shared_ptr<McpEndpoint> mcp() const;

    // Where MIDI events go once the server runs; until then they are dropped.
    void set_midi_forwarder(MidiEventSink forwarder);
    // Runs a task on the server's runtime; set with the forwarder, and until then nothing runs.
    void set_midi_runner(std::function<void(std::function<void()>)> runner);
    // The open MIDI input of that number went away: closed at once, and the page told.
    void close_gone_midi_input(std::uint64_t input);

    std::uint64_t next_link_id() { return next_link_id_.fetch_add(1); }

    // The page session under "session lock", the control links under "controls lock".
    SessionSlot& session() { return session_; }
    ControlLinks& controls() { return controls_; }

    // Queues the event for the page session, in either phase, or drops it.
    void send_to_session(LinkEvent event);

    // The hello for the installed engine, with that engine's id; nothing without an engine.
    std::optional<std::pair<server::Hello, std::uint64_t>> hello_message();
    std::optional<server::UpdateStatus> update_status_message() const;
    server::MidiInputs midi_snapshot();
    void announce_pairing_code();
    // The audio output's stream-error callback.
    void report_stream_error();

    // Which mutex-free figure "hello" gives as its MIDI capability.
    bool midi_capable() const { return true; }

    // What the MCP layer needs.
    std::uint16_t port() const override { return config_.port; }
    platform::Path data_folder() const override { return config_.data_folder; }
    HeadCrowd& unfinished_heads() override { return heads_; }
    PendingCalls& pending_calls() override { return calls_; }
    AgentRegistry& agents() override { return agents_; }
    bool with_agent_call_link(const std::function<void(LinkId, const QueueText&)>& use) override;
    void queue_on_every_link(const std::string& text) override;

private:
    void forward_midi(MidiEvent event);
    void midi_input_gone(std::uint64_t input);

    ServerConfig config_;
    std::shared_ptr<EngineSlot> engine_;
    std::shared_ptr<OutputStatus> output_;
    EventSink events_;
    std::optional<UpdateView> updates_;
    std::shared_ptr<PageStorage> storage_;
    std::shared_ptr<NoteTable> notes_;

    HeadCrowd heads_;
    Pairing pairing_;
    GuessPace guesses_{PAIRING_CHECK_BURST, PAIRING_CHECK_INTERVAL};

    mutable std::mutex mcp_mutex_;
    std::shared_ptr<McpEndpoint> mcp_;

    std::mutex forwarder_mutex_;
    MidiEventSink forwarder_;
    std::function<void(std::function<void()>)> midi_runner_;
    std::unique_ptr<MidiState> midi_;

    std::atomic<std::uint64_t> next_link_id_{1};
    PendingCalls calls_;
    SessionSlot session_;
    ControlLinks controls_{calls_};
    AgentRegistry agents_;
};

}  // namespace server
}  // namespace norva
