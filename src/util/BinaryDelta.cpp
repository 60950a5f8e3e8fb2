/*
 * Makes and applies binary deltas that are zstd frames compressed with the source file as their
 * prefix, so applying one needs the same source bytes. Both directions derive the window from the
 * two file sizes through one function, which keeps the decompressor's limit in step with what the
 * compressor used. Making works in memory and throws on failure; applying streams through the
 * caller's read and write and reports failure in the result's error. Pieces reach write before the
 * last checks have run, so the output counts only once Apply returns without an error.
 */
#include "util/BinaryDelta.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "platform/engine/core/Errors.h"
#include "util/MD5Helper.h"

namespace qor::delta {

namespace {

// These deleters let unique_ptr free a context on every way out, including when Check throws.
struct FreeC {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct FreeD {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// zstd returns sizes and error codes in the same size_t; ZSTD_isError tells them apart, so a
// result must pass here before it is used as a size.
void Check(size_t rc, const char* step) {
    if (ZSTD_isError(rc))
        engine::ThrowError(engine::ErrorKind::IO, fmt::format("delta: {}: {}", step, ZSTD_getErrorName(rc)));
}

}  // namespace

// Finds the smallest power of two that covers the larger file. For 1,000,000 and 1,500,000 bytes,
// 2^20 is 1,048,576 and too small, so the answer is 21, provided kMaxWindowLog allows it.
int WindowLogFor(std::uint64_t sourceSize, std::uint64_t targetSize) {
    const std::uint64_t larger = std::max<std::uint64_t>({sourceSize, targetSize, 1});
    int log = ZSTD_WINDOWLOG_MIN;
    while (log <= kMaxWindowLog && (std::uint64_t{1} << log) < larger) ++log;
    // The loop may step one past the maximum, which marks sizes that do not fit; 0 is never a
    // valid log, so callers test for it.
    return log > kMaxWindowLog ? 0 : log;
}

std::string Make(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target, int level) {
    const int windowLog = WindowLogFor(source.size(), target.size());
    if (windowLog == 0)
        engine::ThrowError(engine::ErrorKind::InvalidArgument,
                           fmt::format("delta: versions of {} and {} bytes are larger than the {} bytes a delta covers",
                                       source.size(), target.size(), std::uint64_t{1} << kMaxWindowLog));
    const std::unique_ptr<ZSTD_CCtx, FreeC> c(ZSTD_createCCtx());
    if (!c) engine::ThrowError(engine::ErrorKind::IO, "delta: out of memory for the compressor");
    Check(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, std::clamp(level, 1, ZSTD_maxCLevel())), "level");
    Check(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_windowLog, windowLog), "window");
    Check(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_enableLongDistanceMatching, 1), "long-distance matching");
    Check(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_checksumFlag, 1), "checksum");
    // The prefix is referenced, not copied, and serves the next frame only: source must stay alive
    // and unchanged until ZSTD_compress2 returns.
    Check(ZSTD_CCtx_refPrefix(c.get(), source.data(), source.size()), "source");
    // ZSTD_compressBound is the worst case, so one call has room enough; the string is then cut to
    // the bytes written.
    std::string out(ZSTD_compressBound(target.size()), '\0');
    const size_t n = ZSTD_compress2(c.get(), out.data(), out.size(), target.data(), target.size());
    Check(n, "compress");
    out.resize(n);
    return out;
}

Applied Apply(std::span<const std::uint8_t> source, std::uint64_t targetSize,
              const std::function<std::size_t(std::span<std::uint8_t> into)>& read,
              const std::function<bool(std::string_view piece)>& write) {
    Applied a;
    const int windowLog = WindowLogFor(source.size(), targetSize);
    if (windowLog == 0) {
        a.error = fmt::format("a file of {} bytes is larger than a delta may make", targetSize);
        return a;
    }
    const std::unique_ptr<ZSTD_DCtx, FreeD> d(ZSTD_createDCtx());
    SystemExt::MD5Stream md5;
    if (!d) {
        a.error = "out of memory for the decompressor";
        return a;
    }
    // The window the sizes allow, never the one the delta asks for: the memory stays bounded.
    for (const size_t rc : {ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, windowLog),
                            ZSTD_DCtx_refPrefix(d.get(), source.data(), source.size())}) {
        if (ZSTD_isError(rc)) {
            a.error = fmt::format("the decompressor refuses its settings: {}", ZSTD_getErrorName(rc));
            return a;
        }
    }
    std::vector<std::uint8_t> in(ZSTD_DStreamInSize()), out(ZSTD_DStreamOutSize());
    bool header = false, ended = false;
    for (;;) {
        const std::size_t n = read(in);
        if (n == 0) break;
        if (ended) {
            a.error = "bytes follow the end of the delta";
            return a;
        }
        ZSTD_inBuffer input{in.data(), n, 0};
        if (!header) {
            // The size the frame records must be the listed one (a short first read is checked
            // by the decompressor itself).
            ZSTD_frameHeader h{};
            if (ZSTD_getFrameHeader(&h, in.data(), n) == 0) {
                header = true;
                if (h.frameType != ZSTD_frame) {
                    a.error = "not a delta (a skippable frame)";
                    return a;
                }
                // A frame that records no size passes here and is held to targetSize by the
                // running count and the final comparison.
                if (h.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && h.frameContentSize != targetSize) {
                    a.error = fmt::format("the delta makes {} bytes, the manifest gives {}", h.frameContentSize, targetSize);
                    return a;
                }
            }
        }
        for (;;) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            const size_t rc = ZSTD_decompressStream(d.get(), &output, &input);
            if (ZSTD_isError(rc)) {
                a.error = fmt::format("the delta does not apply: {}", ZSTD_getErrorName(rc));
                return a;
            }
            if (output.pos > 0) {
                // a.size never exceeds targetSize, so the subtraction cannot wrap. With a target
                // of 100 bytes and 90 made, a piece of 20 is more than the remaining 10 and is
                // refused before it is written.
                if (output.pos > targetSize - a.size) {
                    a.error = fmt::format("the delta makes more than the {} bytes the manifest gives", targetSize);
                    return a;
                }
                md5.Update(std::span<const std::uint8_t>(out.data(), output.pos));
                a.size += output.pos;
                if (!write(std::string_view(reinterpret_cast<const char*>(out.data()), output.pos))) {
                    a.error = "stopped";
                    return a;
                }
            }
            // Zero means the frame is complete and fully flushed. Input left over is refused here;
            // bytes arriving in a later read are refused by the ended test above.
            if (rc == 0) {
                ended = true;
                if (input.pos < input.size) {
                    a.error = "bytes follow the end of the delta";
                    return a;
                }
                break;
            }
            // A full output buffer may hide more output inside the decompressor, so the loop goes
            // round again even when the input is used up.
            if (input.pos == input.size && output.pos < output.size) break;  // more input needed
        }
    }
    if (!ended) {
        a.error = "the delta ends early";
        return a;
    }
    if (a.size != targetSize) {
        a.error = fmt::format("the delta makes {} bytes, the manifest gives {}", a.size, targetSize);
        return a;
    }
    // Set only on success, and computed from the pieces as they were made, so the caller can
    // compare digests without reading the file back.
    a.md5 = md5.Final();
    return a;
}

}  // namespace qor::delta
