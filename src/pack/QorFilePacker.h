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

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pack/QorFilePackerFp.h"
#include "util/IOEx.h"

namespace qor {

class QorFilePacker {
public:
    // Opened packs are cached by the exact path text; null (and nothing cached) when the
    // source cannot be opened or its table is damaged. A path, or a looked-up name, holding a
    // NUL byte is refused with an error log: null (getFileOffset: -1).
    static std::shared_ptr<QorFilePacker> FromFile(const std::string& path);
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
    QorFilePacker();                                  // a writer
    explicit QorFilePacker(const std::string& path);  // a reader: opens and parses
    bool QorFilePackerInner();
    bool reopen();                          // opens the source again when closed; logs on failure
    const std::int64_t* find(const std::string& name) const;  // its record offset; lower-cases `name`
    void failTable();                       // drops the table after a damaged open

    static void GetFile(const std::string& path, std::vector<std::string>& FileList);  // `path` ends with "/"
    void AddFile(const std::string& _fn);
    void Write(const std::string& ref_floder, const std::string& _fn, std::optional<std::span<const std::uint8_t>> ext_data);

    std::vector<std::string> fileArr;       // reader: table names in order; writer: input paths
    std::unordered_map<std::string, std::int64_t> fileOff;  // name -> record offset (a later equal name wins)
    QorFilePackerFp fp;                     // the data source; never opened by a writer
    std::string fileName;                   // path opened from; empty when opening failed
    std::int64_t tableOff = 0;              // T: where the data area ends; 0 before parsing
    std::int64_t extOff = -1;               // -1: the pack has no extra data
    std::unordered_set<std::string> added;  // writer: fileArr as a set, for AddFile's duplicate test

    static std::map<std::string, std::shared_ptr<QorFilePacker>>& instanceMap();  // open packs by path
};

}  // namespace qor
