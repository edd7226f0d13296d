// One plain HTTP exchange with the helper's endpoint on the loopback address: no proxy, no
// redirect, one overall time-out. Blocks the calling thread; any number of threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace norva::mcp_stdio {

inline constexpr std::chrono::seconds EXCHANGE_TIME_LIMIT{120};
// The most of a successful answer's body that is read.
inline constexpr std::uint64_t ANSWER_LIMIT = 64 * 1024 * 1024;
// The most of a refused answer's body that is kept for its text.
inline constexpr std::size_t REASON_LIMIT = 512;

enum class ExchangeFault {
    Refused,   // nothing listens on the port
    Cut,       // reset, aborted, broken pipe or an early end of data
    TimedOut,  // the overall time-out
    Other,
};

struct ExchangeFailure {
    ExchangeFault fault;
    std::string description;
};

struct HttpQuery {
    std::string method;  // "POST" or "DELETE"
    std::uint16_t port;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpAnswer {
    unsigned status = 0;
    std::optional<std::string> session_id;
    std::optional<std::string> content_type;
    // A 2xx answer's whole body, or the start of any other answer's.
    std::string body;
    // Why the body could not be read to its end, when it could not.
    std::optional<ExchangeFailure> body_failure;
};

// A failure only when no answer came; a failed body is told inside the answer.
Result<HttpAnswer, ExchangeFailure> exchange(
    const HttpQuery& query, std::chrono::milliseconds time_limit = EXCHANGE_TIME_LIMIT);

}  // namespace norva::mcp_stdio
