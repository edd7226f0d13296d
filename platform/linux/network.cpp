#include "platform/network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norva::platform {

Result<SocketHandle, ListenFailure> listen_on_loopback(std::uint16_t port, int backlog) {
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        return fail(ListenFailure{false, std::strerror(errno)});
    }
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(handle, backlog) != 0) {
        const int error = errno;
        ::close(handle);
        return fail(ListenFailure{error == EADDRINUSE, std::strerror(error)});
    }
    return static_cast<SocketHandle>(handle);
}

std::uint16_t local_port(SocketHandle socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&address), &length) !=
        0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

Result<void, std::string> set_non_blocking(SocketHandle socket) {
    const int handle = static_cast<int>(socket);
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail(std::string(std::strerror(errno)));
    }
    return {};
}

void close_socket(SocketHandle socket) {
    ::close(static_cast<int>(socket));
}

}  // namespace norva::platform
