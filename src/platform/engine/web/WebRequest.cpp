// The asynchronous web request: a worker drives one libcurl transfer, the engine publishes it.
#include "platform/engine/web/WebRequest.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/engine/core/OutsideWork.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/Engine_private.h"
#include "platform/engine/web/Curl.h"

namespace qor::engine {

namespace {

constexpr int kPollMs = 1000;  // longest wait for network activity in one step of the worker

void GlobalInit() { (void)engine::Curl(); }  // loads libcurl at the first use; throws when it cannot

bool SameName(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view s) noexcept {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// "HTTP/1.1 404 Not Found" keeps its wording; a status line without a reason ("HTTP/2 404")
// becomes "HTTP status 404".
std::string StatusError(const std::string& statusLine, long status) {
    const auto first = statusLine.find(' ');
    const auto second = first == std::string::npos ? std::string::npos : statusLine.find(' ', first + 1);
    if (second != std::string::npos && !Trim(std::string_view(statusLine).substr(second)).empty())
        return statusLine;
    return "HTTP status " + std::to_string(status);
}

}  // namespace

// ============================================================================ the worker

namespace detail {

struct WebTransfer {
    // Main thread only.
    WebRequest* owner = nullptr;  // the request to publish into; null once it is gone
    std::thread thread;           // the worker; not joinable once joined

    // Set before the worker starts, then read only.
    std::string url;
    std::vector<std::string> requestLines;  // "Name: value"
    std::size_t maxBody = std::numeric_limits<std::size_t>::max();  // body bytes kept

    std::atomic<bool> abort{false};  // asked to stop (request or engine destroyed)
    std::atomic<bool> ended{false};  // the worker has written its result and is returning

    std::mutex multiLock;    // guards multi between the worker and Abort's wake-up
    CURLM* multi = nullptr;  // the worker's multi handle while it waits

    // The result. Written by the worker only; read by the main thread after the join.
    std::string error;
    long status = 0;
    std::string statusLine;  // of the latest response ("HTTP/1.1 200 OK")
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
    bool bodyCut = false;  // more than maxBody arrived: the transfer was ended there

    static size_t OnHeader(char* ptr, size_t size, size_t nmemb, void* user) {
        auto* t = static_cast<WebTransfer*>(user);
        const size_t n = size * nmemb;
        const std::string_view line = Trim(std::string_view(ptr, n));
        if (line.starts_with("HTTP/")) {  // a new response (after a redirect): forget the last one
            t->statusLine = std::string(line);
            t->headers.clear();
            t->body.clear();
            t->bodyCut = false;
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            t->headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                    std::string(Trim(line.substr(colon + 1))));
        }
        return n;
    }

    static size_t OnBody(char* ptr, size_t size, size_t nmemb, void* user) {
        auto* t = static_cast<WebTransfer*>(user);
        const size_t n = size * nmemb;
        const size_t room = t->maxBody - t->body.size();
        if (n > room) {  // keeps what was asked for and ends the transfer (taken as complete)
            t->body.insert(t->body.end(), ptr, ptr + room);
            t->bodyCut = true;
            return 0;
        }
        t->body.insert(t->body.end(), ptr, ptr + n);
        return n;
    }

