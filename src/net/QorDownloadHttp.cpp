// The resumable HTTP download: a worker drives one libcurl transfer, the main thread takes bytes.
#include "net/QorDownloadHttp.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "platform/engine/core/Errors.h"
#include "platform/engine/core/OutsideWork.h"
#include "platform/engine/core/PathText.h"
#include "platform/engine/web/Curl.h"

namespace qor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReadPause = std::chrono::milliseconds(30);   // after every read
constexpr auto kRatePause = std::chrono::milliseconds(100);  // longest sleep above the rate cap
constexpr int kPollMs = 1000;                                // longest wait for data in one step
// One read (between two pauses) takes what has arrived until it has taken kReadMax (plus the
// rest of libcurl's last socket read, which takes at most kSocketRead bytes). At one read per
// pause that still allows up to 130 MiB/s, and the two receive buffers stay at 8 MiB while the
// frame keeps up: a read that took all the socket held (tens of MiB on a fast link) made them
// grow to 64 MiB, and faulting in and writing that much fresh memory cost about as much CPU as
// receiving the bytes.
constexpr std::size_t kReadMax = 4u << 20;
constexpr long kSocketRead = 512L * 1024L;

// libcurl's own words on a failure, when it left any.
std::string Detail(const char* errorBuffer) {
    return errorBuffer[0] ? std::string(": ") + errorBuffer : std::string();
}

}  // namespace

// ============================================================================ the worker's state

struct QorDownloadHttp::Transfer {
    QorDownloadHttp* owner = nullptr;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    long status = 0;             // response code of the final response; 0 until headers are in
    bool checkedLength = false;  // Content-Length looked at (on the first body bytes)
    std::string failure;         // set by the write callback when it aborts the transfer
    std::string errorBody;       // body of an error response (status 400 or more), at most kErrorBodyCap
    bool errorBodyCut = false;   // more error body arrived than kErrorBodyCap: the transfer was ended
    std::int64_t maxBytes = std::numeric_limits<std::int32_t>::max();  // body bytes allowed (MaxBytes)
    bool ownMax = false;         // maxBytes is the object's setting (not just the supported limit)
    std::int64_t sum = 0;        // body bytes received into the buffer
    Clock::time_point start = Clock::now();  // the transfer's start, for the average rate
    bool paused = false;         // the write callback paused the transfer (read over, or above the rate cap)
    std::int64_t pending = 0;    // bytes offered by the paused call (0: the read was over)
    std::size_t readBytes = 0;   // body bytes taken by this read

    ~Transfer() {
        if (multi && easy) engine::Curl().multi_remove_handle(multi, easy);
        if (easy) engine::Curl().easy_cleanup(easy);
        if (multi) engine::Curl().multi_cleanup(multi);
        if (headers) engine::Curl().slist_free_all(headers);
    }

    // Content-Length of the final response: -1 when absent.
    curl_off_t ContentLength() const {
        curl_off_t len = -1;
        engine::Curl().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
        return len;
    }

    // Checks the announced length once the headers are in; false (with `failure`) when the
    // response cannot be received by this downloader.
    bool CheckLength() {
        if (checkedLength) return failure.empty();
        checkedLength = true;
        const curl_off_t len = ContentLength();
        if (len < 0)
            failure = "QorDownloadHttp: the response has no Content-Length";
        else if (len > std::numeric_limits<std::int32_t>::max())
            failure = "QorDownloadHttp: the resource is longer than 2147483647 bytes, which is not supported";
        else if (len > maxBytes)
            failure = "QorDownloadHttp: the response announces " + std::to_string(len) +
                      " bytes, more than the maximum of " + std::to_string(maxBytes) + " (maxBytes) from " +
                      owner->url_;
        return failure.empty();
    }

