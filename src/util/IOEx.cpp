#include "util/IOEx.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/engine/core/Errors.h"
#include "platform/engine/core/PathText.h"
#include "platform/engine/scene/Engine.h"
#include "util/IOEx_private.h"

namespace fs = std::filesystem;

namespace qor {

// ---------------------------------------------------------------------------------------------
// File descriptors (shared with MD5Helper.cpp through IOEx_private.h)
// ---------------------------------------------------------------------------------------------

namespace util_private {

void ThrowErrno(int err, const char* what, const std::string& path) {
    engine::ThrowSystemError(std::error_code(err, std::generic_category()), what, path);
}

namespace {
DeleteFault& Fault() {
    static DeleteFault fault;
    return fault;
}
}  // namespace

void SetDeleteFault(DeleteFault fault) { Fault() = std::move(fault); }

namespace {
// Fails the deletion `op` of `path` when the stand-in for the device says so.
void CheckDeleteFault(const char* op, const std::string& path) {
    if (const DeleteFault& fault = Fault())
        if (const int err = fault(op, path)) ThrowErrno(err, op, path);
}
}  // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

void UniqueFd::Close(const char* what, const std::string& path) {
    const int fd = fd_;
    fd_ = -1;
    // The descriptor is released even when close reports an error, so it is never retried.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) ThrowErrno(errno, what, path);
}

UniqueFd OpenOrThrow(const std::string& path, int flags, const char* what) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) ThrowErrno(errno, what, path);
    return UniqueFd(fd);
}

std::size_t ReadSome(const UniqueFd& fd, std::span<std::uint8_t> buf, const char* what, const std::string& path) {
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) ThrowErrno(errno, what, path);
    }
}

void WriteAll(const UniqueFd& fd, std::span<const std::uint8_t> bytes, const char* what, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno, what, path);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

}  // namespace util_private

using util_private::OpenOrThrow;
using util_private::ThrowErrno;
using util_private::UniqueFd;
using engine::RefuseNul;

namespace {

std::span<const std::uint8_t> AsBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

[[noreturn]] void ThrowEc(const std::error_code& ec, const char* what, const std::string& path) {
    engine::ThrowSystemError(ec, what, path);
}

// Creates the folder part of `path` with its ancestors; a bare file name needs none.
void CreateParentDir(const std::string& path, const char* what) {
    const fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) return;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) ThrowEc(ec, what, parent.string());
}

Bytes ReadWhole(const std::string& path, const char* what) {
    UniqueFd fd = OpenOrThrow(path, O_RDONLY, what);
    // The size is a hint only (files of the kernel's virtual folders report 0); reading runs to
    // the end of the file, growing the buffer as needed. One spare byte lets the first pass see
    // the end without a second allocation.
    struct stat st {};
    std::size_t capacity = 64 * 1024;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        capacity = static_cast<std::size_t>(st.st_size) + 1;
    Bytes out(capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        const std::size_t n = util_private::ReadSome(fd, std::span(out).subspan(used), what, path);
        if (n == 0) break;
        used += n;
    }
    out.resize(used);
    return out;
}

void WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes, int flags, const char* what) {
    UniqueFd fd = OpenOrThrow(path, O_WRONLY | O_CREAT | flags, what);
    util_private::WriteAll(fd, bytes, what, path);
    fd.Close(what, path);
}

// A path that must name an existing file (not a folder) for `what`.
void RequireFile(const std::string& path, const char* what) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) ThrowEc(ec, what, path);
    if (fs::is_directory(st)) ThrowErrno(EISDIR, what, path);
}

bool Exists(const std::string& path, const char* what) {
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(path, ec));
    if (ec && ec != std::errc::no_such_file_or_directory) ThrowEc(ec, what, path);
    return exists;
}

// Every entry below `dir` at any depth, in sorted order, as `dir` followed by its path below it.
// Folder links are listed but not entered, so a link cycle cannot make the walk endless.
template <typename Keep>
std::vector<std::string> Walk(const std::string& dir, const char* what, Keep keep) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec);
    if (ec) ThrowEc(ec, what, dir);
    std::vector<std::string> out;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code typeEc;
        const bool isDir = it->is_directory(typeEc);  // a dangling link counts as a file
        if (keep(*it, isDir)) out.push_back(it->path().string());
    }
    if (ec) ThrowEc(ec, what, dir);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------------

