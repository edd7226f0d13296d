#include "helper/mcp/server_identity.hpp"

#include "base/product.hpp"

namespace norva::mcp {
namespace {

// How the tools behave, for the agent's model: one paragraph.
constexpr std::string_view INSTRUCTIONS =
    "Norva's commands, one tool per command. Each call runs in the Norva page open in the "
    "browser and paired with this helper (whichever of the browser or the helper plays the "
    "sound), exactly as if the user did it: it is recorded in the page's history and can be "
    "undone there. Your consecutive edits are one entry of that history, your turn, which one "
    "undo undoes whole; the turn ends when the user or another agent edits, after an undo or "
    "a redo, and after 30 s without an edit of yours. A group opened with "
    "`history_begin_group` blocks undo for everyone until you end it with `history_end_group` "
    "(or take its edits back with `history_abort_group`); the page closes it when you leave "
    "(your MCP session ends, or 5 minutes pass without a request of yours) and when the page "
    "loses its link to this helper. These tools wait for the user to allow them in the page, "
    "for up to 45 s, then answer once the page did the action: every destructive tool "
    "(annotation `destructiveHint`: it cannot be undone); the tools that replace the open "
    "project, delete a project kept in the browser or settle a conflict with the project's "
    "folder (`project_open_recent`, `project_open_browser_project`, `project_reopen_last`, "
    "`project_open_url`, `project_delete_browser_project`, `project_keep_mine`, "
    "`project_load_folder_version`); and `clip_import_audio_url` (a file the page downloads "
    "from a link). A slow one, such as a large download, can still end in `page.timeout` "
    "although it ran: check with `project_list_stored`, with `track_get` for an audio file "
    "from a link, or in the project before calling again. When the user refuses, or does not "
    "answer in time, the call answers `command.refused` with the error code "
    "`confirmation.declined` or `confirmation.timeout`, and nothing changed. A file on this "
    "computer is imported with `clip_import_audio_file` once it is in the project's folder "
    "(its path relative to that folder), in Zeziv mode with the folder shown to this helper; "
    "the helper reads it there and nowhere else. Without a paired page open every tool "
    "answers the error `page.absent`: so ask the user to open Norva in the browser.";

}  // namespace

nlohmann::json ServerIdentity::implementation() const {
    return {{"name", name}, {"version", version}};
}

nlohmann::json ServerIdentity::capabilities() {
    return {{"tools", nlohmann::json::object()}};
}

ServerIdentity server_info() {
    return {.protocol_version = std::string(LATEST_PROTOCOL_VERSION),
            .name = "norva",
            .version = std::string(PRODUCT_VERSION),
            .instructions = std::string(INSTRUCTIONS)};
}

}  // namespace norva::mcp
