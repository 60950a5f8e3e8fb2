// Local servers' plumbing shared by the console and the debugger: a socket listening on
// 127.0.0.1 only, and the pipe that wakes an input thread blocked in poll.
#pragma once

#include <string_view>

namespace qor::engine {

// A non-blocking socket listening on 127.0.0.1:port (0..65535; 0: any free port); `bound` gets
// the port.
// Throws std::runtime_error naming `who` ("the console") and the option that picks the port
// ("--console-port"), saying what to choose instead when the port is taken or privileged.
int ListenLoopback(int port, int& bound, std::string_view who, std::string_view option);

// A pipe whose read end an input thread polls; Wake() makes it return. Both ends close with it.
class WakePipe {
public:
    explicit WakePipe(std::string_view who);  // throws std::runtime_error naming `who`
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;
    int readFd() const noexcept { return read_; }
    void Wake() const noexcept;  // a full pipe wakes the poll anyway
    void Drain() const noexcept;  // reads what Wake wrote

private:
    int read_ = -1, write_ = -1;
};

}  // namespace qor::engine
