// The pack writer: collects the input files, names them, and writes header, records, table and
// extra data in one sequential pass (the header is patched at the end).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "pack/QorFilePacker.h"
#include "pack/QorFilePacker_private.h"
#include "platform/engine/core/Errors.h"
#include "platform/engine/core/FileReplace.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/core/PathText.h"

namespace qor {

using engine::ErrorKind;
using engine::Log;
using namespace pack_detail;
namespace fs = std::filesystem;

namespace {

// Limit for any size before it is cast to std::uint32_t. A length of 4294967295 still fits; one
// byte more would wrap to a stored 0 and disagree with the bytes that follow it.
constexpr std::uint64_t kMaxLength = 0xFFFFFFFFu;  // what a 32-bit length field can hold

[[noreturn]] void ThrowErrno(int err, const std::string& what, const std::string& path) {
    engine::ThrowSystemError(std::error_code(err, std::system_category()), what, path);
}

// Reads errno at the call, so it belongs directly after the failed system call. Code that receives
// a saved error number uses the overload above.
[[noreturn]] void ThrowErrno(const std::string& what, const std::string& path) { ThrowErrno(errno, what, path); }

// The reference folder: the absolute, normalised `folder` with a trailing "/".
std::string ReferenceFolder(const std::string& folder) {
    std::error_code ec;
    fs::path abs = fs::absolute(folder, ec);
    if (ec) engine::ThrowSystemError(ec, "cannot resolve the folder", folder);
    // Normalising works on the text alone and resolves no links: "/data/./x/../b" becomes
    // "/data/b". The added "/" keeps the folder from matching inside a longer sibling name such as
    // "/data/bc/f.txt".
    std::string ref = abs.lexically_normal().string();
    if (ref.empty() || ref.back() != '/') ref += '/';
    return ref;
}

// `path` without any occurrence of `ref`, "\" as "/", ASCII lower case, and each non-ASCII
// UTF-8 character (or stray byte) as one "?".
std::string EntryName(const std::string& path, const std::string& ref) {
    std::string rel;
    size_t from = 0;
    // Each match is cut by copying only the text before it and resuming behind it. With `ref`
    // "/data/b/", the path "/data/b/Img\A.png" leaves "Img\A.png", which the second loop turns
    // into "img/a.png". A path that doesn't contain `ref` keeps its whole text.
    for (size_t at; (at = path.find(ref, from)) != std::string::npos; from = at + ref.size())
        rel.append(path, from, at - from);
    rel.append(path, from, std::string::npos);

    std::string out;
    out.reserve(rel.size());
    for (size_t i = 0; i < rel.size(); ++i) {
        const auto c = static_cast<unsigned char>(rel[i]);
        if (c < 0x80) {
            out += c == '\\' ? '/' : AsciiLower(static_cast<char>(c));
            continue;
        }
        out += '?';
        // The lead byte tells how many continuation bytes belong to the character. For E6 96 87
        // `follow` is 2, so both later bytes are skipped and the three give a single "?". The
        // 10xxxxxx test stops early on a cut-off sequence, so an ordinary character after it is
        // kept.
        int follow = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        while (follow-- > 0 && i + 1 < rel.size() && (static_cast<unsigned char>(rel[i + 1]) & 0xC0) == 0x80) ++i;
    }
    return out;
}

// Sequential buffered output to a descriptor (`path`'s, which stays the caller's to close);
// `off` counts every byte handed in.
class PackOutput {
public:
    // The buffer gets its full size once, and `used_` marks how much of it is pending. There is no
    // flush on destruction, so the owner must call flush() after the last append or lose the tail.
    PackOutput(int fd, const std::string& path) : path_(path), fd_(fd), buf_(kBufferSize) {}
    PackOutput(const PackOutput&) = delete;
    PackOutput& operator=(const PackOutput&) = delete;

    void append(const void* p, size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        while (n > 0) {
            if (used_ == buf_.size()) flush();
            const size_t k = std::min(n, buf_.size() - used_);
            std::copy_n(b, k, buf_.data() + used_);
            used_ += k;
            b += k;
            n -= k;
            // Counts bytes still in the buffer too, so `off` is the file position the next byte
            // will get, provided the descriptor started at position 0.
            off += static_cast<std::int64_t>(k);
        }
    }
    void appendU32(std::uint32_t v) {
        std::uint8_t b[4];
        StoreU32(b, v);
        append(b, 4);
    }
    void appendI64(std::int64_t v) {
        std::uint8_t b[8];
        StoreI64(b, v);
        append(b, 8);
    }

