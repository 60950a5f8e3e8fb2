// HTTP test servers on 127.0.0.1 (cpp-httplib) for the networking tests, and their helpers: a
// bounded wait on a condition and a body whose bytes tell their position.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qor::test {

// A body whose every byte tells its position.
inline std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

// Waits (bounded) for a condition that another thread makes true; false when time ran out.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A request header's value; "" when absent (names compare regardless of case).
inline std::string HeaderOf(const httplib::Headers& h, const char* name) {
    const auto it = h.find(name);
    return it == h.end() ? std::string() : it->second;
}

// An HTTP server on 127.0.0.1 at a free port, with the request headers it has seen.
class LoopbackServer {
public:
    LoopbackServer() : LoopbackServer([](httplib::Server&) {}) {}
    // Routes set up before the server's thread starts: a route added later races with that
    // thread's reads of the route table.
    template <class Routes>
    explicit LoopbackServer(Routes routes) {
        routes(svr);
        port_ = svr.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr.listen_after_bind(); });
        WaitUntil([this] { return svr.is_running(); });
    }
    ~LoopbackServer() {
        Release();
        svr.stop();
        thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    void Note(const httplib::Request& req) {
        std::lock_guard lock(m_);
        seen_.push_back(req.headers);
    }
    std::vector<httplib::Headers> seen() {
        std::lock_guard lock(m_);
        return seen_;
    }
    // A body of `length` announced bytes of which `sent` are written; then the provider either
    // drops the connection (`cut`) or holds it until Release (or the client goes away).
    void Partial(const std::string& path, std::size_t length, std::size_t sent, bool cut) {
        svr.Get(path, [=, this](const httplib::Request& req, httplib::Response& res) {
            Note(req);
            res.set_content_provider(length, "application/octet-stream",
                                     [=, this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset < sent) {
                                             const std::string body = Pattern(sent);
                                             return sink.write(body.data() + offset, sent - offset);
                                         }
                                         if (!cut) Hold();
                                         return false;
                                     });
        });
    }
    // A generated body of `length` bytes ("x" repeated) under `status`, ignoring any Range, sent
    // in 64 KiB pieces with a Content-Length or `chunked` without one, until the client goes away.
    // Counts the bytes the server managed to write (Sent) and the answers it finished (Ended).
    void Huge(const std::string& path, int status, std::size_t length, bool chunked) {
        svr.Get(path, [=, this](const httplib::Request& req, httplib::Response& res) {
            Note(req);
            const_cast<httplib::Request&>(req).ranges.clear();  // cpp-httplib would apply it itself
            res.status = status;
            auto provide = [=, this](std::size_t offset, httplib::DataSink& sink) {
                const std::string piece(64 * 1024, 'x');
                const std::size_t n = std::min(piece.size(), length - offset);
                if (n == 0) {
                    sink.done();  // the whole body went out (chunked: its last chunk)
                    return true;
                }
                if (!sink.write(piece.data(), n)) return false;
                sent_ += n;
                return true;
            };
            auto release = [this](bool) { ++ended_; };
            if (!chunked)
                res.set_content_provider(length, "application/octet-stream",
                                         [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             return provide(offset, sink);
                                         },
                                         release);
            else
                res.set_chunked_content_provider("text/plain", provide, release);
        });
    }
    std::size_t Sent() const { return sent_.load(); }
    int Ended() const { return ended_.load(); }

    // Called on a server thread: blocks until Release (at most 10 s).
    void Hold() {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
    }
    void Release() {
        {
            std::lock_guard lock(m_);
            released_ = true;
        }
        cv_.notify_all();
    }
    // Makes Hold block again; while no provider is holding.
    void Rearm() {
        std::lock_guard lock(m_);
        released_ = false;
    }

    httplib::Server svr;

private:
    int port_ = 0;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<httplib::Headers> seen_;
    std::atomic<std::size_t> sent_{0};  // body bytes written by Huge's answers
    std::atomic<int> ended_{0};         // Huge's answers that have finished
};

}  // namespace qor::test
