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
// longer than the table) fails to open or to read with an error log; nothing is allocated
// beyond the size of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "pack/QorFilePackerFp.h"
#include "util/IOEx.h"

namespace qor {

class QorFilePacker {
public:
    // Opened packs are cached by the exact path text; null (and nothing cached) when the
    // source cannot be opened or its table is damaged.
    static std::shared_ptr<QorFilePacker> FromFile(const std::string& path);
    static void ReleaseAll();

    bool isOpened() const;
    std::optional<Bytes> GetFile(const std::string& infn);  // names are matched in lower case
    std::int64_t getFileOffset(const std::string& name);    // -1 when absent; closes the source
    std::optional<Bytes> GetExtData();
    void ParseFiles(const std::function<void(const std::string&)>& cb) const;
    void Release();

    // The writer: packs every file under `folder` (sorted: a folder's files by name, then its
    // sub-folders by name), or the listed full paths in their order. Extra data absent or empty
    // means none. I/O failures propagate as engine::PlatformError.
    static void Pack(const std::string& folder, const std::string& out_fn,
                     std::optional<std::span<const std::uint8_t>> ext_data = std::nullopt);
    static void Pack(const std::string& folder, const std::vector<std::string>& files, const std::string& out_fn,
                     std::optional<std::span<const std::uint8_t>> ext_data = std::nullopt);

    const std::vector<std::string>& names() const { return fileArr; }
    const std::string& path() const { return fileName; }

    ~QorFilePacker();

private:
    QorFilePacker();                           // a writer
    explicit QorFilePacker(const std::string& path);  // a reader: opens and parses
    bool QorFilePackerInner();

    static void GetFile(const std::string& path, const std::string& base_path, std::vector<std::string>& FileList);
    void AddFile(const std::string& _fn);
    void Write(const std::string& ref_floder, const std::string& _fn, std::optional<std::span<const std::uint8_t>> ext_data);

    std::vector<std::string> fileArr;                    // reader: table names in order; writer: input paths
    std::unordered_map<std::string, std::int64_t> fileOff;  // name -> record offset (of the length field)
    QorFilePackerFp fp;                                  // the data source
    std::string fileName;                                // path opened from; empty when opening failed
    std::int64_t extOff = -1;                            // -1: the pack has no extra data

    static std::map<std::string, std::shared_ptr<QorFilePacker>>& instanceMap();  // open packs by path
};

}  // namespace qor
