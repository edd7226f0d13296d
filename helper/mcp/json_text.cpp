#include "helper/mcp/json_text.hpp"

#include "base/text.hpp"

namespace norva::mcp {
namespace {

// The deepest nesting of lists and objects, strings skipped.
std::size_t nesting_depth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

Result<nlohmann::json, std::string> parse_message(std::string_view text) {
    if (nesting_depth(text) > JSON_NESTING_LIMIT) {
        return fail(concat("the value is nested deeper than ", JSON_NESTING_LIMIT, " levels"));
    }
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ...", or a number
        // too large for a double: "[json.exception.out_of_range.406] number overflow ...".
        std::string_view what = error.what();
        if (const auto start = what.find("] "); start != std::string_view::npos) {
            what.remove_prefix(start + 2);
        }
        if (what.starts_with("parse error ")) {
            what.remove_prefix(12);
        }
        return fail(std::string(what));
    }
}

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) {
        return nullptr;
    }
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* found = member(value, key);
    return found && found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
}

std::string to_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace norva::mcp
