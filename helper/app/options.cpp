#include "helper/app/options.hpp"

#include <algorithm>

#include "base/product.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace norva::app {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    return parse_decimal<std::uint16_t>(text);
}

// `value` is null when the option was the last argument.
Result<void, std::string> apply_option(HelperOptions& options, const std::string& name,
                                       const std::string* value) {
    if (name == "--port") {
        const auto port = value != nullptr ? parse_port(*value) : std::nullopt;
        if (!port) {
            return fail("--port needs a number");
        }
        if (*port == 0) {
            return fail("--port needs a number above 0");
        }
        options.port = *port;
    } else if (name == "--app-url") {
        if (value == nullptr) {
            return fail("--app-url needs a URL");
        }
        options.app_url = *value;
    } else if (name == "--allow-origin") {
        if (value == nullptr) {
            return fail("--allow-origin needs an origin");
        }
        options.allowed_origins.push_back(*value);
    } else {
        return fail(concat("unknown argument ", name));
    }
    return {};
}

}  // namespace

std::vector<std::string> default_origins() {
    return {concat("https://www.", WEB_HOST), concat("https://", WEB_HOST),
            "http://localhost:5173",          "http://127.0.0.1:5173",
            "http://localhost:4173",          "http://127.0.0.1:4173"};
}

Result<HelperOptions, std::string> parse_options(std::span<const std::string> arguments) {
    for (const std::string& argument : arguments) {
        if (!is_valid_utf8(argument)) {
            return fail(concat("argument ", to_valid_utf8(argument), " is not valid Unicode"));
        }
    }

    HelperOptions options;
    options.app_url = default_origins().front() + "/app";
    for (std::size_t index = 0; index < arguments.size(); index += 2) {
        const std::string* value = index + 1 < arguments.size() ? &arguments[index + 1] : nullptr;
        NORVA_TRY(apply_option(options, arguments[index], value));
    }
    if (options.allowed_origins.empty()) {
        options.allowed_origins = default_origins();
    }
    return options;
}

Result<std::uint16_t, std::string> parse_mcp_port(std::span<const std::string> arguments) {
    if (arguments.empty()) {
        return DEFAULT_PORT;
    }
    const auto port =
        arguments.size() == 2 && arguments[0] == "--port" ? parse_port(arguments[1]) : std::nullopt;
    if (!port) {
        return fail(std::string(MCP_USAGE));
    }
    return *port;
}

std::vector<std::string> probe_origins(const HelperOptions& options) {
    std::vector<std::string> origins = options.allowed_origins;
    for (std::string& origin : default_origins()) {
        if (std::ranges::find(origins, origin) == origins.end()) {
            origins.push_back(std::move(origin));
        }
    }
    return origins;
}

std::string_view page_origin(std::string_view app_url) {
    constexpr std::string_view SEPARATOR = "://";
    const std::size_t separator = app_url.find(SEPARATOR);
    const std::size_t host_start = separator == app_url.npos ? 0 : separator + SEPARATOR.size();
    return app_url.substr(0, app_url.find_first_of("#/?", host_start));
}

bool page_is_allowed(const HelperOptions& options) {
    return std::ranges::any_of(options.allowed_origins, [&](const std::string& origin) {
        return equal_ignoring_ascii_case(origin, page_origin(options.app_url));
    });
}

}  // namespace norva::app
