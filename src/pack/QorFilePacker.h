// Pack files: many named files in one, with a name table at the end and optional extra data.
//
// Layout (all integers little-endian, offsets absolute from the start of the file):
//   0            8  table offset T: int64, position of the name table
//   8            8  extra-data offset X: int64, position of the extra-data block; -1 when none
//   16           .. data records back to back, one per packed file:
//                     4  length L (written int32, read uint32)
//                     L  the contents, unchanged (no compression, alignment or padding)
//   T            .. name table, one entry per record in record order, no count; it runs up to X,
//                   or to the end of the file when X is -1:
//                     4  name length N (written int32, read uint32)
//                     N  name: ASCII, no terminator, path relative to the packed folder with "/",
//                        lower case (non-ASCII characters are stored as "?")
//                     8  record offset: int64, position of the record's length field
//   X            .. extra-data block (only when X is not -1):
//                     4  length (written int32, read uint32), then that many opaque bytes
// A file's first byte is at its record offset + 4 (what getFileOffset reports); when two
// entries share a name, the later one wins on reading.
//
// The reader reads the header and the table (in one read) when a pack opens, and a file's
// contents only when asked. A damaged pack (truncated, an offset or length past the end, a name
// longer than the table, a record offset outside the data area 16..T-4) fails to open or to read
// with an error log; nothing is allocated beyond the size of the file. Names are decoded as
// ASCII (bytes above 0x7F read as "?"); lookups lower-case the requested name (ASCII only).
//
// The writer names a file by its path under the packed folder, "/"-separated and lower-cased;
// each non-ASCII character becomes one "?". Two files whose names differ only in letter case
// both get records; the table lists the name twice and both entries point at the later record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pack/QorFilePackerFp.h"
#include "platform/engine/core/Bytes.h"

namespace qor {

namespace pack_detail {


// Eight bytes with every ASCII capital turned into its small letter; other bytes unchanged.
inline std::uint64_t LowerWord(std::uint64_t x) noexcept {
    constexpr std::uint64_t k7f = 0x7f7f7f7f7f7f7f7full, k80 = 0x8080808080808080ull;
    const std::uint64_t low = x & k7f;                               // no carry leaves a byte below
    const std::uint64_t atLeastA = low + 0x3f3f3f3f3f3f3f3full;     // top bit: byte >= 'A'
    const std::uint64_t pastZ = low + 0x2525252525252525ull;        // top bit: byte > 'Z'
    return x | ((atLeastA & ~pastZ & ~x & k80) >> 2);               // +0x20 where a capital
}

// Word `i` (8 bytes, zero-padded past the end) of `s`, lower-cased when `lower`.
inline std::uint64_t NameWord(std::string_view s, std::size_t i, bool lower) noexcept {
    std::uint64_t w = 0;
    const std::size_t left = s.size() - i;
    if (left >= 8) {
        std::memcpy(&w, s.data() + i, 8);  // a fixed size: a single load
    } else if (s.size() >= 8) {
        std::memcpy(&w, s.data() + s.size() - 8, 8);  // the last eight bytes, shifted down to the tail
        w >>= 8 * (8 - left);
    } else {
        for (std::size_t k = s.size(); k-- > i;) w = w << 8 | static_cast<unsigned char>(s[k]);
    }
    return lower ? LowerWord(w) : w;
}

// Table names hash by their lower-cased bytes, so a LowerName finds the entry whose stored
// spelling equals its lower-cased text, while names given as text compare exactly.
struct NameHash {
    using is_transparent = void;
    static std::size_t Of(std::string_view s) noexcept {
        std::uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
        for (std::size_t i = 0; i < s.size(); i += 8) h = (h + NameWord(s, i, true)) * 0x87c37b91114253d5ull;
        h ^= h >> 33;  // the final mix: every input bit reaches the low bits a bucket takes
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return static_cast<std::size_t>(h);
    }
    std::size_t operator()(std::string_view s) const noexcept { return Of(s); }
};

// A requested name, read as if ASCII-lower-cased (the look-ups' rule) without making the copy,
// and its hash.
struct LowerName {
    explicit LowerName(std::string_view name) noexcept : text(name), hash(NameHash::Of(name)) {}
    std::string_view text;
    std::size_t hash;
};

// A table name with its hash, worked out once: a look-up walking a bucket takes the stored one.
struct NameKey {
    explicit NameKey(std::string name) : text(std::move(name)), hash(NameHash::Of(text)) {}
    std::string text;
    std::size_t hash;
};

struct NameKeyHash : NameHash {
    using NameHash::operator();
    std::size_t operator()(const NameKey& k) const noexcept { return k.hash; }
    std::size_t operator()(const LowerName& n) const noexcept { return n.hash; }
};

struct NameEq {
    using is_transparent = void;
    static bool Lowered(std::string_view probe, std::string_view key) noexcept {
        if (probe.size() != key.size()) return false;
        // From the end: names of one pack mostly share their folders and differ at the end.
        for (std::size_t i = (key.size() + 7) / 8; i-- > 0;)
            if (NameWord(probe, 8 * i, true) != NameWord(key, 8 * i, false)) return false;
        return true;
    }
    bool operator()(const NameKey& a, const NameKey& b) const noexcept { return a.hash == b.hash && a.text == b.text; }
    bool operator()(const LowerName& n, const NameKey& k) const noexcept {
        return n.hash == k.hash && Lowered(n.text, k.text);
    }
    bool operator()(const NameKey& k, const LowerName& n) const noexcept { return (*this)(n, k); }
    bool operator()(std::string_view s, const NameKey& k) const noexcept { return s == k.text; }
    bool operator()(const NameKey& k, std::string_view s) const noexcept { return s == k.text; }
};

}  // namespace pack_detail

class QorFilePacker {
public:
    // Opened packs are cached by the exact path text; null (and nothing cached) when the
    // source cannot be opened or its table is damaged. A path, or a looked-up name, holding a
    // NUL byte is refused with an error log: null (getFileOffset: -1).
    static std::shared_ptr<QorFilePacker> FromFile(const std::string& path);
    // The same, outside the cache: a pack of its own for a thread other than the main one (the
    // cache and a cached pack belong to the main thread). Null when FromFile would be.
    static std::unique_ptr<QorFilePacker> OpenUncached(const std::string& path);
    static void ReleaseAll();  // closes every cached pack's source and empties the cache
    // Drops the cached packs that only the cache still holds, closing their sources; the number
    // dropped. A later FromFile opens such a pack again.
    static std::size_t ReleaseUnused();

