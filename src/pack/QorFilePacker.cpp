// The pack reader and the cache of opened packs; the writer is in QorFilePackerWriter.cpp.
#include "pack/QorFilePacker.h"

#include "pack/QorFilePacker_private.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/core/PathText.h"

namespace qor {

using engine::Log;
using namespace pack_detail;

namespace {
// Also the lowest valid offset for the table and for a record, since the data area starts right
// behind the header.
constexpr std::int64_t kHeaderSize = 16;  // table offset + extra-data offset
constexpr std::int64_t kLengthSize = 4;   // a record's or the extra block's length field
}  // namespace

// ---- the cache ------------------------------------------------------------------------------

std::map<std::string, std::shared_ptr<QorFilePacker>>& QorFilePacker::instanceMap() {
    // Built on the first call, so it does not depend on the order in which static objects of other
    // files are set up.
    static std::map<std::string, std::shared_ptr<QorFilePacker>> map;
    return map;
}

// A pack found in the map is handed out even when its source is closed. The key is the text as
// given, so two spellings of one path give two packs.
std::shared_ptr<QorFilePacker> QorFilePacker::FromFile(const std::string& path) {
    if (engine::HoldsNul(path)) {
        Log::Error("{}", engine::NulRefusal("QorFilePacker.FromFile", "path", path));
        return nullptr;
    }
    auto& map = instanceMap();
    if (auto it = map.find(path); it != map.end()) return it->second;  // reopens on demand
    std::shared_ptr<QorFilePacker> pack(new QorFilePacker(path));
    // The constructor cannot return a result, so an open source is the sign of success. A failed
    // pack is destroyed here, and a later call tries the path again.
    if (!pack->isOpened()) return nullptr;
    map.emplace(path, pack);
    return pack;
}

// Such a pack carries its path too, so Release on it may find a cached pack under that path; the
// identity check there leaves that one alone.
std::unique_ptr<QorFilePacker> QorFilePacker::OpenUncached(const std::string& path) {
    if (engine::HoldsNul(path)) {
        Log::Error("{}", engine::NulRefusal("QorFilePacker.OpenUncached", "path", path));
        return nullptr;
    }
    std::unique_ptr<QorFilePacker> pack(new QorFilePacker(path));
    if (!pack->isOpened()) return nullptr;
    return pack;
}

void QorFilePacker::Release() {
    fp.close();
    if (fileName.empty()) return;
    auto& map = instanceMap();
    auto it = map.find(fileName);
    if (it == map.end() || it->second.get() != this) return;  // a newer pack may hold the path
    // The moved pointer is destroyed on return, after the erase, so this object outlives the map's
    // work on its entry.
    auto keep = std::move(it->second);  // the cache may hold the last reference to this
    map.erase(it);
}

// A pack still held elsewhere keeps its table and path and reopens on its next read, but a later
// FromFile builds a second object for that path.
void QorFilePacker::ReleaseAll() {
    auto& map = instanceMap();
    for (auto& [path, pack] : map) pack->fp.close();
    map.clear();
}

std::size_t QorFilePacker::ReleaseUnused() {
    auto& map = instanceMap();
    std::size_t dropped = 0;
    for (auto it = map.begin(); it != map.end();) {
        // A count of 1 is the map's own pointer; a pack that a caller also holds counts 2 or more
        // and stays.
        if (it->second.use_count() == 1) {
            it->second->fp.close();
            it = map.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    return dropped;
}

// ---- opening --------------------------------------------------------------------------------

QorFilePacker::QorFilePacker(const std::string& path) {
    if (!fp.open(path)) {
        Log::Error("文件不存在 {}", path);
        return;
    }
    // Set before parsing because the parser's error messages print it. After a failed open it
    // stays empty, which the reading methods take as a pack that never loaded.
    fileName = path;
    if (!QorFilePackerInner()) failTable();
}

QorFilePacker::~QorFilePacker() = default;

// Returns the object to the state of a failed open. The parser may have stored some entries before
// it met the damage, and none of them may be found afterwards.
void QorFilePacker::failTable() {
    fp.close();
    fileName.clear();
    fileArr.clear();
    fileOff.clear();
    tableOff = 0;
    extOff = -1;
}

// Checks the header, then walks the table from T to E and stops at the first fault, leaving the
// cleanup to failTable. Example: a pack with one 3-byte file a.txt has its record at 16 and T = 16
// + 4 + 3 = 23; the entry takes 4 + 5 + 8 = 17 bytes, so the pack ends at 40.
bool QorFilePacker::QorFilePackerInner() {
    const std::int64_t size = fp.getSize();
    if (size < kHeaderSize) {
        Log::Error("{}: {} bytes are too few for a pack header", fileName, size);
        return false;
    }
    std::uint8_t header[kHeaderSize];
    if (!fp.readAt(0, header)) return false;
    const std::int64_t T = LoadI64(header);
    extOff = LoadI64(header + 8);

    // T equal to the size passes: that is a pack with neither table entries nor extra data.
    if (T < kHeaderSize || T > size) {
        Log::Error("{}: table offset {} lies outside 16..{}", fileName, T, size);
        return false;
    }
    // The upper bound leaves room for the block's length field; the length itself is checked when
    // GetExtData reads it.
    if (extOff != -1 && (extOff < T || extOff > size - kLengthSize)) {
        Log::Error("{}: extra-data offset {} lies outside {}..{}", fileName, extOff, T, size - kLengthSize);
        return false;
    }
    const std::int64_t E = extOff != -1 ? extOff : size;
    tableOff = T;
    if (T == E) return true;  // an empty pack

    std::vector<std::uint8_t> table(static_cast<size_t>(E - T));
    if (!fp.readAt(T, table)) return false;

    fileArr.reserve(table.size() / (4 + 16 + 8));  // a guess; short names are the usual case
    const std::uint8_t* p = table.data();
    size_t left = table.size();
    while (left > 0) {
        const std::int64_t at = T + static_cast<std::int64_t>(table.size() - left);
        if (left < 4 + 8) {
            Log::Error("{}: table entry at {} is cut short ({} bytes left)", fileName, at, left);
            return false;
        }
        const std::uint32_t n = LoadU32(p);
        // The test above keeps this subtraction from wrapping. With 17 bytes left, a name may take
        // at most 5.
        if (n > left - 4 - 8) {
            Log::Error("{}: name length {} at {} runs past the table end {}", fileName, n, at, E);
            return false;
        }
        std::string& name = fileArr.emplace_back(reinterpret_cast<const char*>(p + 4), n);
        for (char& c : name)
            if (static_cast<unsigned char>(c) > 0x7F) c = '?';
        const std::int64_t rec = LoadI64(p + 4 + n);
        // The record's length field must end by T. With T = 16 the upper bound is 12, so an entry
        // there is refused whatever its offset.
        if (rec < kHeaderSize || rec > T - kLengthSize) {
            Log::Error("{}: record offset {} of \"{}\" lies outside the data area 16..{}", fileName, rec, name,
                       T - kLengthSize);
            return false;
        }
        // An equal name overwrites the offset here while fileArr keeps both, so the list can be
        // longer than the map.
        fileOff.insert_or_assign(NameKey(name), rec);
        p += 4 + n + 8;
        left -= 4 + size_t(n) + 8;
    }
    return true;
}

// ---- reading --------------------------------------------------------------------------------

bool QorFilePacker::isOpened() const { return fp.is_open(); }

bool QorFilePacker::reopen() {
    // The table is not parsed again: the offsets from the first opening stay in use, and reads
    // check them against the newly opened source.
    if (fp.is_open()) return true;
    if (fp.open(fileName)) return true;
    Log::Error("文件不存在 {}", fileName);
    return false;
}

// The pointer leads into the map, which does not change after construction, so closing the source
// leaves it valid.
const std::int64_t* QorFilePacker::find(std::string_view name) const {
    auto it = fileOff.find(LowerName{name});
    return it == fileOff.end() ? nullptr : &it->second;
}

std::optional<Bytes> QorFilePacker::GetFile(const std::string& infn) {
    if (engine::HoldsNul(infn)) {
        Log::Error("{}", engine::NulRefusal("QorFilePacker.GetFile", "name", infn));
        return std::nullopt;
    }
    if (fileName.empty()) {
        Log::Error("未写入文件，不能取得偏移");
        return std::nullopt;
    }
    if (!reopen()) return std::nullopt;
    const std::int64_t* rec = find(infn);
    if (!rec) return std::nullopt;
    // For a.txt in the parser's example the limit is 23 - 16 - 4 = 3 bytes. The parser's bound on
    // record offsets keeps it from going negative.
    return fp.readBlock(*rec, tableOff - *rec - kLengthSize);  // the contents stay in the data area
}

// Answers from the table in memory, so it works with the source closed; an absent name leaves the
// source as it is.
std::int64_t QorFilePacker::getFileOffset(const std::string& name) {
    if (engine::HoldsNul(name)) {
        Log::Error("{}", engine::NulRefusal("QorFilePacker.getFileOffset", "name", name));
        return -1;
    }
    if (fileName.empty()) {
        Log::Error("未写入文件，不能取得偏移");
        return -1;
    }
    const std::int64_t* rec = find(name);
    if (!rec) {
        Log::Error("文件不存在 {}", AsciiLower(name));
        return -1;
    }
    fp.close();
    return *rec + kLengthSize;
}

std::optional<std::pair<std::int64_t, std::uint32_t>> QorFilePacker::entryExtent(const std::string& name) {
    if (fileName.empty()) {
        Log::Error("未写入文件，不能取得偏移");
        return std::nullopt;
    }
    const auto it = fileOff.find(std::string_view(name));  // the table's own spelling: no lower-casing
    // The name is looked up first, so an absent one does not open the source.
    if (it == fileOff.end() || !reopen()) return std::nullopt;
    const std::int64_t* rec = &it->second;
    std::uint8_t field[kLengthSize];
    if (!fp.readAt(*rec, field)) return std::nullopt;
    const std::uint32_t len = LoadU32(field);
    // Only the length field is read here, so a record running into the table must be caught now,
    // as readBlock does for GetFile.
    if (len > tableOff - *rec - kLengthSize) {
        Log::Error("{}: the record at {} claims {} bytes, past the data area end {}", fileName, *rec, len, tableOff);
        return std::nullopt;
    }
    return std::pair{*rec + kLengthSize, len};
}

std::optional<Bytes> QorFilePacker::GetExtData() {
    if (extOff == -1 || fileName.empty()) return std::nullopt;
    if (!reopen()) return std::nullopt;
    // The block may fill the rest of the file behind its length field.
    return fp.readBlock(extOff, fp.getSize() - extOff - kLengthSize);
}

void QorFilePacker::ParseFiles(const std::function<void(const std::string&)>& cb) const {
    // The callback gets references into this list, so the pack must outlive the whole loop.
    for (const auto& name : fileArr) cb(name);
}

}  // namespace qor
