// The 33 ms server tick. It holds no lock across its wait, and never two at once.

#include "helper/server/tick.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/status/status_report.hpp"
#include "helper/audio/engine_slot.hpp"
#include "helper/server/state.hpp"

namespace norva::server {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {
constexpr auto TICK_PERIOD = 33ms;
constexpr std::uint64_t SLOW_TICKS = 30;
}  // namespace

void StatusForwarder::forward(ServerState& state) {
    const auto report = state.output()->engine_status();
    if (!report) {
        return;
    }
    const auto sequence = report->read(buffer_);
    if (!sequence || sequence == last_sequence_) {
        return;
    }
    last_sequence_ = sequence;
    Bytes frame = std::move(buffer_);
    buffer_ = {};
    state.session().with_current([&](const SessionRecord& session) {
        if (!session.status_in_flight->exchange(true)) {
            report->mark_taken(frame);
            session.sender.send(LinkEvent{std::move(frame)});
        }
    });
}

asio::awaitable<void> tick(std::shared_ptr<ServerState> state) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto due = std::chrono::steady_clock::now();
    std::uint64_t count = 0;
    StatusForwarder status;
    std::optional<UpdateStatus> last_update = state->update_status_message();
    while (true) {
        timer.expires_at(due);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        due += TICK_PERIOD;
        ++count;

        status.forward(*state);
        if (const auto refusal = state->engine()->take_refusal()) {
            state->send_to_session(
                ServerMessage{StreamRefused{refusal->code, refusal->at, refusal->epoch}});
        }
        if (count % SLOW_TICKS != 0) {
            continue;
        }
        if (state->pairing().renew_if_expired(Pairing::Clock::now())) {
            state->announce_pairing_code();
        }
        bool inputs_changed = false;
        {
            const std::scoped_lock lock(state->midi().mutex());
            inputs_changed = state->midi().list_inputs();
        }
        if (inputs_changed) {
            state->send_to_session(ServerMessage{state->midi_snapshot()});
        }
        agents::sweep(*state, std::chrono::steady_clock::now());
        auto update = state->update_status_message();
        if (update != last_update) {
            if (update) {
                state->send_to_session(ServerMessage{*update});
            }
            last_update = std::move(update);
        }
    }
}

}  // namespace norva::server
