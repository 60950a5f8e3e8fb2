/*
 * Performs HTTP downloads over one reused libcurl handle, resuming at a byte offset and passing
 * the body to the caller's sink as it arrives. Get puts the state of a request on its own stack
 * and points the handle at it; during easy_perform the callbacks note headers, hand over the body
 * and poll the stop conditions. The sink's begin sees the status and headers before the first
 * write and may refuse the body. Exceptions are parked while libcurl's frames are active and
 * rethrown by Get, while transfer failures come back in the Response.
 */
#include "update/PatchFetch_private.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

namespace qor::update_private {

namespace {

// Shared by the header and body callbacks of one Get; `begun` makes the sink's begin run once,
// ahead of the first piece.
struct Transfer {
    Session::Sink* sink;
    Response* response;
    CURL* curl;
    bool begun = false;
    bool refused = false;  // the sink refused the body at its start
    std::exception_ptr thrown;  // what a sink threw: kept out of libcurl's frames, thrown after it
};

// Header lines arrive with their CR LF, which this removes along with the blank after the colon.
// The casts matter: isspace is undefined for a negative char.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Header names ignore case, and HTTP/2 sends them in lower case.
bool HeaderIs(std::string_view name, std::string_view want) {
    if (name.size() != want.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(want[i])))
            return false;
    return true;
}

// Notes what the response tells of the resource.
void ReadHeader(Transfer* t, char* data, size_t size, size_t n) {
    const std::string_view line(data, size * n);
    Response& r = *t->response;
    if (line.starts_with("HTTP/")) {  // a new response (a redirect's next one): forget the last
        r.etag.clear();
        r.lastModified.clear();
        r.retryAfter.reset();
        r.rangeStart.reset();
        return;
    }
    const size_t colon = line.find(':');
    // Also skips the blank line that closes the headers.
    if (colon == std::string_view::npos) return;
    const std::string_view name = line.substr(0, colon), value = Trim(line.substr(colon + 1));
    if (HeaderIs(name, "ETag")) {
        r.etag = std::string(value);
    } else if (HeaderIs(name, "Last-Modified")) {
        r.lastModified = std::string(value);
    } else if (HeaderIs(name, "Retry-After")) {
        long seconds = 0;
        // The whole value must be a number: "120" gives 120, while the date form of Retry-After
        // leaves retryAfter unset.
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (ec == std::errc() && end == value.data() + value.size() && seconds >= 0) r.retryAfter = seconds;
    } else if (HeaderIs(name, "Content-Range") && value.starts_with("bytes ")) {
        const std::string_view range = value.substr(6);
        std::uint64_t start = 0;
        const auto [end, ec] = std::from_chars(range.data(), range.data() + range.size(), start);
        if (ec == std::errc() && end != range.data() + range.size() && *end == '-') r.rangeStart = start;
    }
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        ReadHeader(t, data, size, n);
        return size * n;
    } catch (...) {  // out of memory: kept out of libcurl's frames, thrown by Get
        t->thrown = std::current_exception();
        // Any count other than the one received makes libcurl end the transfer.
        return 0;
    }
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    // libcurl's frames are C: nothing may unwind through them.
    try {
        if (!t->begun) {
            t->begun = true;
            // The status is read at the first piece of body, when the final response's headers are
            // complete.
            engine::Curl().easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->response->status);
            if (t->sink->begin && !t->sink->begin(*t->response)) {
                t->refused = true;
                return CURL_WRITEFUNC_ERROR;
            }
        }
        return t->sink->write(std::string_view(data, bytes)) ? bytes : CURL_WRITEFUNC_ERROR;
    } catch (...) {  // no Lua here; thrown again by Get once libcurl has returned
        t->thrown = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

struct StopFlags {
    const std::atomic<bool>* cancel;
    const std::atomic<bool>* stop;
    const Session::Watch* watch;
    std::string gaveUp;
};

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* flags = static_cast<StopFlags*>(user);
    // Checked ahead of the watch and leaves gaveUp empty; that is how Get tells a cancel from a
    // watch that gave up.
    if (flags->cancel->load() || (flags->stop && flags->stop->load())) return 1;
    if (*flags->watch) {
        try {
            flags->gaveUp = (*flags->watch)();
        } catch (const std::exception& e) {  // out of memory: the transfer ends with it
            flags->gaveUp = e.what();
        }
        if (!flags->gaveUp.empty()) return 1;
    }
    return 0;
}

}  // namespace

