// What a page answers to an agent's command: the record inside "agent.result", tagged by
// "status". A plain value that moves from the link that received it to the call that waits for it.
#pragma once

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace norva {

namespace agent_result {
// The page ran the command; its output.
struct Applied {
    nlohmann::json output;
};
// The page refused the command and changed nothing; its own account of why.
struct Refused {
    nlohmann::json error;
};
struct Invalid {
    std::string message;
};
struct Unavailable {
    std::string reason;
};
}  // namespace agent_result

using AgentResult = std::variant<agent_result::Applied, agent_result::Refused,
                                 agent_result::Invalid, agent_result::Unavailable>;

}  // namespace norva
