// The listening socket that keeps one helper per port, made before any runtime exists so that the
// runtime that serves it can take it over.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace norva::platform {

// A socket as the system numbers it.
using SocketHandle = std::uintptr_t;

struct ListenFailure {
    bool address_in_use = false;
    std::string text;
};

// A TCP socket on 127.0.0.1, bound and listening, that no child process inherits. On Linux it
// reuses the address, so that a restart can bind past the old run's closing connections (two
// listeners never share a port there); on Windows that would hide a taken port.
Result<SocketHandle, ListenFailure> listen_on_loopback(std::uint16_t port, int backlog);

// 0 when it cannot be read.
std::uint16_t local_port(SocketHandle socket);

// For a runtime that waits on the socket instead of blocking in it. The error's text on failure.
Result<void, std::string> set_non_blocking(SocketHandle socket);

void close_socket(SocketHandle socket);

}  // namespace norva::platform