std::string IOEx::GetFileName(const std::string& path) {
    RefuseNul("GetFileName", path);
    return fs::path(path).filename().string();
}

std::string IOEx::GetExtension(const std::string& path) {
    RefuseNul("GetExtension", path);
    return fs::path(path).extension().string();
}

std::string IOEx::GetDirName(const std::string& path) {
    RefuseNul("GetDirName", path);
    return fs::path(path).parent_path().string();
}

std::string IOEx::GetFileNameWithoutExtension(const std::string& path) {
    RefuseNul("GetFileNameWithoutExtension", path);
    const std::string ext = GetExtension(path);
    if (ext.empty())
        engine::ThrowError(engine::ErrorKind::InvalidArgument,
                           "GetFileNameWithoutExtension: " + path + ": the name has no extension to remove");
    // Every occurrence goes, scanning left to right without re-scanning what was joined.
    const std::string name = GetFileName(path);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = name.find(ext, from)) != std::string::npos; from = at + ext.size())
        out.append(name, from, at - from);
    out.append(name, from);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

bool IOEx::isFile(const std::string& path) {
    RefuseNul("isFile", path);
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) ThrowEc(ec, "isFile", path);
    return !fs::is_directory(st);
}

bool IOEx::ExistFile(const std::string& path) {
    RefuseNul("ExistFile", path);
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

void IOEx::CreateFile(const std::string& path) {
    RefuseNul("CreateFile", path);
    WriteWhole(path, {}, O_TRUNC, "CreateFile");
}

std::string IOEx::ReadAllText(const std::string& path) {
    RefuseNul("ReadAllText", path);
    const Bytes bytes = ReadWhole(path, "ReadAllText");
    constexpr std::uint8_t kBom[] = {0xEF, 0xBB, 0xBF};
    const bool hasBom = bytes.size() >= 3 && std::equal(kBom, kBom + 3, bytes.begin());
    return std::string(bytes.begin() + (hasBom ? 3 : 0), bytes.end());
}

void IOEx::WriteAllText(const std::string& path, std::string_view str) {
    RefuseNul("WriteAllText", path);
    CreateParentDir(path, "WriteAllText");
    WriteWhole(path, AsBytes(str), O_TRUNC, "WriteAllText");
}

void IOEx::AppendAllText(const std::string& path, std::string_view text) {
    RefuseNul("AppendAllText", path);
    WriteWhole(path, AsBytes(text), O_APPEND, "AppendAllText");
}

Bytes IOEx::ReadAllBytes(const std::string& path) {
    RefuseNul("ReadAllBytes", path);
    return ReadWhole(path, "ReadAllBytes");
}

void IOEx::WriteAllBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    RefuseNul("WriteAllBytes", path);
    CreateParentDir(path, "WriteAllBytes");
    WriteWhole(path, bytes, O_TRUNC, "WriteAllBytes");
}

void IOEx::FileDelete(const std::string& path) {
    RefuseNul("FileDelete", path);
    util_private::CheckDeleteFault("FileDelete", path);
    // unlink (not remove) so that a folder at the path is refused rather than deleted.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) ThrowErrno(errno, "FileDelete", path);
}

void IOEx::FileMove(const std::string& from, const std::string& to) {
    RefuseNul("FileMove", from);
    RefuseNul("FileMove", to);
    // Both ends are checked before the target's folder is made, so a refused move leaves nothing behind.
    RequireFile(from, "FileMove");
    if (Exists(to, "FileMove")) ThrowErrno(EEXIST, "FileMove", to);
    CreateParentDir(to, "FileMove");
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec == std::errc::cross_device_link) {
        // Another file system: copy, then remove the source only once the copy is complete.
        fs::copy_file(from, to, fs::copy_options::none, ec);
        if (!ec) fs::remove(from, ec);
    }
    if (ec) ThrowEc(ec, "FileMove", from + " -> " + to);
}

