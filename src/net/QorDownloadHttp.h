// Resumable HTTP download: fetches one resource from a byte offset to its end on a worker thread
// of its own and hands the received bytes to the main thread in batches, polled once a frame.
// Nothing is kept on disk; the caller appends what `data()` returns wherever it wants.
//
// The worker reads, pauses 30 ms, reads again: each read takes what has arrived, at most about
// 4 MiB (so up to about 130 MiB/s), into the receive buffer. There are two buffers: the frame
// takes the filled one as it is and the worker goes on in the other, so while the frame keeps up
// neither grows past 8 MiB, and each byte is copied once: from libcurl's piece into the buffer.
//
// Transport (libcurl): TLS with peer and host verification, redirects followed (at most 10,
// http and https only; a custom AUTHORIZATION header is not sent on to another host), no proxy
// settings of our own. Stall limits (StallLimits): the connection must be made within 30 s, and a
// transfer that moves fewer than 100 bytes per second for 60 s in a row fails (libcurl measures
// the rate over its last few seconds; the minimum drops to half the rate cap, at least 1, when the
// cap is lower). A request from an offset above 0 that the server answers with 200 (it ignored
// the range and sends byte 0 on) fails before any byte is taken, so a resumed file is never
// corrupted. A transfer longer than MaxBytes fails before its bytes are kept, and at most
// kErrorBodyCap bytes of an error response's body are kept (the text then says it was truncated).
// Failures are reported through GetError only; nothing here writes to the log.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qor {

class QorDownloadHttp {
public:
    static constexpr std::size_t kInitialBuffer = 1048576;  // receive buffer at the start, bytes
    static constexpr float kNoLimit = std::numeric_limits<float>::max();
    static constexpr std::int64_t kDefaultMaxBytes = 1073741824;  // 1 GiB: largest transfer by default
    static constexpr std::size_t kErrorBodyCap = 65536;  // bytes of an error body kept as the error text

    // When a transfer gives up instead of hanging.
    struct StallLimits {
        long connectSeconds = 30;        // connection (with TLS handshake) must be made in this time
        long minBytesPerSecond = 100;    // below this rate ...
        long windowSeconds = 60;         // ... for this long, the transfer fails
    };

    QorDownloadHttp();
    ~QorDownloadHttp();  // stops the transfer and joins the worker
    QorDownloadHttp(const QorDownloadHttp&) = delete;
    QorDownloadHttp& operator=(const QorDownloadHttp&) = delete;

    // Ends any earlier transfer, then fetches `url` from byte `range` on (negative: bytes 0 to
    // -range). limit_speed: cap on the average rate in bytes per second, 0 or less for none.
    // auth: the AUTHORIZATION header's value, not sent when empty. An earlier error stays recorded.
    // The offset is 64-bit, so a resource over 2 GiB resumes past that mark. A url or auth holding
    // a NUL byte is refused: the failure is recorded at once and nothing is fetched.
    void Start(const std::string& url, std::int32_t limit_speed, const std::string& auth, std::int64_t range);
    // Ends the transfer and waits for the worker. Bytes already received stay available.
    void Stop();
    // Whether bytes are waiting to be taken.
    bool HasFill() const { return fill_.load() > 0; }

    // The bytes that arrived since the last call, or nothing (none arrived, or the worker is
    // inside a read at this moment: the frame never waits for the network). The filled receive
    // buffer itself is handed over, not a copy: the view stays valid until the next GetData (or
    // the object's end), which gives that buffer back to the worker to fill again.
    std::optional<std::span<const std::uint8_t>> GetData();
    // The whole announced length has arrived.
    bool IsDone() const { return done_.load(); }
    // Text of the last failure; empty while none was recorded (never reset by Start).
    std::string GetError() const;
    bool IsError() const;

    // Current size of the receive buffer (it grows by doubling and never shrinks); 0 before the
    // first transfer.
    std::size_t BufferCapacity() const { return capacity_.load(); }

