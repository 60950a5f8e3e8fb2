// The data source under a pack: an ordinary file, or a file inside the application package
// (a path that begins with the streaming-assets location followed by "/") read through the
// native asset-manager functions. Reads stop and fail on a short source; they never wait.
//
// An ordinary file is also mapped read-only, so that a read builds its result straight from
// the mapping (one copy, no zero fill, no read call). Before touching the mapping a read checks
// the file's current size: a file truncated under an open pack fails the read instead of
// faulting (only a truncation racing the copy itself would still fault). Files that cannot be
// mapped are read with pread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qor {

class QorFilePackerFp {
public:
    QorFilePackerFp() = default;
    ~QorFilePackerFp();
    QorFilePackerFp(const QorFilePackerFp&) = delete;
    QorFilePackerFp& operator=(const QorFilePackerFp&) = delete;

    // Closes whatever is open first; false when `fn` names no readable file (nothing is logged).
    bool open(const std::string& fn);
    // `size` bytes at `off`, then `off` advances by `size`; null with an error log when nothing
    // is open, the range lies outside the source or the source ends first.
    std::optional<std::vector<std::uint8_t>> read(std::int64_t size, std::int64_t& off);
    // Fills `out` from the bytes at `off`; false with an error log on the same faults as read().
    bool readAt(std::int64_t off, std::span<std::uint8_t> out);
    // A length-prefixed block at `off`: a 4-byte little-endian length L, then L bytes. A length
    // above `limit` is refused with an error log, as are the faults of read().
    std::optional<std::vector<std::uint8_t>> readBlock(std::int64_t off, std::int64_t limit);
    void close();
    std::int64_t getSize() const { return size; }
    bool is_open() const { return opened; }

private:
    bool usable(std::int64_t off, std::int64_t count) const;  // open and [off, off + count) in the source; logs
    std::int64_t currentSize() const;  // of the mapped file now; -1 with an error log
    bool reaches(std::int64_t now, std::int64_t end) const;  // `now` (a currentSize) holds `end` bytes; logs
    bool blockFits(std::int64_t off, std::uint32_t len, std::int64_t limit) const;  // logs
    bool copy(std::int64_t off, std::span<std::uint8_t> out) const;  // range already checked
    std::optional<std::vector<std::uint8_t>> fetch(std::int64_t off, std::int64_t count) const;  // likewise

    bool opened = false;
    int rfs = -1;                         // descriptor of the open ordinary file; -1 when none
    std::int64_t size = 0;                // total bytes of the open source; 0 when closed
    std::intptr_t fd = 0;                 // native asset handle; 0 when none
    const std::uint8_t* view = nullptr;   // read-only mapping of all `size` bytes of rfs; null when none
    std::string name;                     // the path opened, for messages; empty when closed
};

}  // namespace qor