    // Body bytes from libcurl, on the worker. Each call appends under thisLock_ on its own, so a
    // frame's GetData waits at most for one copy (it does not wait at all: it tries the lock).
    // A read ends once it has taken kReadMax: the piece that gets there is kept and receiving
    // pauses until the worker's next read. Above the rate cap a piece is refused for now (the
    // transfer pauses, libcurl keeps the piece) and the worker resumes the transfer once the
    // average over the whole transfer allows it.
    static size_t OnBody(char* ptr, size_t size, size_t nmemb, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * nmemb;
        engine::Curl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
        if (t->status >= 400) {  // an error answer: its body (up to the cap) becomes the error text
            const size_t room = kErrorBodyCap - t->errorBody.size();
            if (n > room) {  // an endless error page: keep the cap's worth and end the transfer
                t->errorBody.append(ptr, room);
                t->errorBodyCut = true;
                return 0;
            }
            t->errorBody.append(ptr, n);
            return n;
        }
        if (!t->CheckLength()) return 0;  // aborts the transfer
        QorDownloadHttp& owner = *t->owner;
        if (owner.range_ > 0 && t->status == 200) {
            // The server ignored the range and sends the resource from byte 0: appended after
            // the caller's bytes it would corrupt the file, so the transfer fails instead.
            t->failure = "QorDownloadHttp: asked for bytes from " + std::to_string(owner.range_) + " on, " +
                         owner.url_ + " answered 200 with the whole resource (no range support)";
            return 0;
        }
        if (t->sum + static_cast<std::int64_t>(n) > t->maxBytes) {
            // More than announced (or allowed): refused before these bytes reach the buffer.
            t->failure = "QorDownloadHttp: the body passed the maximum of " + std::to_string(t->maxBytes) +
                         " bytes" + (t->ownMax ? " (maxBytes)" : "") + " from " + owner.url_;
            return 0;
        }
        if (owner.limitSpeed_ != kNoLimit &&
            OverRate(t->sum + static_cast<std::int64_t>(n), t->Elapsed(), owner.limitSpeed_)) {
            t->pending = static_cast<std::int64_t>(n);
            t->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        {
            std::lock_guard lock(owner.thisLock_);
            owner.locking_ = true;
            owner.Append(ptr, n);
            owner.locking_ = false;
        }
        t->sum += static_cast<std::int64_t>(n);
        t->readBytes += n;
        if (t->readBytes >= kReadMax && !t->paused) {
            // The read is over: libcurl stops receiving until the worker resumes the transfer
            // for the next read. Nothing is held back: this piece is taken, and so are the
            // pieces libcurl still hands over from the data it has already received.
            engine::Curl().easy_pause(t->easy, CURLPAUSE_RECV);
            t->pending = 0;
            t->paused = true;
        }
        return n;
    }

    double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

    // How long the paused transfer still has to wait before its pending bytes keep the average
    // at the cap; at most kRatePause, so a Stop is seen soon.
    Clock::duration RateWait(float limitSpeed) const {
        const double due = static_cast<double>(sum + pending) / static_cast<double>(limitSpeed) - Elapsed();
        const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due));
        return std::clamp(wait, Clock::duration(std::chrono::milliseconds(1)), Clock::duration(kRatePause));
    }
};

// ============================================================================ main thread

QorDownloadHttp::QorDownloadHttp() = default;

QorDownloadHttp::~QorDownloadHttp() { Stop(); }

void QorDownloadHttp::Start(const std::string& url, std::int32_t limit_speed, const std::string& auth,
                            std::int64_t range) {
    Stop();
    done_ = false;
    fill_ = 0;
    // libcurl takes C strings: a NUL would end the URL or the header early, so such a transfer
    // would fetch another resource (or send another credential). Refused before any connection.
    if (engine::HoldsNul(url)) return Fail(engine::NulRefusal("QorDownloadHttp", "url", url));
    if (engine::HoldsNul(auth)) return Fail("QorDownloadHttp: the authorization value holds a NUL byte");
    try {
        (void)engine::Curl();  // libcurl is loaded by the first transfer
    } catch (const engine::PlatformError& e) {
        return Fail(std::string("QorDownloadHttp: ") + e.what());
    }
    url_ = url;
    auth_ = auth;
    range_ = range;
    limitSpeed_ = limit_speed <= 0 ? kNoLimit : static_cast<float>(limit_speed);
    threading_ = true;  // set before the worker runs, so a Stop right after Start is seen
    thread_ = std::thread([this, work = engine::OutsideWork::Token("a download")] { ThreadFun(); });
}