    // Appends `size` bytes read from `in` (named `name`) without holding the whole file.
    void appendFrom(int in, std::uint64_t size, const std::string& name) {
        // Reads go straight into the free part of the buffer, at most `size` bytes in total. A
        // file that grows meanwhile is cut at the length already stored in front of it.
        while (size > 0) {
            if (used_ == buf_.size()) flush();
            const size_t want = static_cast<size_t>(std::min<std::uint64_t>(size, buf_.size() - used_));
            const ssize_t got = ::read(in, buf_.data() + used_, want);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) ThrowErrno("cannot read the file", name);
            // The length prefix has already been appended, so a shorter body would shift
            // everything behind it; the whole pack is given up instead.
            if (got == 0) engine::ThrowError(ErrorKind::IO, "the file shrank while being packed: " + name);
            used_ += static_cast<size_t>(got);
            size -= static_cast<std::uint64_t>(got);
            off += got;
        }
    }

    void flush() {
        writeAll(buf_.data(), used_, -1);
        used_ = 0;
    }
    // Goes past the buffer and, through pwrite, leaves the descriptor's position alone. Bytes for
    // the same range must have been flushed before, or a later flush would write over these.
    void writeAt(std::int64_t at, const void* p, size_t n) { writeAll(static_cast<const std::uint8_t*>(p), n, at); }

    std::int64_t off = 0;

private:
    static constexpr size_t kBufferSize = 1 << 20;

    void writeAll(const std::uint8_t* p, size_t n, std::int64_t at) {  // at -1: the current position
        while (n > 0) {
            // Either call may take fewer bytes than asked, so the loop advances by `put` and goes
            // on with the rest; an interrupted call is repeated unchanged.
            const ssize_t put = at < 0 ? ::write(fd_, p, n) : ::pwrite(fd_, p, n, at);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) ThrowErrno("cannot write the pack", path_);
            p += put;
            n -= static_cast<size_t>(put);
            if (at >= 0) at += put;
        }
    }

    std::string path_;
    int fd_;
    std::vector<std::uint8_t> buf_;
    size_t used_ = 0;  // bytes of buf_ not yet written
};

// Appends one record: the file's length, then its contents.
void AppendRecord(PackOutput& out, const std::string& path) {
    int in;
    do in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (in < 0 && errno == EINTR);
    if (in < 0) ThrowErrno("cannot open the file", path);
    // Closes the input on each way out, including the exceptions thrown below and in appendFrom().
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    struct stat st {};
    // The size comes from the open descriptor rather than the path, so it belongs to the very file
    // that is read, even if the path is replaced in between.
    if (::fstat(in, &st) != 0) ThrowErrno("cannot read the file", path);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMaxLength)
        engine::ThrowError(ErrorKind::InvalidArgument,
                           "file too large for a pack (" + std::to_string(size) + " bytes, at most 4294967295): " + path);
    // A 5-byte file takes 9 bytes in the pack: 05 00 00 00, then its contents.
    out.appendU32(static_cast<std::uint32_t>(size));
    out.appendFrom(in, size, path);
}

}  // namespace

// ---- collecting the input -------------------------------------------------------------------

void QorFilePacker::Pack(const std::string& folder, const std::string& out_fn,
                         std::optional<std::span<const std::uint8_t>> ext_data) {
    engine::RefuseNul("QorFilePacker.Pack", folder);
    std::vector<std::string> files;
    // Listing starts from the resolved reference folder, so each path begins with exactly the
    // prefix that EntryName() later cuts off.
    PackWriter::GetFile(ReferenceFolder(folder), files);
    Pack(folder, files, out_fn, ext_data);
}

void QorFilePacker::Pack(const std::string& folder, const std::vector<std::string>& files, const std::string& out_fn,
                         std::optional<std::span<const std::uint8_t>> ext_data) {
    engine::RefuseNul("QorFilePacker.Pack", folder);
    engine::RefuseNul("QorFilePacker.Pack", out_fn);
    const std::string ref = ReferenceFolder(folder);
    // Returns before any output is created, so an existing pack at `out_fn` stays as it was.
    if (files.empty()) {
        Log::Error("路径内文件夹没有文件 {}", ref);
        return;
    }
    PackWriter writer;
    for (const auto& f : files) writer.AddFile(f);
    writer.Write(ref, out_fn, ext_data);
}

void PackWriter::GetFile(const std::string& path, std::vector<std::string>& FileList) {
    std::vector<std::string> files, dirs;
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    // Both opening the folder and increment() report through `ec`. Either failure ends the loop,
    // and the test after it turns that into an exception, so a partly read folder is not taken for
    // a complete one.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        // symlink_status() describes the link itself, so a linked folder fails the directory test;
        // status() below follows the link, so a linked regular file is still packed. Sockets,
        // devices and broken links are dropped.
        const fs::file_status st = it->symlink_status(sec);
        std::string name = it->path().filename().string();
        if (fs::is_directory(st))
            dirs.push_back(std::move(name));
        else if (fs::is_regular_file(it->status(sec)))  // a link to a folder is not followed: no loops
            files.push_back(std::move(name));
    }
    if (ec) engine::ThrowSystemError(ec, "cannot list the folder", path);
    std::sort(files.begin(), files.end());  // byte order: reproducible packs
    std::sort(dirs.begin(), dirs.end());
    for (const auto& f : files) FileList.push_back(path + f);
    // The added "/" keeps the rule that `path` ends with one, on which the plain joins here
    // depend. A folder holding c.txt, a/x.txt and b.txt yields b.txt, c.txt, a/x.txt.
    for (const auto& d : dirs) GetFile(path + d + "/", FileList);
}

