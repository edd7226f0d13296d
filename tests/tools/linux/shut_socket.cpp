// For the end-to-end tests: shuts down one socket of another process, as a peer that went away
// would, without stopping that process: `shut_socket <pid> <fd>`. The socket is reached through a
// copy of the process's descriptor, which needs the rights to trace it.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: shut_socket <pid> <fd>\n");
        return 2;
    }
    const long pid = std::strtol(argv[1], nullptr, 10);
    const long fd = std::strtol(argv[2], nullptr, 10);
    const long process = syscall(SYS_pidfd_open, pid, 0);
    if (process < 0) {
        std::fprintf(stderr, "pidfd_open: %s\n", std::strerror(errno));
        return 1;
    }
    const long copy = syscall(SYS_pidfd_getfd, process, fd, 0);
    if (copy < 0) {
        std::fprintf(stderr, "pidfd_getfd: %s\n", std::strerror(errno));
        return 1;
    }
    if (::shutdown(static_cast<int>(copy), SHUT_RDWR) != 0) {
        std::fprintf(stderr, "shutdown: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