void QorDownloadHttp::Stop() {
    threading_ = false;
    {
        std::lock_guard lock(multiLock_);
        if (multi_) engine::Curl().multi_wakeup(static_cast<CURLM*>(multi_));  // ends a wait for data at once
    }
    if (thread_.joinable()) thread_.join();
}

std::optional<std::span<const std::uint8_t>> QorDownloadHttp::GetData() {
    if (locking_.load() || fill_.load() <= 0) return std::nullopt;
    std::unique_lock lock(thisLock_, std::try_to_lock);  // the worker is appending: next frame
    if (!lock.owns_lock()) return std::nullopt;
    // The filled buffer goes to the frame as it is; the one taken last (its bytes used by now)
    // goes back to the worker, so neither side copies or allocates in the steady state.
    const auto n = static_cast<std::size_t>(fill_.load());
    buff_.swap(taken_);
    fill_ = 0;
    return std::span<const std::uint8_t>(taken_.data(), n);
}

std::string QorDownloadHttp::GetError() const {
    std::lock_guard lock(errorLock_);
    return errorInner_;
}

bool QorDownloadHttp::IsError() const {
    std::lock_guard lock(errorLock_);
    return !errorInner_.empty();
}

bool QorDownloadHttp::OverRate(std::int64_t sum, double elapsedSeconds, float limitSpeed) {
    if (sum <= 0) return false;
    if (elapsedSeconds <= 0) return true;  // bytes in no time: an unbounded rate
    return static_cast<double>(sum) / elapsedSeconds > static_cast<double>(limitSpeed);
}

std::string QorDownloadHttp::RangeValue(std::int64_t range) {
    // A negative offset prints with its sign: "bytes=0" + "-5".
    return range < 0 ? "bytes=0" + std::to_string(range) : "bytes=" + std::to_string(range) + "-";
}

// ============================================================================ worker thread

void QorDownloadHttp::Fail(std::string text) {
    done_ = false;
    std::lock_guard lock(errorLock_);
    errorInner_ = std::move(text);
}

QorDownloadHttp::Buffer::~Buffer() {
    if (bytes_) munmap(bytes_, mapped_);
}

void QorDownloadHttp::Buffer::Resize(std::size_t n) {
    if (n > mapped_) {
        void* p = bytes_ ? mremap(bytes_, mapped_, n, MREMAP_MAYMOVE)  // the pages move, their bytes are not copied
                         : mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        bytes_ = static_cast<std::uint8_t*>(p);
        mapped_ = n;
    }
    size_ = n;
}

void QorDownloadHttp::Append(const char* bytes, std::size_t n) {
    const auto fill = static_cast<std::size_t>(fill_.load());
    // After a take the worker holds the buffer handed out before, which may be of another size
    // (smaller: from before a growth; larger: from an earlier transfer): it takes the current size.
    if (buff_.size() != capacity_.load()) buff_.Resize(capacity_.load());
    if (buff_.size() - fill < n) {
        std::size_t cap = std::max(buff_.size(), kInitialBuffer);
        while (cap - fill < n) cap *= 2;
        buff_.Resize(cap);
        capacity_ = cap;
    }
    std::memcpy(buff_.data() + fill, bytes, n);
    fill_ = static_cast<std::int32_t>(fill + n);
}

