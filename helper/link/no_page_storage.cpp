// The answers of a helper that has no project folders to offer.

#include <algorithm>

#include "base/utf8.hpp"
#include "helper/link/export_request.hpp"
#include "helper/link/page_storage.hpp"
#include "helper/server/state.hpp"
#include "project/id.hpp"

namespace norva {
namespace {

using server::ServerState;

class NoPageStorage final : public PageStorage {
public:
    std::vector<ServerMessage> folder_open(ServerState& state, std::uint64_t link,
                                           client::FolderOpen request) override {
        if (!folder_message_valid(request.project, request.nonce, request.name)) {
            return {folder_message_error()};
        }
        if (!state.session().owned_by(link)) {
            return {};
        }
        return {server::FolderState{request.project, folder_status::Unknown{}}};
    }

    std::vector<ServerMessage> folder_choose(ServerState& state, std::uint64_t link,
                                             client::FolderChoose request) override {
        if (!folder_message_valid(request.project, request.nonce, request.name)) {
            return {folder_message_error()};
        }
        if (!state.session().owned_by(link)) {
            return {};
        }
        return {server::FolderState{request.project, folder_status::Choosing{}},
                server::FolderState{request.project,
                                    folder_status::Refused{FolderRefusal::Unavailable}}};
    }

    std::vector<ServerMessage> folder_close(ServerState& state, std::uint64_t link) override {
        if (!state.session().owned_by(link)) {
            return {};
        }
        return {server::FolderState{std::nullopt, folder_status::Closed{}}};
    }

    std::vector<ServerMessage> export_start(ServerState& state, std::uint64_t link,
                                            client::ExportStart request) override {
        if (!Id::parse(request.project)) {
            return {
                server::ExportFailed{request.id, "export.invalid", "the project id is not a ULID"}};
        }
        if (!state.session().owned_by(link)) {
            return {};
        }
        return {server::ExportFailed{request.id, "export.no_folder",
                                     "the helper has no folder open for this project"}};
    }

    void export_cancel(ServerState&, std::uint64_t, std::uint32_t) override {}

    std::vector<ServerMessage> import_choose(ServerState& state, std::uint64_t link,
                                             std::uint32_t id) override {
        if (!state.session().owned_by(link)) {
            return {};
        }
        return {server::ImportFailed{id, "import.no_folder",
                                     "the helper has no folder open for this session"}};
    }

    std::vector<ServerMessage> import_start(ServerState& state, std::uint64_t link,
                                            client::ImportStart request) override {
        if (!Id::parse(request.project)) {
            return {
                server::ImportFailed{request.id, "import.invalid", "the project id is not a ULID"}};
        }
        if (!state.session().owned_by(link)) {
            return {};
        }
        return {server::ImportFailed{request.id, "import.no_folder",
                                     "the helper has no folder open for this project"}};
    }

    void import_cancel(ServerState&, std::uint64_t, std::uint32_t) override {}

    void release_link(ServerState&, std::uint64_t) override {}
};

}  // namespace

std::shared_ptr<PageStorage> no_page_storage() {
    return std::make_shared<NoPageStorage>();
}

bool is_hex_nonce(std::string_view text) {
    return text.size() == 32 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool folder_message_valid(std::string_view project, std::string_view nonce, std::string_view name) {
    if (!Id::parse(project) || !is_hex_nonce(nonce) || name.size() > 255) {
        return false;
    }
    for (std::string_view rest = name; !rest.empty();) {
        const auto point = first_code_point(rest);
        if (!point) {
            return false;
        }
        if (point->value < 0x20 || (point->value >= 0x7F && point->value <= 0x9F)) {
            return false;
        }
        rest.remove_prefix(point->length);
    }
    return true;
}

server::Error folder_message_error() {
    return {"protocol.invalid",
            "a folder message needs a project id, a 32-digit hex nonce and a short name"};
}

}  // namespace norva