void IOEx::FileCopy(const std::string& from, const std::string& to, bool overwrite) {
    RefuseNul("FileCopy", from);
    RefuseNul("FileCopy", to);
    RequireFile(from, "FileCopy");
    if (!overwrite && Exists(to, "FileCopy")) ThrowErrno(EEXIST, "FileCopy", to);
    CreateParentDir(to, "FileCopy");
    std::error_code ec;
    fs::copy_file(from, to, overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none, ec);
    if (ec) ThrowEc(ec, "FileCopy", from + " -> " + to);
}

// ---------------------------------------------------------------------------------------------
// Streaming assets (desktop: plain files below the package's streaming-assets folder)
// ---------------------------------------------------------------------------------------------

namespace {

std::string StreamingAssetLocation(const std::string& path) {
    return fmt::format("{0}/{1}", engine::Engine::Get().streamingAssetsPath(), path);
}

}  // namespace

std::optional<std::string> IOEx::ReadAllTextFromStreamingAssets(const std::string& path) {
    RefuseNul("ReadAllTextFromStreamingAssets", path);
    const std::string location = StreamingAssetLocation(path);
    if (!ExistFile(location)) return std::nullopt;
    return ReadAllText(location);
}

std::optional<Bytes> IOEx::ReadAllBytesFromStreamingAssets(const std::string& path) {
    RefuseNul("ReadAllBytesFromStreamingAssets", path);
    const std::string location = StreamingAssetLocation(path);
    if (!ExistFile(location)) return std::nullopt;
    return ReadAllBytes(location);
}

// ---------------------------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------------------------

bool IOEx::ExistDir(const std::string& path) {
    RefuseNul("ExistDir", path);
    std::error_code ec;
    return fs::is_directory(path, ec);
}

void IOEx::CreateDir(const std::string& path) {
    RefuseNul("CreateDir", path);
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) ThrowEc(ec, "CreateDir", path);
}

void IOEx::DirDelete(const std::string& path, bool recursive) {
    RefuseNul("DirDelete", path);
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) ThrowEc(ec, "DirDelete", path);
    if (!fs::is_directory(st)) ThrowErrno(ENOTDIR, "DirDelete", path);
    util_private::CheckDeleteFault("DirDelete", path);
    // remove_all deletes a link to a folder, never what it points to.
    if (recursive)
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);  // rmdir: refuses a folder that is not empty
    if (ec) ThrowEc(ec, "DirDelete", path);
}

std::vector<std::string> IOEx::GetDirFiles(const std::string& dir, const std::string& searchPattern) {
    RefuseNul("GetDirFiles", dir);
    RefuseNul("GetDirFiles", searchPattern, "pattern");
    return Walk(dir, "GetDirFiles", [&](const fs::directory_entry& e, bool isDir) {
        return !isDir && ::fnmatch(searchPattern.c_str(), e.path().filename().c_str(), 0) == 0;
    });
}

std::vector<std::string> IOEx::GetDirDirs(const std::string& dir) {
    RefuseNul("GetDirDirs", dir);
    return Walk(dir, "GetDirDirs", [](const fs::directory_entry&, bool isDir) { return isDir; });
}

bool IOEx::isDirEmpty(const std::string& path) {
    RefuseNul("isDirEmpty", path);
    if (!ExistDir(path)) return false;
    std::error_code ec;
    const fs::directory_iterator it(path, ec);
    if (ec) ThrowEc(ec, "isDirEmpty", path);
    return it == fs::directory_iterator();
}

// ---------------------------------------------------------------------------------------------
// Deletion together with the ".meta" companion files
// ---------------------------------------------------------------------------------------------

void IOEx::DeleteFileWithMeta(const std::string& path) {
    RefuseNul("DeleteFileWithMeta", path);
    if (!ExistFile(path)) return;  // a ".meta" without its file stays
    FileDelete(path);
    if (ExistFile(path + ".meta")) FileDelete(path + ".meta");
}

void IOEx::DeleteDirectoryWithMeta(const std::string& path) {
    RefuseNul("DeleteDirectoryWithMeta", path);
    if (!ExistDir(path)) return;
    // Each step deletes an existing folder, so the walk upwards always ends.
    for (std::string dir = path;;) {
        DirDelete(dir, false);
        if (ExistFile(dir + ".meta")) FileDelete(dir + ".meta");
        dir = GetDirName(dir);
        if (dir.empty() || !isDirEmpty(dir)) break;
    }
}

}  // namespace qor
