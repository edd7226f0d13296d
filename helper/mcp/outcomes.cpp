#include "helper/mcp/outcomes.hpp"

#include "base/overloaded.hpp"
#include "base/utf8.hpp"

namespace norva::mcp {
namespace {

constexpr std::size_t NAME_LIMIT = 64;

bool kept_in_name(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '.' || c == '_';
}

nlohmann::json text_result(std::string text, bool is_error) {
    return {
        {"content", nlohmann::json::array({{{"type", "text"}, {"text", std::move(text)}}})},
        {"isError", is_error},
    };
}

nlohmann::json failure_result(CallFailure failure) {
    switch (failure) {
        case CallFailure::Absent:
            return tool_error("page.absent",
                              "no Norva page is paired with the helper: open Norva in the browser "
                              "(and pair it with the helper once)");
        case CallFailure::Gone:
            return tool_error("page.gone",
                              "the Norva page closed or was replaced before it answered");
        case CallFailure::Timeout:
            return tool_error("page.timeout", "the Norva page did not answer in time");
    }
    return tool_error("page.gone", "the Norva page closed or was replaced before it answered");
}

nlohmann::json page_result(AgentResult result) {
    return std::visit(
        Overloaded{
            [](agent_result::Applied& applied) {
                if (!applied.output.is_object()) {
                    return text_result("done", false);
                }
                applied.output.erase("type");
                nlohmann::json applied_result = text_result(applied.output.dump(), false);
                applied_result["structuredContent"] = std::move(applied.output);
                return applied_result;
            },
            [](agent_result::Refused& refused) {
                return tool_error("command.refused", "the command was refused: nothing changed",
                                  std::move(refused.error));
            },
            [](agent_result::Invalid& invalid) {
                return tool_error("command.invalid", invalid.message);
            },
            [](agent_result::Unavailable& unavailable) {
                return tool_error("page.unavailable", unavailable.reason);
            },
        },
        result);
}

}  // namespace

std::string agent_name(const std::optional<std::string>& client_name) {
    std::string kept;
    if (client_name) {
        std::string_view rest = *client_name;
        std::size_t count = 0;
        while (!rest.empty() && count < NAME_LIMIT) {
            const auto point = first_code_point(rest);
            const std::size_t length = point ? point->length : 1;
            if (point && kept_in_name(point->value)) {
                kept += static_cast<char>(point->value);
                ++count;
            }
            rest.remove_prefix(length);
        }
    }
    const std::string_view trimmed = trim(kept);
    return trimmed.empty() ? "mcp" : std::string(trimmed);
}

nlohmann::json tool_result(CallOutcome outcome) {
    return std::visit(Overloaded{[](AgentResult& result) { return page_result(std::move(result)); },
                                 [](CallFailure failure) { return failure_result(failure); }},
                      outcome);
}

nlohmann::json tool_error(std::string_view code, std::string_view message,
                          const std::optional<nlohmann::json>& error) {
    nlohmann::json object = {{"code", code}, {"message", message}};
    if (error) {
        object["error"] = *error;
    }
    return text_result(object.dump(), true);
}

}  // namespace norva::mcp
