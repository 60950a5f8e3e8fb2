/*
 * Polls the terminal and one loopback client on an input thread and lets the main thread run the
 * lines they send. Lines go from Serve through lines_ to RunPending, which feeds them to one Repl
 * for the terminal or another for the client. Terminal answers are written straight to out_;
 * client answers pass through Reply and outgoing_ back to Serve, which sends them once the socket
 * is writable. mutex_ guards what both threads share, and session numbers keep a late answer from
 * reaching the next client.
 */
#include "console/Console.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "console/Inspect.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/core/Loopback.h"

namespace qor::console {

namespace {

constexpr nfds_t kAbsent = ~nfds_t{0};  // the poll slot of a descriptor not polled
constexpr const char* kPrompt = "> ";
constexpr const char* kMorePrompt = ">> ";
constexpr std::size_t kMaxLine = std::size_t{1} << 20;  // bytes of a client's line; longer: the client is closed

// Resetting to -1 makes a second call do nothing, so Serve can close a descriptor early and ~Io
// can still go over it.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}


// Moves the complete lines of `buffer` (without "\n" or "\r\n") to `lines`.
void TakeLines(std::string& buffer, int session, std::vector<std::string>& lines, std::vector<int>& sessions) {
    // `lines` and `sessions` grow together, so equal indices belong together. A buffer of
    // "a\r\nb\nc" yields "a" and "b" and keeps "c" for the next read.
    std::size_t start = 0;
    for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::size_t end = nl;
        // The `end > start` test keeps an empty line at the front of the buffer from reading the
        // byte before it.
        if (end > start && buffer[end - 1] == '\r') --end;
        lines.push_back(buffer.substr(start, end - start));
        sessions.push_back(session);
    }
    buffer.erase(0, start);
}

}  // namespace

// Set up by the constructor before the thread starts and used by Serve alone from then on, except
// for Wake, which the main thread calls.
struct Console::Io {
    engine::WakePipe wake{"the console"};  // a byte written wakes the input thread
    int terminal = -1;                  // the terminal's input; -1: none, or at its end
    std::string terminalIn;             // read, not yet a whole line
    int listener = -1;                  // -1: no TCP console
    int client = -1;                    // the connected client; -1: none
    int session = 0;                    // the client's session number (counts up from 1)
    std::string clientIn;               // read, not yet a whole line

    // The terminal's descriptor is left open, since it belongs to whoever passed it in the
    // options.
    ~Io() {
        CloseFd(listener);
        CloseFd(client);
    }
    void Wake() const { wake.Wake(); }
};

// The initialisers read options_, not the moved-from parameter, so options_ must stay declared
// ahead of the members built from it.
Console::Console(ConsoleOptions options)
    : options_(std::move(options)), out_(options_.out ? *options_.out : std::cout), io_(std::make_unique<Io>()),
      terminal_(options_.describe), client_(options_.describe) {
    if (options_.terminal) {
        io_->terminal = options_.inputFd;
        engine::Log::Info("console: Lua lines typed here run in the game between frames");
    }
    if (options_.port) {
        if (*options_.port < 0 || *options_.port > 65535)
            throw std::runtime_error(fmt::format("the console port {} is out of range: give 0..65535 (0 picks a free one)",
                                                 *options_.port));
        io_->listener = engine::ListenLoopback(*options_.port, port_, "the console", "--console-port");
        engine::Log::Info("console: listening on 127.0.0.1:{} (one client at a time)", port_);
    }
    // Started last: the thread finds every member ready, and an exception thrown above leaves no
    // running thread behind.
    thread_ = std::thread([this] { Serve(); });
}

Console::~Console() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The poll in Serve has no timeout, so without this byte the join could wait until someone
    // typed. The flag is set first, so the woken loop sees it.
    io_->Wake();
    thread_.join();
}

