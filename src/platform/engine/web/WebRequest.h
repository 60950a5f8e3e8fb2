// The engine's asynchronous web request: one HTTP GET with request headers, carried out on a
// worker thread of its own (libcurl), whose result the engine publishes at a frame boundary
// (step 2 of Engine::Tick), so it is never seen in the frame that started the request.
//
// Transport: TLS with peer and host verification, redirects followed (at most 10, http and https
// only), the connection (with the TLS handshake) must be made within 30 s, and a transfer that
// moves less than 1 byte per second for 60 s (a server that never answers) fails; no overall
// time-out otherwise.
// Destroying the request, or the engine, before the result is in aborts the transfer and joins
// the worker. The request object itself is used on the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::engine {

namespace detail {
struct WebTransfer;  // the worker's state, shared with the engine's publication step
}

class WebRequest {
public:
    static constexpr long kConnectSeconds = 30;      // connection time-out
    static constexpr long kStallBytesPerSecond = 1;  // below this rate ...
    static constexpr long kStallSeconds = 60;        // ... for this long, the request fails

    explicit WebRequest(std::string url);
    ~WebRequest();  // aborts a transfer still running and joins its worker
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    // Adds a request header; before Start only (std::logic_error afterwards).
    void AddHeader(std::string name, std::string value);
    // Keeps at most `bytes` of the body; before Start only (std::logic_error afterwards). Once
    // more arrive the transfer ends at once and counts as complete with the first `bytes` (no
    // error; bodyCut() tells): a ranged probe whose server ignores the range and sends the whole
    // resource stops after the bytes it asked for. Default: no limit.
    void SetMaxBody(std::size_t bytes);
    // Starts the transfer. Needs a current engine; once per request (std::logic_error otherwise).
    void Start();

    // --- The result: unset until the engine has published it ---
    // The transfer has ended (successfully or not) and its result is published.
    bool done() const noexcept { return done_; }
    // Empty when none. A network failure: its full description; an HTTP status of 400 or more:
    // the status line ("HTTP/1.1 404 Not Found"), or "HTTP status 404" when it has no reason.
    const std::string& errorText() const noexcept { return error_; }
    long status() const noexcept { return status_; }  // of the final response; 0: none received
    // A response header of the final response by name, regardless of letter case; a repeated
    // header gives its last value. Nothing when absent.
    std::optional<std::string> FindHeader(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& headers() const noexcept { return headers_; }
    const std::vector<std::uint8_t>& body() const noexcept { return body_; }
    std::string bodyText() const { return std::string(body_.begin(), body_.end()); }
    // The body went past SetMaxBody's limit and the transfer was ended there.
    bool bodyCut() const noexcept { return bodyCut_; }

    // Whether the worker has finished, read now (any thread): the result is then published at
    // the next frame's step 2. For callers (tests) that must tell "in flight" from "waiting for
    // the frame".
    bool transferEnded() const noexcept;

private:
    friend struct detail::WebTransfer;

    std::string url_;
    std::vector<std::pair<std::string, std::string>> requestHeaders_;
    std::shared_ptr<detail::WebTransfer> transfer_;  // null until Start
    std::size_t maxBody_ = std::numeric_limits<std::size_t>::max();  // body bytes kept; max: no limit
    bool done_ = false;
    std::string error_;                              // see errorText
    long status_ = 0;                                // see status
    std::vector<std::pair<std::string, std::string>> headers_;  // name, value, in order of arrival
    std::vector<std::uint8_t> body_;
    bool bodyCut_ = false;                           // see bodyCut
};

}  // namespace qor::engine
