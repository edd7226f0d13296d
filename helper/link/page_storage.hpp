// The page's folder, export and import requests, as the session dispatcher hands them on. The
// storage service fills it; without that service the helper has no folder to offer, and every
// request is answered as such.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "helper/link/client_message.hpp"
#include "helper/link/server_message.hpp"

namespace norva {

namespace server {
class ServerState;
}

// Each call returns the replies for the asking link, in order. A link that no longer owns the
// page session gets none. A request job's later reports go through `send_to_session`.
class PageStorage {
public:
    virtual ~PageStorage() = default;

    virtual std::vector<ServerMessage> folder_open(server::ServerState& state, std::uint64_t link,
                                                   client::FolderOpen request) = 0;
    virtual std::vector<ServerMessage> folder_choose(server::ServerState& state, std::uint64_t link,
                                                     client::FolderChoose request) = 0;
    virtual std::vector<ServerMessage> folder_close(server::ServerState& state,
                                                    std::uint64_t link) = 0;
    virtual std::vector<ServerMessage> export_start(server::ServerState& state, std::uint64_t link,
                                                    client::ExportStart request) = 0;
    virtual void export_cancel(server::ServerState& state, std::uint64_t link,
                               std::uint32_t id) = 0;
    virtual std::vector<ServerMessage> import_choose(server::ServerState& state, std::uint64_t link,
                                                     std::uint32_t id) = 0;
    virtual std::vector<ServerMessage> import_start(server::ServerState& state, std::uint64_t link,
                                                    client::ImportStart request) = 0;
    virtual void import_cancel(server::ServerState& state, std::uint64_t link,
                               std::uint32_t id) = 0;

    // The link stopped owning the page session: close its folder, cancel its jobs.
    virtual void release_link(server::ServerState& state, std::uint64_t link) = 0;
};

// A helper without project folders: the checks of form run, then every request finds no folder.
std::shared_ptr<PageStorage> no_page_storage();

// The form of a folder request: a project id, a 32-digit lower-case hex nonce, a short name.
bool is_hex_nonce(std::string_view text);
bool folder_message_valid(std::string_view project, std::string_view nonce, std::string_view name);
// The answer to a folder request of another form.
server::Error folder_message_error();

}  // namespace norva
