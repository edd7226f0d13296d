// What a page answers to an agent's command: the record inside "agent.result".
// A plain value that moves from the link that received it to the call that waits for it.
#pragma once

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace norva {

struct AgentResult {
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

    std::variant<Applied, Refused, Invalid, Unavailable> outcome;
};

}  // namespace norva