    // The most body bytes one transfer may bring (the part asked for, not the whole resource):
    // an announced length above it fails at once, a body that grows past it fails as it passes;
    // no byte over it is kept. 0 or less: no maximum but the supported 2147483647. Default
    // kDefaultMaxBytes; applies to transfers started afterwards.
    std::int64_t GetMaxBytes() const { return maxBytes_.load(); }
    void SetMaxBytes(std::int64_t bytes) { maxBytes_ = bytes; }

    // Applies to transfers started afterwards; call while no transfer runs.
    void SetStallLimits(const StallLimits& limits) { stall_ = limits; }

    // The pacing decision: whether the average rate over the whole transfer so far (`sum` bytes
    // in `elapsedSeconds`) is above `limitSpeed`. Bytes that would lift it above are held back
    // (the transfer pauses) until the average allows them, so the cap holds whatever the read size.
    static bool OverRate(std::int64_t sum, double elapsedSeconds, float limitSpeed);
    // The Range header's value for a start offset ("bytes=5000-"; negative: "bytes=0-5").
    static std::string RangeValue(std::int64_t range);

private:
    struct Transfer;  // the worker's libcurl handles and per-transfer state

    // A receive buffer: anonymous memory mapped on its own, so that growth remaps the pages
    // already there instead of allocating, copying and faulting them in again. New bytes are
    // uninitialised (nothing zeroes them first): only the first fill_ bytes are ever handed out.
    class Buffer {
    public:
        Buffer() = default;
        ~Buffer();
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        void swap(Buffer& other) noexcept {
            std::swap(bytes_, other.bytes_);
            std::swap(size_, other.size_);
            std::swap(mapped_, other.mapped_);
        }
        std::uint8_t* data() const { return bytes_; }
        std::size_t size() const { return size_; }
        // Makes it `n` bytes long; the bytes below both sizes stay. The mapping only grows:
        // memory once mapped (and faulted in) is kept for the next growth. Throws std::bad_alloc.
        void Resize(std::size_t n);

    private:
        std::uint8_t* bytes_ = nullptr;
        std::size_t size_ = 0;    // bytes in use
        std::size_t mapped_ = 0;  // bytes mapped, at least size_
    };

    void ThreadFun();
    void Fail(std::string text);
    // Appends received bytes to buff_ (brought to the current size after a swap); called by the
    // worker under thisLock_, once per piece that libcurl hands over. When the piece fills the
    // buffer (or would overflow it) the buffer doubles (as often as the piece needs) and the
    // result is true: the read is over.
    void Append(const char* bytes, std::size_t n);

    Buffer buff_;                           // receive buffer; its first fill_ bytes are not taken yet
    Buffer taken_;                          // the buffer GetData handed out last; swapped with buff_ on the next take
    std::atomic<std::int32_t> fill_{0};     // bytes waiting at the start of buff_
    std::atomic<std::size_t> capacity_{0};  // size of the receive buffer the worker fills, readable without the lock
    std::string url_;                       // the resource of the current transfer
    float limitSpeed_ = kNoLimit;           // bytes per second; kNoLimit: no cap
    std::string auth_;                      // AUTHORIZATION value; empty: no header. Never logged.
    std::int64_t range_ = 0;                // first byte requested (negative: see RangeValue)
    std::atomic<bool> done_{false};         // the whole announced length has arrived
    std::atomic<bool> threading_{false};    // the transfer loop may continue; cleared by Stop
    std::thread thread_;                    // the current worker; not joinable when none
    mutable std::mutex errorLock_;          // guards errorInner_
    std::string errorInner_;                // last failure's text; empty: none recorded
    std::mutex thisLock_;                   // guards buff_ (and the swap with taken_) between the worker and GetData
    std::atomic<bool> locking_{false};      // the worker holds thisLock_ around one append
    StallLimits stall_;                     // limits for the next transfer
    std::atomic<std::int64_t> maxBytes_{kDefaultMaxBytes};  // see GetMaxBytes; 0 or less: none
    void* multi_ = nullptr;                 // the worker's libcurl multi handle while it runs (for Stop's wake-up)
    std::mutex multiLock_;                  // guards multi_ between the worker and Stop
};

}  // namespace qor
