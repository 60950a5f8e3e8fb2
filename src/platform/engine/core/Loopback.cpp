/*
 * Opens a TCP socket that listens on the loopback address and turns a failure to create, bind or
 * listen into an exception that names the caller. The pipe class is a wake-up signal for a polling
 * thread: one side writes a byte, which makes the read end readable. The polling side then drains
 * it, or the next poll would return at once.
 */
#include "platform/engine/core/Loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace qor::engine {

int ListenLoopback(int port, int& bound, std::string_view who, std::string_view option) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error(fmt::format("{} cannot make a socket: {}", who, std::strerror(errno)));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a port left in TIME_WAIT is free again
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        // Saved first because close may overwrite errno, and the advice below is chosen by it.
        const int error = errno;
        ::close(fd);
        const std::string where = fmt::format("127.0.0.1:{}", port);
        if (error == EADDRINUSE)
            throw std::runtime_error(fmt::format("{} cannot listen on {}: another program listens there; choose another "
                                                 "{} (0 picks a free one)",
                                                 who, where, option));
        if (error == EACCES)
            throw std::runtime_error(fmt::format("{} cannot listen on {}: ports below 1024 need privileges; choose "
                                                 "another {}",
                                                 who, where, option));
        throw std::runtime_error(
            fmt::format("{} cannot listen on {}: {}; choose another {}", who, where, std::strerror(error), option));
    }
    // With port 0 the kernel picks the port during bind, so the number is read back from the
    // socket, in network byte order.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound = ntohs(addr.sin_port);
    return fd;
}

WakePipe::WakePipe(std::string_view who) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(fmt::format("{} cannot make a pipe: {}", who, std::strerror(errno)));
    read_ = ends[0];
    write_ = ends[1];
}

WakePipe::~WakePipe() {
    ::close(read_);
    ::close(write_);
}

void WakePipe::Wake() const noexcept {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(write_, &byte, 1);
}

void WakePipe::Drain() const noexcept {
    char chunk[256];
    // The read end is non-blocking, so an empty pipe ends the loop with -1 instead of stalling the
    // thread; 300 waiting bytes take reads of 256 and 44, then the failing one.
    while (::read(read_, chunk, sizeof chunk) > 0) {
    }
}

}  // namespace qor::engine