// The handle lives as long as the Session, so later Gets can reuse its connection. `cancel` and
// `stop` are not copied and must outlive it.
Session::Session(long connectSeconds, long stallSeconds, std::int64_t minRate, const std::atomic<bool>& cancel,
                 const std::atomic<bool>* stop, Watch watch)
    : curl_(engine::Curl().easy_init()), cancel_(cancel), stop_(stop), watch_(std::move(watch)) {
    if (!curl_) throw std::runtime_error("libcurl: no transfer handle");
    engine::SetRequestPolicy(curl_, connectSeconds);
    // A stall: under minRate for stallSeconds (a trickle as much as silence).
    engine::Curl().easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::int64_t>(1, minRate)));
    engine::Curl().easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    engine::Curl().easy_setopt(curl_, CURLOPT_BUFFERSIZE, 256L * 1024);
    // Without this libcurl never calls OnProgress, and neither the flags nor the watch could end a
    // transfer.
    engine::Curl().easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    engine::Curl().easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    engine::Curl().easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &OnHeader);
    engine::Curl().easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &OnBody);
}

Session::~Session() { engine::Curl().easy_cleanup(curl_); }

Response Session::Get(const std::string& url, std::uint64_t from, const std::string& ifRange, Sink& sink) {
    Response r;
    Transfer t{&sink, &r, curl_, false, false, nullptr};
    StopFlags flags{&cancel_, stop_, &watch_, {}};
    engine::Curl().easy_setopt(curl_, CURLOPT_XFERINFODATA, &flags);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    // With If-Range the server continues only if the resource is still the same; otherwise it
    // sends the whole of it with status 200.
    if (from > 0 && !ifRange.empty()) headers = engine::Curl().slist_append(headers, ("If-Range: " + ifRange).c_str());
    engine::Curl().easy_setopt(curl_, CURLOPT_URL, url.c_str());
    engine::Curl().easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    const std::string range = fmt::format("{}-", from);
    // An offset of 500 asks for "500-". The null matters as much: it clears the range an earlier
    // Get left on the handle.
    engine::Curl().easy_setopt(curl_, CURLOPT_RANGE, from > 0 ? range.c_str() : nullptr);
    engine::Curl().easy_setopt(curl_, CURLOPT_HEADERDATA, &t);
    engine::Curl().easy_setopt(curl_, CURLOPT_WRITEDATA, &t);
    engine::Curl().easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorText);
    r.code = engine::Curl().easy_perform(curl_);
    // The handle outlives this call, so it must not keep pointers to the local buffer or to the
    // header list, which is freed next.
    engine::Curl().easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);
    engine::Curl().easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    engine::Curl().slist_free_all(headers);
    // Thrown only after the handle is reset and the list freed, so nothing leaks.
    if (t.thrown) std::rethrow_exception(t.thrown);
    if (!flags.gaveUp.empty() && r.code == CURLE_ABORTED_BY_CALLBACK) {
        r.code = CURLE_OPERATION_TIMEDOUT;
        r.gaveUp = flags.gaveUp;
    }
    if (!t.begun) {
        engine::Curl().easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
        // An empty body never reaches the write callback: the headers are shown here.
        if (r.code == CURLE_OK && sink.begin && !sink.begin(r)) {
            t.refused = true;
            r.code = CURLE_WRITE_ERROR;
        }
    }
    // An error answer whose body the sink refused: its status tells what went wrong.
    if (t.refused && (r.status < 200 || r.status > 299)) r.code = CURLE_OK;
    // The watch's reason comes first, then libcurl's detailed text, then its general one. A
    // refused error answer has code CURLE_OK and no error text, so callers must look at the status
    // as well.
    if (r.code != CURLE_OK) r.error = !r.gaveUp.empty() ? r.gaveUp : errorText[0] ? errorText : engine::Curl().easy_strerror(r.code);
    return r;
}

}  // namespace qor::update_private
