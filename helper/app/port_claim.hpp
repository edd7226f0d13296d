// Keeping one helper per port: bind the loopback port, or find out whether a helper holds it.
// Main thread, before the log file is open.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/tcp.hpp>

#include "base/result.hpp"

namespace norva {

// A bound and listening socket on 127.0.0.1, not yet served. Closes it when dropped.
class ClaimedListener {
public:
    using Handle = boost::asio::ip::tcp::acceptor::native_handle_type;

    explicit ClaimedListener(Handle handle) : handle_(handle) {}
    ClaimedListener(ClaimedListener&& other) noexcept
        : handle_(std::exchange(other.handle_, std::nullopt)) {}
    ClaimedListener& operator=(ClaimedListener&& other) noexcept;
    ~ClaimedListener() { close(); }

    // For the server's runtime, which closes it from then on.
    [[nodiscard]] std::optional<Handle> release() { return std::exchange(handle_, std::nullopt); }
    [[nodiscard]] std::uint16_t port() const;
    // The error's text on failure, or when nothing is held.
    [[nodiscard]] Result<void, std::string> set_non_blocking() const;
    void close();

private:
    std::optional<Handle> handle_;
};

namespace instance {

struct ProbeTimings {
    std::chrono::milliseconds limit{8000};
    std::chrono::milliseconds attempt{2000};
    std::chrono::milliseconds pause{250};  // Between passes over the origins.
};

struct HelperAnswered {};

// The listener, a running helper, or the text of the failure.
using PortClaim = std::variant<ClaimedListener, HelperAnswered, std::string>;

PortClaim claim_port(std::uint16_t port, std::span<const std::string> origins,
                     const ProbeTimings& timings = {});

// True as soon as one attempt hears a helper; false when the limit passes first.
bool probe_helper(std::uint16_t port, std::span<const std::string> origins,
                  const ProbeTimings& timings);

// Whether a probe link's first message is a helper's "probe" message.
bool is_helper_reply(std::string_view text);

// How a refusal's x-norva-helper field is judged: yes, no, or nothing to judge.
std::optional<bool> judge_refusal_field(std::optional<std::string_view> value);

}  // namespace instance
}  // namespace norva