void PackWriter::AddFile(const std::string& _fn) {
    // Compares the spelling only: "a.txt" and "./a.txt" count as two inputs.
    if (added.count(_fn)) return;
    if (engine::HoldsNul(_fn)) {  // left out like a missing file, never read as the shorter name
        Log::Error("{}", engine::NulRefusal("QorFilePacker.Pack", "path", _fn));
        return;
    }
    std::error_code ec;
    // With `ec`, a path that can't be examined counts as not being a regular file instead of
    // throwing.
    if (!fs::is_regular_file(_fn, ec)) {
        Log::Error("文件不存在 {}", _fn);
        return;
    }
    added.insert(_fn);
    inputs.push_back(_fn);
}

// ---- writing --------------------------------------------------------------------------------

void PackWriter::Write(const std::string& ref_floder, const std::string& _fn,
                       std::optional<std::span<const std::uint8_t>> ext_data) const {
    // The process id keeps two processes writing the same pack from sharing a temporary file.
    const std::string tmp = _fn + ".tmp" + std::to_string(::getpid());
    // Written beside the output and renamed into place at the end, so that a failure leaves
    // neither a partial pack nor a damaged previous one.
    auto fill = [&](int fd) {
        PackOutput out(fd, tmp);
        // Holds the place of the two header offsets, which are known only after the records are
        // written. The first record therefore starts at offset 16.
        const std::uint8_t placeholder[16] = {};
        out.append(placeholder, sizeof placeholder);

        std::unordered_map<std::string, std::int64_t> recordOff;  // name -> record offset
        std::vector<std::string> entryNames;
        entryNames.reserve(inputs.size());
        for (const auto& path : inputs) {
            entryNames.push_back(EntryName(path, ref_floder));
            // Must run before AppendRecord(), while `out.off` is still the record's start. Files
            // of 5 and 3 bytes get offsets 16 and 25, and the table then starts at 32.
            recordOff.insert_or_assign(entryNames.back(), out.off);  // a later equal name wins
            AppendRecord(out, path);
        }
        const std::int64_t tableOffset = out.off;
        // Writes one entry per input, even for equal names: "A.txt" and "a.txt" give two "a.txt"
        // entries, both pointing at the later record. An entry for that name takes 4 + 5 + 8 = 17
        // bytes. No entry count is stored.
        for (const auto& name : entryNames) {
            out.appendU32(static_cast<std::uint32_t>(name.size()));
            out.append(name.data(), name.size());
            out.appendI64(recordOff.find(name)->second);
        }
        // Stays -1 when there is no extra data; an empty span is treated like an absent one.
        std::int64_t extOff = -1;
        if (ext_data && !ext_data->empty()) {
            if (ext_data->size() > kMaxLength)
                engine::ThrowError(ErrorKind::InvalidArgument, "extra data too large for a pack: " + _fn);
            extOff = out.off;
            out.appendU32(static_cast<std::uint32_t>(ext_data->size()));
            out.append(ext_data->data(), ext_data->size());
        }
        // Has to come before writeAt(): in a pack smaller than the buffer the placeholder is still
        // pending, and flushing it later would wipe out the real header.
        out.flush();
        std::uint8_t header[16];
        StoreI64(header, tableOffset);
        StoreI64(header + 8, extOff);
        out.writeAt(0, header, sizeof header);
    };
    engine::ReplaceFileWith(
        _fn, fill,
        [&](engine::ReplaceStep step, int err, const std::string& tmpPath) {
            // Each group ends in a [[noreturn]] call, so no break is needed. A failed rename names
            // the final path, the other steps the temporary one.
            switch (step) {
                case engine::ReplaceStep::Create: ThrowErrno(err, "cannot create the pack", tmpPath);
                case engine::ReplaceStep::Write:
                case engine::ReplaceStep::Flush:
                case engine::ReplaceStep::Close: ThrowErrno(err, "cannot write the pack", tmpPath);
                case engine::ReplaceStep::Rename: ThrowErrno(err, "cannot move the pack into place", _fn);
            }
        },
        {.tmp = tmp, .flush = false, .mode = 0666});
}

}  // namespace qor
