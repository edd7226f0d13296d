#include "helper/app/mcp_token_mode.hpp"

#include <cstdlib>

#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/app/data_folder.hpp"
#include "helper/app/options.hpp"
#include "helper/app/security.hpp"
#include "platform/process.hpp"

namespace norva::app {
namespace {

std::string set_up_text(const std::string& token, const platform::Path& token_file) {
    const auto executable = platform::executable_path();
    const std::string program = executable ? platform::path_to_utf8(*executable) : "norva-helper";

    std::string text = concat("MCP token: ", token, "\n");
    text += concat("(kept in ", platform::path_to_utf8(token_file), ")\n\n");
    text += "Connect Claude Code over stdio (the helper must be running):\n";
    text += concat("  claude mcp add norva -- ", platform::quote_for_shell(program), " mcp\n");
    text += "or over HTTP:\n";
    text += concat("  claude mcp add --transport http norva http://127.0.0.1:", DEFAULT_PORT,
                   "/mcp --header \"Authorization: Bearer ", token, "\"\n");
    return text;
}

}  // namespace

int run_mcp_token() {
    platform::attach_parent_console();

    const platform::Path folder = data_folder();
    const auto token = security::load_or_create_token(folder, MCP_TOKEN_FILE);
    if (!token) {
        print_error_line(concat("cannot store the MCP token in ", platform::path_to_utf8(folder),
                                ": ", to_string(token.error())));
        return EXIT_FAILURE;
    }

    const bool printed =
        platform::write_standard_output(set_up_text(*token, folder / MCP_TOKEN_FILE));
    return printed ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace norva::app