    void Run() {
        CURL* e = engine::Curl().easy_init();
        CURLM* m = engine::Curl().multi_init();
        curl_slist* lines = nullptr;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        if (!e || !m) {
            error = "WebRequest: libcurl could not create a transfer for " + url;
        } else {
            for (const std::string& l : requestLines) lines = engine::Curl().slist_append(lines, l.c_str());
            engine::Curl().easy_setopt(e, CURLOPT_URL, url.c_str());
            engine::Curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
            engine::Curl().easy_setopt(e, CURLOPT_HTTPHEADER, lines);
            engine::Curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &WebTransfer::OnHeader);
            engine::Curl().easy_setopt(e, CURLOPT_HEADERDATA, this);
            engine::Curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &WebTransfer::OnBody);
            engine::Curl().easy_setopt(e, CURLOPT_WRITEDATA, this);
            engine::Curl().easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
            engine::SetRequestPolicy(e, WebRequest::kConnectSeconds);
            // A request that moves (almost) nothing for a minute fails instead of waiting forever.
            engine::Curl().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, WebRequest::kStallBytesPerSecond);
            engine::Curl().easy_setopt(e, CURLOPT_LOW_SPEED_TIME, WebRequest::kStallSeconds);
            engine::Curl().multi_add_handle(m, e);
            {
                std::lock_guard lock(multiLock);
                multi = m;
            }
            CURLcode result = CURLE_OK;
            bool finished = false;
            while (!abort.load() && !finished) {
                int running = 0;
                engine::Curl().multi_perform(m, &running);
                int queued = 0;
                while (CURLMsg* msg = engine::Curl().multi_info_read(m, &queued)) {
                    if (msg->msg == CURLMSG_DONE) {
                        result = msg->data.result;
                        finished = true;
                    }
                }
                if (!finished) engine::Curl().multi_poll(m, nullptr, 0, kPollMs, nullptr);  // Abort wakes it
            }
            {
                std::lock_guard lock(multiLock);
                multi = nullptr;
            }
            engine::Curl().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
            if (!finished) {
                error = "WebRequest: aborted";
            } else if (result != CURLE_OK && !(bodyCut && result == CURLE_WRITE_ERROR)) {
                error = "WebRequest: " + std::string(engine::Curl().easy_strerror(result)) + " (CURLcode " +
                        std::to_string(static_cast<int>(result)) + ") fetching " + url +
                        (errorBuffer[0] ? std::string(": ") + errorBuffer : std::string());
            } else if (status >= 400) {
                error = StatusError(statusLine, status);
            }
            engine::Curl().multi_remove_handle(m, e);
        }
        if (e) engine::Curl().easy_cleanup(e);
        if (m) engine::Curl().multi_cleanup(m);
        if (lines) engine::Curl().slist_free_all(lines);
        ended.store(true);
    }

    // Main thread: stops the worker (at once, also while it waits for the network) and joins it.
    void Abort() {
        abort.store(true);
        {
            std::lock_guard lock(multiLock);
            if (multi) engine::Curl().multi_wakeup(multi);
        }
        if (thread.joinable()) thread.join();
    }

    // Main thread, once `ended`: joins the worker and hands the result to the request.
    void Publish() {
        if (thread.joinable()) thread.join();
        WebRequest& r = *owner;
        r.error_ = std::move(error);
        r.status_ = status;
        r.headers_ = std::move(headers);
        r.body_ = std::move(body);
        r.bodyCut_ = bodyCut;
        r.done_ = true;
        owner = nullptr;
    }
};

}  // namespace detail

// ============================================================================ the engine's side

namespace {

// The frame's web step: hands every ended transfer's result to its request.
void PublishWebRequests(Engine& engine) {
    std::erase_if(Engine::Core::Of(engine).webTransfers, [](const std::shared_ptr<detail::WebTransfer>& t) {
        if (!t->owner) return true;  // the request is gone (and joined its worker)
        if (!t->ended.load()) return false;
        t->Publish();
        return true;
    });
}

// At the engine's end: stops and joins every worker still running.
void AbortWebRequests(Engine& engine) {
    auto& webTransfers = Engine::Core::Of(engine).webTransfers;
    const auto transfers = std::move(webTransfers);
    webTransfers.clear();
    for (const auto& t : transfers) t->Abort();
}

}  // namespace

// ============================================================================ the request

WebRequest::WebRequest(std::string url) : url_(std::move(url)) {}

WebRequest::~WebRequest() {
    if (!transfer_) return;
    transfer_->owner = nullptr;  // the engine drops it at its next publication step
    transfer_->Abort();
}

void WebRequest::AddHeader(std::string name, std::string value) {
    if (transfer_) throw std::logic_error("WebRequest: headers must be added before Start");
    requestHeaders_.emplace_back(std::move(name), std::move(value));
}

void WebRequest::SetMaxBody(std::size_t bytes) {
    if (transfer_) throw std::logic_error("WebRequest: the body limit must be set before Start");
    maxBody_ = bytes;
}

void WebRequest::Start() {
    if (transfer_) throw std::logic_error("WebRequest: already started");
    Engine::Core& core = Engine::Core::Of(Engine::Get());
    GlobalInit();
    InstallAreaStep(AreaStep::Web, &PublishWebRequests);
    InstallAreaStep(AreaStep::End, &AbortWebRequests);
    auto t = std::make_shared<detail::WebTransfer>();
    t->owner = this;
    t->url = url_;
    t->maxBody = maxBody_;
    for (const auto& [name, value] : requestHeaders_) t->requestLines.push_back(name + ": " + value);
    core.webTransfers.push_back(t);
    transfer_ = t;
    t->thread = std::thread([raw = t.get(), work = OutsideWork::Token("a web request")] { raw->Run(); });
}

std::optional<std::string> WebRequest::FindHeader(std::string_view name) const {
    for (auto it = headers_.rbegin(); it != headers_.rend(); ++it)
        if (SameName(it->first, name)) return it->second;
    return std::nullopt;
}

bool WebRequest::transferEnded() const noexcept { return transfer_ && transfer_->ended.load(); }


}  // namespace qor::engine