    bool isOpened() const;  // the data source is open (false after getFileOffset until the next read)
    std::optional<Bytes> GetFile(const std::string& infn);  // null when absent (silent) or unreadable (logged)
    std::int64_t getFileOffset(const std::string& name);    // first byte's position; -1 when absent; closes the source
    std::optional<Bytes> GetExtData();  // null when the pack has no extra data, or it is unreadable (logged)
    bool hasExtData() const { return extOff != -1 && !fileName.empty(); }  // the header names an extra block
    void ParseFiles(const std::function<void(const std::string&)>& cb) const;  // once per name, table order
    void Release();  // closes the source and drops the pack from the cache

    // For listings: the position of the file's first byte and its length (read from the record's
    // length field and checked against the data area). `name` is spelled exactly as in the table
    // (not lower-cased, so an entry that another writer stored with upper-case letters, which the
    // look-ups cannot reach, is found). Unlike getFileOffset it leaves the source open (reopening
    // it when closed). Null when absent (silent) or unreadable (logged).
    std::optional<std::pair<std::int64_t, std::uint32_t>> entryExtent(const std::string& name);

    // The writer: packs every file under `folder` (sorted: a folder's files by name in byte order,
    // then its sub-folders by name), or the listed full paths in their order. Extra data absent or
    // empty means none. The pack is written to a temporary sibling and renamed into place, so a
    // failed write leaves no partial output. Failures propagate as engine::PlatformError (a missing
    // folder: NotFound; a file too large for the 32-bit length field, or a folder or output path
    // holding a NUL byte: InvalidArgument). A listed file holding a NUL byte is left out with an
    // error log, like a missing one.
    static void Pack(const std::string& folder, const std::string& out_fn,
                     std::optional<std::span<const std::uint8_t>> ext_data = std::nullopt);
    static void Pack(const std::string& folder, const std::vector<std::string>& files, const std::string& out_fn,
                     std::optional<std::span<const std::uint8_t>> ext_data = std::nullopt);

    const std::vector<std::string>& names() const { return fileArr; }  // table order, duplicates kept
    const std::string& path() const { return fileName; }

    ~QorFilePacker();
    QorFilePacker(const QorFilePacker&) = delete;
    QorFilePacker& operator=(const QorFilePacker&) = delete;

private:
    explicit QorFilePacker(const std::string& path);  // opens and parses
    bool QorFilePackerInner();
    bool reopen();                          // opens the source again when closed; logs on failure
    const std::int64_t* find(std::string_view name) const;  // its record offset; `name` read lower-cased
    void failTable();                       // drops the table after a damaged open

    std::vector<std::string> fileArr;       // table names in order
    // name -> record offset (a later equal name wins)
    std::unordered_map<pack_detail::NameKey, std::int64_t, pack_detail::NameKeyHash, pack_detail::NameEq> fileOff;
    QorFilePackerFp fp;                     // the data source; never opened by a writer
    std::string fileName;                   // path opened from; empty when opening failed
    std::int64_t tableOff = 0;              // T: where the data area ends; 0 before parsing
    std::int64_t extOff = -1;               // -1: the pack has no extra data

    static std::map<std::string, std::shared_ptr<QorFilePacker>>& instanceMap();  // open packs by path
};

}  // namespace qor
