// The probe, pairing, page-session and control-link routes.

#include "helper/server/routes.hpp"

#include <chrono>
#include <functional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "base/scope_exit.hpp"
#include "base/text.hpp"
#include "engine/msg/frame.hpp"
#include "helper/audio/engine_slot.hpp"
#include "helper/link/dispatcher.hpp"
#include "helper/link/page_storage.hpp"
#include "helper/server/link_writer.hpp"
#include "helper/server/state.hpp"
#include "helper/server/websocket_link.hpp"

namespace norva::server {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr int OUTPUT_WAIT_ROUNDS = 25;
constexpr auto OUTPUT_WAIT_STEP = 10ms;

asio::awaitable<void> pause(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(duration);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

bool has_engine(ServerState& state) {
    auto guard = state.engine()->lock();
    return guard.engine() != nullptr;
}

// A text to send is always a named value: a temporary that lives across a suspension is not
// safe with every compiler.
asio::awaitable<void> send(WebSocketLink& link, const std::string& text) {
    co_await link.send_text(text);
}

asio::awaitable<void> run_probe(std::shared_ptr<WebSocketLink> link,
                                std::shared_ptr<ServerState> state) {
    {
        const std::string text = serialize_message(Probe{has_engine(*state)});
        co_await send(*link, text);
    }
    co_await link->close_unanswered();
}

asio::awaitable<void> run_pairing(std::shared_ptr<WebSocketLink> link,
                                  std::shared_ptr<ServerState> state) {
    // A link that newer connections pushed out has nothing left to wait for.
    const std::function<bool()> peer_gone = [&link] {
        return link->pushed_out() || link->peer_gone();
    };
    while (!link->pushed_out()) {
        const auto message = co_await link->read();
        if (!message) {
            break;
        }
        if (!message->text) {
            continue;
        }
        auto decoded = parse_client_message(as_text(message->bytes));
        auto* pair = decoded ? std::get_if<client::Pair>(&*decoded) : nullptr;
        if (!pair) {
            {
                const std::string text = serialize_message(
                    Error{"protocol.invalid", "only a pair message is accepted here"});
                co_await send(*link, text);
            }
            break;
        }
        // A guesser that left while its code waited costs the others nothing.
        if (!co_await state->guesses().take_turn(peer_gone)) {
            break;
        }
        if (peer_gone()) {
            state->guesses().give_back();
            break;
        }
        const auto verdict = state->pairing().check(pair->code, Pairing::Clock::now());
        if (verdict.outcome != Pairing::Outcome::Refused) {
            state->announce_pairing_code();
        }
        if (verdict.outcome == Pairing::Outcome::Paired) {
            {
                const std::string text = serialize_message(Paired{state->config().session_token});
                co_await send(*link, text);
            }
            break;
        }
        {
            const std::string text = serialize_message(PairingRefused{verdict.attempts_left});
            co_await send(*link, text);
        }
        if (verdict.outcome == Pairing::Outcome::Exhausted) {
            break;
        }
    }
    co_await link->close_unanswered();
}

// Called with "session lock" held.
void release_link_resources(ServerState& state, std::uint64_t link) {
    state.notes()->clear();
    live::release_all_locked(*state.engine());
    state.pending_calls().fail_link(link);
    state.storage().release_link(state, link);
}

// The binary message refused before it reaches the engine: its first frame's epoch is stale.
StreamRefused refuse_stale(LiveEngine& engine, std::uint16_t frame_epoch) {
    const CodecError error = CodecError::StaleEpoch{frame_epoch, engine.epoch()};
    log_line(concat("the engine refused a stream: ", to_string(error)));
    return {static_cast<std::int32_t>(~error.code()), 0, engine.epoch()};
}

std::optional<ServerMessage> feed_installed(LiveEngine& engine, ByteView bytes) {
    // The inbox moves on by itself (a reset inside a message, a backlog drained); once nothing
    // older waits, its epoch is the one the page must follow.
    engine.follow_inbox_epoch();
    std::optional<FrameHeader> header;
    if (auto read = codec::read_header(bytes); read && codec::known_kind(read->kind)) {
        header = *read;
    }
    if (header && !header->fits_epoch(engine.epoch())) {
        return refuse_stale(engine, header->epoch);
    }
    std::optional<ServerMessage> reply;
    if (auto fed = engine.control().feed(bytes); !fed) {
        const StreamRefusal refusal = engine.log_refusal(fed.error());
        reply = StreamRefused{refusal.code, refusal.at, refusal.epoch};
    } else if (header && header->is_reset() && bytes.size() >= header->unpadded_bytes()) {
        engine.raise_epoch(header->epoch);
    }
    engine.follow_inbox_epoch();
    return reply;
}

}  // namespace

std::optional<ServerMessage> feed_engine(ServerState& state, std::uint64_t link, ByteView bytes) {
    std::optional<ServerMessage> reply;
    state.session().with_owner(link, [&](const SessionRecord& session) {
        if (!session.announced()) {
            return;
        }
        auto guard = state.engine()->lock();
        LiveEngine* engine = guard.engine();
        if (!engine || guard.engine_id() != session.engine_session) {
            reply = audio_stream_error();
            return;
        }
        engine->count_message();
        reply = feed_installed(*engine, bytes);
    });
    return reply;
}

namespace {

// The page session of `link_id` lets go of the helper, unless another took its place.
void end_page_session(ServerState& state, std::uint64_t link_id) {
    state.session().end_if(link_id, [&] {
        release_link_resources(state, link_id);
        {
            const std::scoped_lock midi_lock(state.midi().mutex());
            state.midi().close_input();
        }
        state.post_event(app_event::PageSession{false});
    });
}

// The control link of `link_id` takes no more calls, and those it holds fail.
void end_control_link(ServerState& state, std::uint64_t link_id) {
    state.controls().end(link_id);
}

// Ends a link with `end` however its route is left, a failed handler included, and as soon as
// its peer's close frame comes, before that is answered, so that no agent call goes to it after.
auto end_link_when_closed(const std::shared_ptr<WebSocketLink>& link,
                          const std::shared_ptr<ServerState>& state, std::uint64_t link_id,
                          const std::shared_ptr<WriterControl>& control,
                          void (*end)(ServerState&, std::uint64_t)) {
    link->on_peer_close([weak = std::weak_ptr(state), link_id, end] {
        if (const auto held = weak.lock()) {
            end(*held, link_id);
        }
    });
    return ScopeExit([link, state, control, link_id, end] {
        link->on_peer_close(nullptr);
        end(*state, link_id);
        control->abort();
    });
}

asio::awaitable<void> run_page_session(std::shared_ptr<WebSocketLink> link,
                                       std::shared_ptr<ServerState> state) {
    if (!has_engine(*state)) {
        {
            const std::string text =
                serialize_message(Error{"audio.no_output", "the helper has no audio output"});
            co_await send(*link, text);
        }
        co_await link->close_unanswered();
        co_return;
    }
    auto queue = std::make_shared<LinkQueue>();
    LinkSender sender(queue);
    auto in_flight = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t link_id = state->next_link_id();
    auto control = std::make_shared<WriterControl>(link->executor(), queue);
    const auto opened = [&](const std::optional<SessionRecord>& pushed_out) {
        if (pushed_out) {
            pushed_out->sender.send(
                ServerMessage{Error{"session.replaced", "another page opened a session"}});
            release_link_resources(*state, pushed_out->link_id);
        }
        state->post_event(app_event::PageSession{true});
    };
    state->session().replace({SessionPhase::Opened, 0, sender, in_flight, link_id}, opened);
    const auto ending = end_link_when_closed(link, state, link_id, control, &end_page_session);
    for (int round = 0; round < OUTPUT_WAIT_ROUNDS; ++round) {
        if (!has_engine(*state) || state->output()->buffer_frames != 0) {
            break;
        }
        co_await pause(OUTPUT_WAIT_STEP);
    }
    const bool still_owned = state->session().with_owner(link_id, [&](SessionRecord& record) {
        if (auto hello = state->hello_message()) {
            record.phase = SessionPhase::Announced;
            record.engine_session = hello->second;
            sender.send(ServerMessage{hello->first});
        } else {
            sender.send(ServerMessage{audio_stream_error()});
        }
    });
    if (!still_owned) {
        co_return;
    }
    {
        const std::scoped_lock lock(state->midi().mutex());
        state->midi().list_inputs();
    }
    sender.send(ServerMessage{state->midi_snapshot()});
    if (state->updates()) {
        updater::request_check_if_due(*state->updates());
    }
    if (auto status = state->update_status_message()) {
        sender.send(ServerMessage{std::move(*status)});
    }
    asio::co_spawn(link->executor(), write_page_session(link, control, in_flight), asio::detached);

    while (true) {
        const auto message = co_await link->read();
        if (!message || control->ended()) {
            break;
        }
        if (message->text) {
            auto replies = dispatch_session_message(*state, link_id,
                                                    parse_client_message(as_text(message->bytes)));
            for (ServerMessage& reply : replies) {
                sender.send(std::move(reply));
            }
        } else if (auto reply = feed_engine(*state, link_id, message->bytes)) {
            sender.send(std::move(*reply));
        }
    }
}

asio::awaitable<void> run_control_link(std::shared_ptr<WebSocketLink> link,
                                       std::shared_ptr<ServerState> state) {
    auto queue = std::make_shared<LinkQueue>();
    LinkSender sender(queue);
    const std::uint64_t link_id = state->next_link_id();
    auto control = std::make_shared<WriterControl>(link->executor(), queue);
    sender.send(ServerMessage{ControlHello{}});
    state->controls().open({sender, link_id});
    const auto ending = end_link_when_closed(link, state, link_id, control, &end_control_link);
    asio::co_spawn(link->executor(), write_control_link(link, control), asio::detached);

    const Error invalid{"protocol.invalid",
                        "a control link takes agent.result and control.front only"};
    while (true) {
        const auto message = co_await link->read();
        if (!message || control->ended()) {
            break;
        }
        if (!message->text) {
            sender.send(ServerMessage{invalid});
            continue;
        }
        auto decoded = parse_client_message(as_text(message->bytes));
        if (decoded && std::holds_alternative<client::ControlFront>(*decoded)) {
            state->controls().make_newest(link_id);
        } else if (auto* result =
                       decoded ? std::get_if<client::AgentResultMessage>(&*decoded) : nullptr) {
            state->pending_calls().deliver(link_id, result->id, std::move(result->result));
        } else {
            sender.send(ServerMessage{invalid});
        }
    }
}

}  // namespace

asio::awaitable<void> run_route(RouteKind route, std::shared_ptr<WebSocketLink> link,
                                std::shared_ptr<ServerState> state) {
    switch (route) {
        case RouteKind::Probe:
            co_await run_probe(std::move(link), std::move(state));
            break;
        case RouteKind::Pair:
            co_await run_pairing(std::move(link), std::move(state));
            break;
        case RouteKind::Session:
            co_await run_page_session(std::move(link), std::move(state));
            break;
        case RouteKind::Control:
            co_await run_control_link(std::move(link), std::move(state));
            break;
    }
}

}  // namespace norva::server
