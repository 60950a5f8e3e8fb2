// The game's console: Lua lines typed on the terminal, or sent by one loopback TCP client at a
// time, run in the running game between frames (Repl.h), their results and errors shown where
// they came from. One input thread reads the terminal and the socket and queues the lines; it
// never touches Lua. The main thread runs them (RunPending) and queues the replies to a client.
//
// The TCP console listens on 127.0.0.1 only. A client gets a prompt ("> ", ">> " while input
// continues) after each reply; a second client is told that the console is busy and closed.
// The lines have the inspection helpers scene() and ui() (Inspect.h).
// Lines end with '\n' (a '\r' before it is dropped); a client's line may hold up to 1 MiB.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <lua.hpp>

#include "console/Describe.h"
#include "console/Repl.h"

namespace qor::console {

struct ConsoleOptions {
    bool terminal = false;         // read lines from inputFd, answer on `out`
    int inputFd = 0;               // the terminal's input (standard input); not closed
    std::ostream* out = nullptr;   // the terminal's answers; null: standard output
    std::optional<int> port;       // listen on 127.0.0.1:port (0: any free port); none: no TCP console
    DescribeOptions describe;      // how results are printed
};

class Console {
public:
    // Starts the input thread. Throws std::runtime_error saying what to change when the port
    // cannot be listened on.
    explicit Console(ConsoleOptions options);
    ~Console();  // stops the thread, closes the sockets
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The TCP console's port (the one chosen when 0 was asked); -1: none.
    int port() const noexcept { return port_; }

    // Main thread, between frames: runs in L every line received so far, in order.
    void RunPending(lua_State* L);
    // Waits up to `timeout` for a line to run; true when one waits.
    bool WaitForLine(std::chrono::milliseconds timeout);

    // Told to a client that connects while another one is served.
    static constexpr const char* kBusyText =
        "console: busy, another client is connected; try again when it has left\n";
    // Told to a client whose line runs past 1 MiB before it is closed.
    static constexpr const char* kTooLongText = "console: a line longer than 1 MiB; the connection is closed\n";
    static constexpr const char* kGreeting =
        "qorhost console: Lua lines run in the game between frames; results and errors come back here\n";

private:
    struct Line {
        int session;       // 0: the terminal; else the TCP client's session number
        std::string text;  // without its end of line
    };
    struct Io;  // the input thread's sockets and buffers (Console.cpp)

    void Serve();                                    // the input thread
    void Reply(int session, const std::string& text);  // queues text for a client (main thread)

    ConsoleOptions options_;
    std::ostream& out_;
    int port_ = -1;
    std::unique_ptr<Io> io_;
    std::thread thread_;

    mutable std::mutex mutex_;       // guards what follows
    std::condition_variable lineCame_;
    std::deque<Line> lines_;         // received, not yet run
    std::string outgoing_;           // for the connected client, not yet sent
    int liveSession_ = 0;            // the connected client's session; 0: none
    bool stopping_ = false;

    // Main thread only.
    Repl terminal_;
    Repl client_;
    int clientSession_ = 0;          // the session `client_` serves
    bool prompted_ = false;          // the terminal's first prompt has been shown
};

}  // namespace qor::console
