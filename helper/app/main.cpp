// The process entry: the first argument selects the mode.

#include <cstdlib>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "engine/devices/state_memory.hpp"
#include "helper/app/helper_mode.hpp"
#include "helper/app/mcp_token_mode.hpp"
#include "helper/app/options.hpp"
#include "helper/app/update_logger.hpp"
#include "helper/mcp_stdio/bridge_mode.hpp"
#include "platform/large_pages.hpp"
#include "platform/process.hpp"

namespace norva::app {
namespace {

int run_mode(const std::vector<std::string>& arguments) {
    const std::string mode = arguments.empty() ? "" : arguments.front();
    if (mode == "mcp-token") {
        return run_mcp_token();
    }
    if (mode == "mcp") {
        // No console: an agent that starts the bridge talks to it through the handles it gave.
        const auto port = parse_mcp_port(std::span(arguments).subspan(1));
        if (!port) {
            print_error_line(port.error());
            return 2;
        }
        mcp_stdio::run(*port);
        return EXIT_SUCCESS;
    }
    return run_helper(arguments, live_engine_factory());
}

}  // namespace
}  // namespace norva::app

int main(int argc, char** argv) {
    int exit_code = EXIT_FAILURE;
    norva::app::route_installer_log();
    norva::device::state_pool().use(
        {&norva::platform::take_large_page_memory, &norva::platform::give_back_large_page_memory});
    norva::run_guarded(
        [&] { exit_code = norva::app::run_mode(norva::platform::enter_process(argc, argv)); });
    norva::platform::exit_process(exit_code);
}
