// The console's input thread: lines from a terminal (a pipe here) and from one loopback TCP
// client at a time, run by the main thread, the answers back where the lines came from. Threaded:
// also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "console/Console.h"
#include "console/ConsoleFixture.h"
#include "support/Ports.h"

namespace qor::console::test {
namespace {

using namespace std::chrono_literals;
// Each test feeds a Console from outside, through a pipe, a pseudo-terminal or a loopback socket,
// and then plays the main thread by calling RunPending, which runs the lines in the fixture's Lua
// state. The answer is compared as the exact text a user would see. With a socket, the thread that
// waits for an answer also has to produce it, so ReadUntil calls RunPending between reads through
// its pump. The Lua state outlives a client, so globals set by one are there for the next.
constexpr auto kPatience = 20s;  // bound of every wait; a healthy run takes milliseconds

// A TCP client of the console.
class Client {
public:
    // Throws when it cannot connect, because gtest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot connect to the console");
    }
    ~Client() { Close(); }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        // Marks the socket as closed, so the destructor after an explicit Close does not close a
        // descriptor number that may by then belong to something else.
        fd_ = -1;
    }
    void Send(const std::string& text) const {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the whole test program. The short lines sent here are expected to go
        // out in one call.
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    // Sends as much of `text` as the console takes before it closes the connection.
    void SendAll(const std::string& text) const {
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
            // The console may close in the middle of the text, so a failed send is a normal end
            // here and not a test failure.
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }
    // Reads until what came ends with `end` (or the connection ends), running `pump` between
    // reads; gives everything read since the last call.
    template <class Pump>
    std::string ReadUntil(const std::string& end, Pump&& pump) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            // Only the very end of the text is compared, so an answer arriving in pieces is
            // collected until it is whole. The continuation prompt ">> " also ends with "> " and
            // satisfies a wait for that.
            if (got.size() >= end.size() && got.compare(got.size() - end.size(), end.size(), end) == 0) return got;
            pump();
            pollfd p{fd_, POLLIN, 0};
            // Waits at most 10 ms for data, so the pump runs again soon even when the console is
            // silent.
            if (::poll(&p, 1, 10) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // An orderly close (0) and an error both count as the end of the connection. What was
            // read is returned without a failure, and the caller asks closed() if it matters.
            if (n <= 0) {
                closed_ = true;
                return got;
            }
            got.append(chunk, static_cast<std::size_t>(n));
        }
        ADD_FAILURE() << "no \"" << end << "\" within the wait; got: " << got;
        return got;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;  // the console ended the connection
};

using ConsoleIo = ConsoleTest;

TEST_F(ConsoleIo, TerminalLinesRunInOrderAndTheLastNeedsNoEndOfLine) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::ostringstream out;
    ConsoleOptions options;
    options.terminal = true;
    options.inputFd = fds[0];
    options.out = &out;
    {
        // The inner block destroys the console before its input descriptor is closed and before
        // the output is read for the comparison.
        Console console(std::move(options));
        EXPECT_EQ(console.port(), -1);
        // The function spans three lines and must be gathered before it runs. Then add(22) gives
        // 20 + 22 = 42, the error is reported without stopping the lines after it, and add(1)
        // gives 21 although only the closing of the pipe ends its line.
        const std::string input = "n = 20\r\nfunction add(a)\n  return n + a\nend\nadd(22)\nerror('no')\nadd(1)";
        ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(fds[1]);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (out.str().find("21\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            console.WaitForLine(50ms);
            console.RunPending(L);
        }
    }
    ::close(fds[0]);
    // The assignment and the function definition print nothing, and a pipe gets no prompts.
    EXPECT_EQ(out.str(), "42\nconsole:1: no\nstack traceback:\n\t[C]: in function 'error'\n\tconsole:1: in main chunk\n21\n");
}

TEST_F(ConsoleIo, ATerminalGetsPrompts) {
    // The test types on the master side and the console reads the other side as a real terminal,
    // which is what makes it show prompts. O_NOCTTY keeps it from becoming the test's controlling
    // terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    std::ostringstream out;
    ConsoleOptions options;
    options.terminal = true;
    options.inputFd = terminal;
    options.out = &out;
    {
        Console console(std::move(options));
        console.RunPending(L);  // the game is up: the first prompt
        const std::string input = "if true then\nreturn 'yes' end\n";
        ASSERT_EQ(::write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (out.str().find("yes") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            console.WaitForLine(50ms);
            console.RunPending(L);
        }
    }
    ::close(terminal);
    ::close(master);
    // The first prompt, the continuation prompt after the unfinished "if" line, the quoted string,
    // and a fresh prompt.
    EXPECT_EQ(out.str(), "> >> \"yes\"\n> ");
}

TEST_F(ConsoleIo, ATcpClientGetsItsAnswersAndPromptsAndASecondOneIsToldItIsBusy) {
    ConsoleOptions options;
    // Port 0 lets the system pick a free port, which port() then reports.
    options.port = 0;
    Console console(std::move(options));
    ASSERT_GT(console.port(), 0);
    EXPECT_TRUE(log_.contains("console: listening on 127.0.0.1:" + std::to_string(console.port())));
    const auto pump = [&] { console.RunPending(L); };

    Client first(console.port());
    EXPECT_EQ(first.ReadUntil("> ", pump), std::string(Console::kGreeting) + "> ");
    first.Send("return 1 + 1\n");
    EXPECT_EQ(first.ReadUntil("> ", pump), "2\n> ");
    first.Send("t = {name = 'Hero', hp = 10}\r\nt\n");  // two lines in one packet, one with "\r\n"
    // The assignment answers with a prompt alone, so waiting for "> " could stop before the table
    // arrives; the wait is for the closing brace and the prompt after it. The keys come out
    // sorted, hp before name.
    EXPECT_EQ(first.ReadUntil("}\n> ", pump), "> {hp = 10, name = \"Hero\"}\n> ");
    first.Send("for i = 1, 2 do\n");
    EXPECT_EQ(first.ReadUntil(">> ", pump), ">> ");
    first.Send("print('i', i) end\n");
    EXPECT_EQ(first.ReadUntil("> ", pump), "i\t1\ni\t2\n> ");
    first.Send("nosuch()\n");
    EXPECT_NE(first.ReadUntil("> ", pump).find("attempt to call a nil value (global 'nosuch')"), std::string::npos);

    {
        Client second(console.port());
        EXPECT_EQ(second.ReadUntil("\n", pump), Console::kBusyText);
        // Text that never comes, so this reads until the connection ends. The empty pump shows
        // that turning a client away does not need the main thread.
        second.ReadUntil("(never)", [] {});
        EXPECT_TRUE(second.closed());
    }
    first.Send("t.hp\n");  // the first one is still served
    EXPECT_EQ(first.ReadUntil("> ", pump), "10\n> ");

    // Left with incomplete input, the first goes; the next client starts afresh.
    first.Send("function unfinished(\n");
    EXPECT_EQ(first.ReadUntil(">> ", pump), ">> ");
    first.Close();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the console never took a new client";
        Client next(console.port());
        const std::string hello = next.ReadUntil("> ", pump);
        // The input thread notices the closed connection in its own time, so an early newcomer can
        // still be told the console is busy; it then tries again until the deadline.
        if (next.closed() && hello == Console::kBusyText) continue;  // the first one's going is not yet seen
        EXPECT_EQ(hello, std::string(Console::kGreeting) + "> ");
        next.Send("t.name\n");
        // The table was made by the first client: its unfinished input is dropped, but the Lua
        // globals stay.
        EXPECT_EQ(next.ReadUntil("> ", pump), "\"Hero\"\n> ");
        break;
    }
}

TEST_F(ConsoleIo, AClientWhoseLineNeverEndsIsClosedAndTheNextOneServed) {
    ConsoleOptions options;
    options.port = 0;
    Console console(std::move(options));
    const auto pump = [&] { console.RunPending(L); };
    {
        Client endless(console.port());
        endless.ReadUntil("> ", pump);
        // 1,048,577 bytes, one more than 1 MiB. SendAll is used because the console may hang up
        // before it has taken them all.
        endless.SendAll(std::string((std::size_t{1} << 20) + 1, 'x'));  // no end of line
        endless.ReadUntil("(never)", pump);
        EXPECT_TRUE(endless.closed());
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the console never took a new client";
        Client next(console.port());
        const std::string hello = next.ReadUntil("> ", pump);
        if (next.closed() && hello == Console::kBusyText) continue;
        next.Send("'served'\n");
        EXPECT_EQ(next.ReadUntil("> ", pump), "\"served\"\n> ");
        break;
    }
}

TEST_F(ConsoleIo, APortInUseIsRefusedWithWhatToDo) {
    // Holds the port until the test ends, so the console is sure to find it taken.
    const qor::test::LoopbackListener other;
    ASSERT_NE(other.port, 0);
    const int port = other.port;
    ConsoleOptions options;
    options.port = port;
    try {
        // The constructor itself must throw, so a wrong port is reported at start-up and not at
        // the first connection.
        Console console(std::move(options));
        ADD_FAILURE() << "a console listens on a port in use";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "the console cannot listen on 127.0.0.1:" + std::to_string(port) +
                                             ": another program listens there; choose another --console-port "
                                             "(0 picks a free one)");
    }
}

}  // namespace
}  // namespace qor::console::test
