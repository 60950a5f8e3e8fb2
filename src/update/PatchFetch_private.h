// One HTTP connection for the hot update's transfers (libcurl, kept alive from file to file).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/web/Curl.h"

namespace qor::update_private {

struct Response {
    CURLcode code = CURLE_OK;
    long status = 0;                          // of the last response (after redirects)
    std::string etag, lastModified;           // the server's identity of the resource
    std::optional<long> retryAfter;           // seconds
    std::optional<std::uint64_t> rangeStart;  // first byte of a 206 answer ("Content-Range")
    std::string error;                        // libcurl's text for a failed transfer
    std::string gaveUp;                       // why the session's watch ended it ("": it did not)

    std::string identity() const { return etag.empty() ? lastModified : etag; }
};

class Session {
public:
    // `begin` sees the headers before the first body byte and may refuse the body (false);
    // `write` takes each piece and may stop the transfer (false).
    struct Sink {
        std::function<bool(const Response&)> begin;
        std::function<bool(std::string_view)> write;
    };

    // Called now and then while a transfer runs (on its thread, never throwing): a reason ends
    // the transfer (CURLE_OPERATION_TIMEDOUT, the reason in Response::gaveUp).
    using Watch = std::function<std::string()>;

    // A transfer stops when `cancel` or `stop` (when given) turns true; under `minRate` bytes per
    // second for `stallSeconds` it is a stall (CURLE_OPERATION_TIMEDOUT).
    Session(long connectSeconds, long stallSeconds, std::int64_t minRate, const std::atomic<bool>& cancel,
            const std::atomic<bool>* stop = nullptr, Watch watch = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // GET `url` from byte `from` on; with `ifRange` (an identity) the server sends the whole
    // resource instead when it has changed.
    Response Get(const std::string& url, std::uint64_t from, const std::string& ifRange, Sink& sink);

private:
    CURL* curl_;
    const std::atomic<bool>& cancel_;
    const std::atomic<bool>* stop_;
    Watch watch_;
};

}  // namespace qor::update_private
