// Binary deltas between two versions of a file: zstd frames compressed with the old version as a
// raw-content prefix (a dictionary of its bytes), with long-distance matching and a window that
// covers both versions, so that whatever the new version shares with the old one, anywhere in
// it, costs a few bytes. A delta is one zstd frame that records the new version's size.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qor::delta {

// The largest window (log2 of bytes) a delta is made or applied with: a version larger than
// 2^kMaxWindowLog bytes gets no delta, and applying one never holds more than that in memory.
constexpr int kMaxWindowLog = 27;  // 128 MiB

// The window a delta between versions of these sizes is made with, and the most an apply of it
// accepts; 0 when the larger one exceeds 2^kMaxWindowLog bytes (no delta for them).
int WindowLogFor(std::uint64_t sourceSize, std::uint64_t targetSize);

// The delta that turns `source` into `target` (zstd `level`, 1 to 19). Throws
// engine::PlatformError (InvalidArgument when the versions are too large for a delta).
std::string Make(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target, int level = 19);

// What Apply did: `error` empty on success, else why it stopped.
struct Applied {
    std::string error;
    std::uint64_t size = 0;  // bytes written
    std::string md5;         // of the bytes written, 32 upper-case hexadecimal digits (success only)
};

// Applies a delta to `source`: `read` fills a buffer with the delta's next bytes (0 at its end;
// it may throw), `write` takes each piece of the result (false stops the apply). Stops with an
// error, before writing past it, when the result would exceed `targetSize` bytes, when it ends
// short of them, when the delta is damaged or not a delta for `source`, and when it asks for a
// window larger than WindowLogFor(source.size(), targetSize) allows (the memory an apply takes
// is bounded by the sizes the manifest gives, not by the delta).
Applied Apply(std::span<const std::uint8_t> source, std::uint64_t targetSize,
              const std::function<std::size_t(std::span<std::uint8_t> into)>& read,
              const std::function<bool(std::string_view piece)>& write);

}  // namespace qor::delta