// Each round takes a snapshot of the shared state under the lock, polls without it, then handles
// the terminal, the listener and the client in that order and queues the collected lines in one
// go.
void Console::Serve() {
    Io& io = *io_;
    std::vector<std::string> lines;
    std::vector<int> sessions;
    char chunk[4096];
    for (;;) {
        bool sending = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            // POLLOUT is asked for only when text is waiting; an idle socket is nearly always
            // writable and would make poll return at once, over and over.
            sending = io.client >= 0 && !outgoing_.empty();
        }
        pollfd fds[4];
        nfds_t n = 0;
        fds[n++] = {io.wake.readFd(), POLLIN, 0};
        const nfds_t terminalAt = io.terminal >= 0 ? n++ : kAbsent;
        if (terminalAt != kAbsent) fds[terminalAt] = {io.terminal, POLLIN, 0};
        const nfds_t listenerAt = io.listener >= 0 ? n++ : kAbsent;
        if (listenerAt != kAbsent) fds[listenerAt] = {io.listener, POLLIN, 0};
        // The slot is fixed before the poll, so a client accepted later in this round is first
        // read in the next one.
        const nfds_t clientAt = io.client >= 0 ? n++ : kAbsent;
        if (clientAt != kAbsent) fds[clientAt] = {io.client, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            engine::Log::Error("console: waiting for input failed: {}; the console stops", std::strerror(errno));
            return;
        }
        // Drained before the loop goes back to check stopping_ and outgoing_, so a wake that
        // arrives after this point still ends the next poll.
        if (fds[0].revents) io.wake.Drain();
        lines.clear();
        sessions.clear();
        if (terminalAt != kAbsent && fds[terminalAt].revents) {
            const ssize_t got = ::read(io.terminal, chunk, sizeof chunk);
            if (got > 0) {
                io.terminalIn.append(chunk, static_cast<std::size_t>(got));
                TakeLines(io.terminalIn, 0, lines, sessions);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (!io.terminalIn.empty()) {  // the last line, without its end of line
                    lines.push_back(std::move(io.terminalIn));
                    sessions.push_back(0);
                    // A moved-from string has unspecified contents, hence the explicit clear.
                    io.terminalIn.clear();
                }
                io.terminal = -1;  // at its end: the game goes on without it
            }
        }
        if (listenerAt != kAbsent && (fds[listenerAt].revents & POLLIN)) {
            // Non-blocking, so that no recv or send on this client can hold up the terminal or the
            // shutdown.
            const int fd = ::accept4(io.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // The old client is closed further down, so a newcomer arriving in the same round as
            // its departure is still told busy.
            if (fd >= 0 && io.client >= 0) {
                [[maybe_unused]] const ssize_t sent = ::send(fd, kBusyText, std::strlen(kBusyText), MSG_NOSIGNAL);
                ::close(fd);
            } else if (fd >= 0) {
                io.client = fd;
                ++io.session;
                io.clientIn.clear();
                std::lock_guard lock(mutex_);
                // Assigned, not appended, and published under the same lock as the new session
                // number, so the greeting comes ahead of any reply.
                outgoing_ = std::string(kGreeting) + kPrompt;
                liveSession_ = io.session;
            } else if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
                // Out of descriptors, say: the listener would stay ready and keep this thread busy.
                engine::Log::Error("console: taking a client on port {} failed: {}; the TCP console stops", port_,
                                   std::strerror(errno));
                CloseFd(io.listener);
            }
        }
        if (clientAt != kAbsent && fds[clientAt].revents) {
            // POLLHUP is not counted as closed here: data may still be waiting, so recv runs first
            // and reports the end itself.
            bool closed = (fds[clientAt].revents & (POLLERR | POLLNVAL)) != 0;
            if (!closed && (fds[clientAt].revents & (POLLIN | POLLHUP))) {
                const ssize_t got = ::recv(io.client, chunk, sizeof chunk, 0);
                if (got > 0) {
                    io.clientIn.append(chunk, static_cast<std::size_t>(got));
                    TakeLines(io.clientIn, io.session, lines, sessions);
                    // Checked after the complete lines are taken out, so only the unfinished rest
                    // counts against the limit.
                    if (io.clientIn.size() > kMaxLine) {
                        [[maybe_unused]] const ssize_t sent =
                            ::send(io.client, kTooLongText, std::strlen(kTooLongText), MSG_NOSIGNAL);
                        closed = true;
                    }
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    closed = true;
                }
            }
            if (!closed && (fds[clientAt].revents & POLLOUT)) {
                std::lock_guard lock(mutex_);
                if (!outgoing_.empty()) {
                    const ssize_t sent = ::send(io.client, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL);
                    if (sent > 0) {
                        // A send may take only part of the text; the rest stays queued and makes
                        // the next round ask for POLLOUT again.
                        outgoing_.erase(0, static_cast<std::size_t>(sent));
                    } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                        closed = true;
                    }
                }
            }
            if (closed) {
                CloseFd(io.client);
                std::lock_guard lock(mutex_);
                outgoing_.clear();
                // Lines already received from this client still run; Reply drops their answers
                // because the session no longer matches.
                liveSession_ = 0;
            }
        }
        if (!lines.empty()) {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < lines.size(); ++i) lines_.push_back({sessions[i], std::move(lines[i])});
            lineCame_.notify_all();
        }
    }
}

// Expects a client's session, never 0: with no client connected liveSession_ is 0 too, and the
// text would be queued for nobody. RunPending answers the terminal's lines itself.
void Console::Reply(int session, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (session != liveSession_) return;  // the client has gone
        outgoing_ += text;
    }
    // A poll already waiting may not be watching for POLLOUT; waking it makes Serve look at
    // outgoing_ again.
    io_->Wake();
}

bool Console::WaitForLine(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before waiting, so lines already queued return true at once. They
    // stay queued for RunPending.
    return lineCame_.wait_for(lock, timeout, [this] { return !lines_.empty(); });
}

void Console::RunPending(lua_State* L) {
    std::deque<Line> lines;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that Lua runs without the lock: Reply locks the same non-recursive mutex,
        // and the input thread can go on queueing. Lines that arrive meanwhile wait for the next
        // call.
        lines.swap(lines_);
    }
    if (!lines.empty()) InstallInspection(L);  // scene() and ui() for the lines
    // Piped or redirected input gets results without prompts.
    const bool prompts = options_.terminal && ::isatty(options_.inputFd) == 1;
    if (prompts && !prompted_) {  // the first prompt, once the game can run lines
        out_ << kPrompt;
        out_.flush();
        prompted_ = true;
    }
    for (const Line& line : lines) {
        if (line.session == 0) {
            const Repl::Outcome outcome = terminal_.Feed(L, line.text);
            out_ << outcome.text;
            if (prompts) out_ << (outcome.more ? kMorePrompt : kPrompt);
            out_.flush();
            continue;
        }
        if (line.session != clientSession_) {  // a new client starts afresh
            // Drops any unfinished input of the previous client, which would otherwise be joined
            // to the new one's first line. Sessions count from 1 and clientSession_ starts at 0,
            // so the first client passes here as well.
            client_.Reset();
            clientSession_ = line.session;
        }
        const Repl::Outcome outcome = client_.Feed(L, line.text);
        Reply(line.session, outcome.text + (outcome.more ? kMorePrompt : kPrompt));
    }
}

}  // namespace qor::console
