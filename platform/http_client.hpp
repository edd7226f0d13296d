// One HTTPS or HTTP GET with the server's certificate verified, and no redirect followed: the
// caller decides where a redirect may lead. Runs on the calling thread; any thread may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "platform/path.hpp"

namespace norva::platform {

struct HttpGet {
    std::string url;
    std::chrono::milliseconds timeout{30'000};
    // A larger stated length or body fails as TooLarge before more is read.
    std::uint64_t size_limit = 0;
    // Certificates to trust instead of the system's, in PEM; only the Linux client reads them.
    std::optional<Path> trusted_certificates;
    // Receives the body of a 2xx answer; false stops the transfer as Aborted.
    std::function<bool(ByteView)> on_body;
    // After each piece of a 2xx body, with the length that the server stated, if any.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> length)> on_progress;
};

struct HttpAnswer {
    int status = 0;
    // The Location header of a redirect, as sent.
    std::optional<std::string> location;
};

struct HttpFailure {
    enum class Kind { Url, Transport, TooLarge, Aborted };
    Kind kind = Kind::Transport;
    std::string message;
};

Result<HttpAnswer, HttpFailure> http_get(const HttpGet& request);

}  // namespace norva::platform
