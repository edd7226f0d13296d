#include "platform/network.hpp"

#include <winsock2.h>

#include <mutex>

#include "platform/windows/win32.hpp"

namespace norva::platform {
namespace {

ListenFailure failure_now() {
    const int error = WSAGetLastError();
    return {error == WSAEADDRINUSE, os_error(error).message};
}

}  // namespace

Result<SocketHandle, ListenFailure> listen_on_loopback(std::uint16_t port, int backlog) {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
    const SOCKET handle = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) {
        return fail(failure_now());
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(handle, backlog) != 0) {
        const ListenFailure failure = failure_now();
        closesocket(handle);
        return fail(failure);
    }
    return static_cast<SocketHandle>(handle);
}

std::uint16_t local_port(SocketHandle socket) {
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&address), &length) !=
        0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

Result<void, std::string> set_non_blocking(SocketHandle socket) {
    u_long on = 1;
    if (ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &on) != 0) {
        return fail(os_error(WSAGetLastError()).message);
    }
    return {};
}

void close_socket(SocketHandle socket) {
    closesocket(static_cast<SOCKET>(socket));
}

}  // namespace norva::platform
