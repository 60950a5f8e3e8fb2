/*
 * Gives random access to the bytes of one source, chosen when it is opened: an asset in the
 * application package, read through the asset manager, or a regular disk file, read through a
 * memory map or, where mapping failed, with pread. The fields fd, rfs and view record which source
 * is active, and copy and fetch pick their way by them. readAt, read and readBlock check the range
 * against the size taken at opening before any byte is touched. For a mapped file the current size
 * is asked again before each read, because the file may have shrunk since.
 */
#include "pack/QorFilePackerFp.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "pack/QorFilePacker_private.h"
#include "platform/engine/core/AssetManager.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/core/PathText.h"

namespace qor {

using engine::Log;

namespace {

// The asset name of a path inside the application package: the path with every occurrence of
// the streaming-assets location + "/" removed; null when the path is not under that location
// (or no engine exists).
std::optional<std::string> PackageName(const std::string& fn) {
    const std::optional<std::string> folder = engine::PackageFolder();
    if (!folder || folder->empty()) return std::nullopt;
    // The slash is part of the prefix, so a sibling folder whose name merely begins with the same
    // text does not match.
    const std::string prefix = *folder + "/";
    if (fn.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string out;
    size_t from = 0;
    // Copies the text between occurrences. With the prefix "pkg/", "pkg/a/pkg/b" yields nothing,
    // then "a/", and the append below adds "b", giving "a/b".
    for (size_t at; (at = fn.find(prefix, from)) != std::string::npos; from = at + prefix.size())
        out.append(fn, from, at - from);
    out.append(fn, from, std::string::npos);
    return out;
}

}  // namespace

QorFilePackerFp::~QorFilePackerFp() { close(); }

// ---- opening and closing --------------------------------------------------------------------

bool QorFilePackerFp::open(const std::string& fn) {
    // Drops the earlier source first, so reopening leaks no handle and a failed open leaves the
    // object closed.
    close();
    if (engine::HoldsNul(fn)) return false;  // it would open the file named by the text before the NUL
    if (auto asset = PackageName(fn)) {
        const std::intptr_t h = asset_mgr_open(asset->c_str());
        if (!h) return false;
        const std::int64_t n = asset_mgr_filesize(h);
        // The handle is not stored in fd yet, so close() would miss it; it has to be given back
        // here.
        if (n < 0) {
            asset_mgr_close(h);
            return false;
        }
        fd = h;
        size = n;
    } else {
        // Read-only: a reader writes nothing, and packs in read-only folders must open.
        int d;
        do d = ::open(fn.c_str(), O_RDONLY | O_CLOEXEC);
        while (d < 0 && errno == EINTR);
        if (d < 0) return false;
        struct stat st {};
        // A directory also opens read-only without an error, so the file type has to be checked.
        if (::fstat(d, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(d);
            return false;
        }
        // From here the object owns the descriptor. It stays open beside the map because
        // currentSize needs it.
        rfs = d;
        size = st.st_size;
        // mmap refuses a length of zero, so an empty file stays unmapped but still counts as
        // opened.
        if (size > 0) {
            void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, rfs, 0);
            // A failed mapping is no error: view stays null and reads go through pread.
            if (p != MAP_FAILED) view = static_cast<const std::uint8_t*>(p);
        }
    }
    name = fn;
    opened = true;
    return true;
}

void QorFilePackerFp::close() {
    // Unmapping needs the mapped length, so it must come before size is reset.
    if (view) {
        ::munmap(const_cast<std::uint8_t*>(view), static_cast<size_t>(size));
        view = nullptr;
    }
    size = 0;
    // Descriptor 0 is a valid one, so -1 marks "none" here, while an asset handle uses 0 for that.
    if (rfs >= 0) {
        ::close(rfs);
        rfs = -1;
    }
    if (fd != 0) {
        asset_mgr_close(fd);
        fd = 0;
    }
    name.clear();
    opened = false;
}

// ---- checks ---------------------------------------------------------------------------------

bool QorFilePackerFp::usable(std::int64_t off, std::int64_t count) const {
    if (!opened) {
        Log::Error("文件未开启");
        return false;
    }
    // Subtracting instead of adding off and count avoids overflow, and the test of off before it
    // keeps the difference from going negative. With 40 bytes, 4 at 36 pass and 5 do not; zero
    // bytes at 40 pass.
    if (off < 0 || count < 0 || off > size || count > size - off) {
        Log::Error("{}: read of {} bytes at {} lies outside its {} bytes", name, count, off, size);
        return false;
    }
    return true;
}

// Asks the descriptor, as size only holds the value from opening. The -1 for a failure is turned
// down by reaches, which adds no second message.
std::int64_t QorFilePackerFp::currentSize() const {
    struct stat st {};
    if (::fstat(rfs, &st) != 0) {
        Log::Error("{}: cannot check the file: {}", name, std::strerror(errno));
        return -1;
    }
    return st.st_size;
}

bool QorFilePackerFp::reaches(std::int64_t now, std::int64_t end) const {
    if (now < 0) return false;
    // Touching a mapped page that lies wholly past the end of a shrunk file raises SIGBUS instead
    // of returning an error, so the read is refused beforehand. A file that has grown passes.
    if (now < end) {
        Log::Error("{}: the file shrank to {} bytes, before the read up to {}", name, now, end);
        return false;
    }
    return true;
}

// Applies two bounds: limit is the room the caller grants the contents, without the length field,
// and usable adds the end of the source. The caller must already have checked the 4 bytes at off.
bool QorFilePackerFp::blockFits(std::int64_t off, std::uint32_t len, std::int64_t limit) const {
    if (len > limit) {
        Log::Error("{}: the block at {} claims {} bytes, more than the {} it may hold", name, off, len, limit);
        return false;
    }
    return usable(off + 4, len);
}

// ---- reading --------------------------------------------------------------------------------

bool QorFilePackerFp::copy(std::int64_t off, std::span<std::uint8_t> out) const {
    // The range must have passed usable; this function checks only what may have changed since
    // opening.
    if (view) {
        if (!reaches(currentSize(), off + static_cast<std::int64_t>(out.size()))) return false;
        std::copy_n(view + off, out.size(), out.data());
        return true;
    }
    if (fd != 0) {
        // The asset manager lends its own buffer until the next call: copy out at once.
        asset_mgr_seek(fd, off);
        // One call takes at most INT32_MAX bytes and may return fewer, so it repeats until the
        // output is full.
        while (!out.empty()) {
            const auto want = static_cast<std::int32_t>(std::min<size_t>(out.size(), INT32_MAX));
            const void* p = nullptr;
            const std::int32_t got = asset_mgr_read(fd, &p, want);
            // More bytes than asked for would overrun the output in the memcpy below, so that
            // counts as a failure too.
            if (got <= 0 || got > want || !p) {
                Log::Error("{}: the package asset ended {} bytes early", name, out.size());
                return false;
            }
            std::memcpy(out.data(), p, static_cast<size_t>(got));
            out = out.subspan(static_cast<size_t>(got));
        }
        return true;
    }
    while (!out.empty()) {
        // pread takes the offset as an argument and leaves the descriptor's position alone, so
        // reads do not depend on each other's order.
        const ssize_t got = ::pread(rfs, out.data(), out.size(), off);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            Log::Error("{}: read at {} failed: {}", name, off, std::strerror(errno));
            return false;
        }
        // Zero means the end of the file; without this exit the loop would never finish.
        if (got == 0) {
            Log::Error("{}: the file ended at {}, {} bytes early", name, off, out.size());
            return false;
        }
        off += got;
        out = out.subspan(static_cast<size_t>(got));
    }
    return true;
}

// Like copy, but builds the vector itself, so mapped and asset bytes go in without zeroing the
// memory first. count must have passed usable, which rules out a negative value.
std::optional<std::vector<std::uint8_t>> QorFilePackerFp::fetch(std::int64_t off, std::int64_t count) const {
    const auto n = static_cast<size_t>(count);
    if (view) {
        if (!reaches(currentSize(), off + count)) return std::nullopt;
        return std::vector<std::uint8_t>(view + off, view + off + n);
    }
    std::vector<std::uint8_t> out;
    if (fd != 0) {  // appended chunk by chunk: no zero fill
        out.reserve(n);
        asset_mgr_seek(fd, off);
        while (out.size() < n) {
            const auto want = static_cast<std::int32_t>(std::min<size_t>(n - out.size(), INT32_MAX));
            const void* p = nullptr;
            const std::int32_t got = asset_mgr_read(fd, &p, want);
            if (got <= 0 || got > want || !p) {
                Log::Error("{}: the package asset ended {} bytes early", name, n - out.size());
                return std::nullopt;
            }
            const auto* b = static_cast<const std::uint8_t*>(p);
            out.insert(out.end(), b, b + got);
        }
        return out;
    }
    // pread needs a buffer of full size. With no map and no asset, copy goes straight to its pread
    // loop.
    out.resize(n);
    if (!copy(off, out)) return std::nullopt;
    return out;
}

bool QorFilePackerFp::readAt(std::int64_t off, std::span<std::uint8_t> out) {
    return usable(off, static_cast<std::int64_t>(out.size())) && copy(off, out);
}

std::optional<std::vector<std::uint8_t>> QorFilePackerFp::read(std::int64_t count, std::int64_t& off) {
    if (!usable(off, count)) return std::nullopt;
    auto out = fetch(off, count);
    // The caller's offset moves only on success, so successive calls read on and a failed one
    // leaves it in place.
    if (out) off += count;
    return out;
}

// Reads a 4-byte length at off and returns the contents behind it. With off = 16, limit = 3 and a
// stored length of 3, the result is bytes 20 to 22; a stored length of 4 is refused before
// anything is allocated.
std::optional<std::vector<std::uint8_t>> QorFilePackerFp::readBlock(std::int64_t off, std::int64_t limit) {
    if (!usable(off, 4)) return std::nullopt;
    if (view) {  // one size check covers the length and the contents
        const std::int64_t now = currentSize();
        if (!reaches(now, off + 4)) return std::nullopt;
        const std::uint32_t len = pack_detail::LoadU32(view + off);
        // blockFits tests against the limit and the size at opening, reaches against the size just
        // fetched; both must hold before the contents are touched.
        if (!blockFits(off, len, limit) || !reaches(now, off + 4 + len)) return std::nullopt;
        return std::vector<std::uint8_t>(view + off + 4, view + off + 4 + len);
    }
    std::uint8_t field[4];
    if (!copy(off, field)) return std::nullopt;
    const std::uint32_t len = pack_detail::LoadU32(field);
    if (!blockFits(off, len, limit)) return std::nullopt;
    return fetch(off + 4, len);
}

}  // namespace qor