void QorDownloadHttp::ThreadFun() {
    Transfer t;
    t.owner = this;
    if (const std::int64_t max = maxBytes_.load(); max > 0 && max < t.maxBytes) {
        t.maxBytes = max;
        t.ownMax = true;
    }
    t.easy = engine::Curl().easy_init();
    t.multi = engine::Curl().multi_init();
    if (!t.easy || !t.multi) {
        Fail("QorDownloadHttp: libcurl could not create a transfer");
        threading_ = false;
        return;
    }
    {
        std::lock_guard lock(thisLock_);
        buff_.Resize(kInitialBuffer);  // the memory mapped by earlier transfers stays for reuse
        capacity_ = kInitialBuffer;
        fill_ = 0;
    }

    // The header values go into a list of their own; the authorization is never logged (the
    // transfer runs without libcurl's verbose output) nor put into an error text.
    if (!auth_.empty()) t.headers = engine::Curl().slist_append(t.headers, ("AUTHORIZATION: " + auth_).c_str());
    t.headers = engine::Curl().slist_append(t.headers, ("Range: " + RangeValue(range_)).c_str());

    const long minRate = std::max(1L, std::min(stall_.minBytesPerSecond,
                                               limitSpeed_ == kNoLimit ? stall_.minBytesPerSecond
                                                                       : static_cast<long>(limitSpeed_ / 2)));
    CURL* e = t.easy;
    engine::Curl().easy_setopt(e, CURLOPT_URL, url_.c_str());
    engine::Curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
    engine::Curl().easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    engine::Curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    engine::Curl().easy_setopt(e, CURLOPT_WRITEDATA, &t);
    engine::Curl().easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    engine::SetRequestPolicy(e, stall_.connectSeconds);
    engine::Curl().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, minRate);
    engine::Curl().easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stall_.windowSeconds);
    engine::Curl().easy_setopt(e, CURLOPT_BUFFERSIZE, kSocketRead);  // few socket reads per read
    engine::Curl().multi_add_handle(t.multi, e);
    {
        std::lock_guard lock(multiLock_);
        multi_ = t.multi;
    }

    t.start = Clock::now();
    int running = 1;
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (threading_.load() && !finished) {
        t.readBytes = 0;  // a new read
        if (t.paused) {  // under a rate cap: wait until the pending bytes fit the average
            if (limitSpeed_ != kNoLimit && OverRate(t.sum + t.pending, t.Elapsed(), limitSpeed_)) {
                std::this_thread::sleep_for(t.RateWait(limitSpeed_));
                continue;
            }
            t.paused = false;
            engine::Curl().easy_pause(e, CURLPAUSE_CONT);  // hands the pending bytes to OnBody again
        }
        // libcurl waits for data (or its own time-outs); Stop wakes it.
        engine::Curl().multi_poll(t.multi, nullptr, 0, kPollMs, nullptr);
        if (!threading_.load()) break;
        engine::Curl().multi_perform(t.multi, &running);
        int queued = 0;
        while (CURLMsg* msg = engine::Curl().multi_info_read(t.multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                finished = true;
            }
        }
        if (!finished) std::this_thread::sleep_for(kReadPause);
    }
    {
        std::lock_guard lock(multiLock_);
        multi_ = nullptr;
    }

    if (finished) {
        engine::Curl().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t.status);
        if (t.status >= 400 && t.errorBodyCut) {
            Fail(t.errorBody + "\n[QorDownloadHttp: the error body was truncated after " +
                 std::to_string(kErrorBodyCap) + " bytes]");
        } else if (t.status >= 400) {
            Fail(t.errorBody.empty() ? "HTTP status " + std::to_string(t.status) : t.errorBody);
        } else if (!t.failure.empty()) {
            Fail(t.failure);
        } else if (result == CURLE_PARTIAL_FILE) {
            const curl_off_t len = t.ContentLength();
            Fail("QorDownloadHttp: the transfer was cut short: " + std::to_string(t.sum) + " of " +
                 std::to_string(len) + " bytes received from " + url_ + Detail(t.errorBuffer));
        } else if (result != CURLE_OK) {
            Fail("QorDownloadHttp: " + std::string(engine::Curl().easy_strerror(result)) + " (CURLcode " +
                 std::to_string(static_cast<int>(result)) + ") fetching " + url_ + Detail(t.errorBuffer));
        } else if (t.CheckLength()) {
            if (threading_.load()) done_ = true;
        } else {
            Fail(t.failure);
        }
    }
    threading_ = false;
}

}  // namespace qor
