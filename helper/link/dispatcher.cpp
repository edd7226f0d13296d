// The session dispatcher's routing. Handlers that a page session does not take, and texts that do
// not decode, share one answer.

#include "helper/link/dispatcher.hpp"

#include "base/overloaded.hpp"
#include "helper/link/page_storage.hpp"
#include "helper/server/state.hpp"

namespace norva::server {
namespace {

std::vector<ServerMessage> not_taken() {
    return {
        Error{"protocol.invalid", "expected a session message (the engine's streams are binary)"}};
}

std::vector<ServerMessage> list_inputs(ServerState& state) {
    {
        const std::scoped_lock lock(state.midi().mutex());
        state.midi().list_inputs();
    }
    return {state.midi_snapshot()};
}

// Only the link that owns the page session chooses the input: a replaced page changes nothing.
std::vector<ServerMessage> select_input(ServerState& state, std::uint64_t link,
                                        const std::optional<std::string>& id) {
    std::optional<std::string> failure;
    const bool owned = state.session().with_owner(link, [&](const SessionRecord&) {
        const std::scoped_lock lock(state.midi().mutex());
        failure = state.midi().select_input(id);
    });
    if (!owned) {
        return {};
    }
    std::vector<ServerMessage> replies{state.midi_snapshot()};
    if (failure) {
        replies.emplace_back(Error{"midi.connect", std::move(*failure)});
    }
    return replies;
}

void apply_routing(ServerState& state, std::uint64_t link, client::LiveRouting routing) {
    state.session().with_owner(link, [&](const SessionRecord& session) {
        if (session.announced()) {
            state.notes()->apply_routing(session.engine_session, routing.epoch,
                                         std::move(routing.tracks));
        }
    });
}

}  // namespace

std::vector<ServerMessage> dispatch_session_message(ServerState& state, std::uint64_t link,
                                                    Result<ClientMessage, DecodeFailure> decoded) {
    if (!decoded) {
        return not_taken();
    }
    PageStorage& storage = state.storage();
    return std::visit(
        Overloaded{
            [](client::Pair&) { return not_taken(); },
            [](client::ControlFront&) { return not_taken(); },
            [&](client::MidiListInputs&) { return list_inputs(state); },
            [&](client::MidiSelectInput& m) { return select_input(state, link, m.id); },
            [&](client::LiveRouting& m) {
                apply_routing(state, link, std::move(m));
                return std::vector<ServerMessage>{};
            },
            [&](client::AgentResultMessage& m) {
                state.pending_calls().deliver(link, m.id, std::move(m.result));
                return std::vector<ServerMessage>{};
            },
            [&](client::FolderOpen& m) { return storage.folder_open(state, link, std::move(m)); },
            [&](client::FolderChoose& m) {
                return storage.folder_choose(state, link, std::move(m));
            },
            [&](client::FolderClose&) { return storage.folder_close(state, link); },
            [&](client::ExportStart& m) { return storage.export_start(state, link, std::move(m)); },
            [&](client::ExportCancel& m) {
                storage.export_cancel(state, link, m.id);
                return std::vector<ServerMessage>{};
            },
            [&](client::ImportChoose& m) { return storage.import_choose(state, link, m.id); },
            [&](client::ImportStart& m) { return storage.import_start(state, link, std::move(m)); },
            [&](client::ImportCancel& m) {
                storage.import_cancel(state, link, m.id);
                return std::vector<ServerMessage>{};
            },
        },
        *decoded);
}

}  // namespace norva::server
