// Building blocks of package builds (the project build, qorpack's commands): the failure type,
// the opened-pack handle, folder listing, outputs that appear whole or not at all, output
// folders replaced as a whole, and code packs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pack/QorFilePacker.h"

namespace qor::dev {

namespace fs = std::filesystem;

// A failure the user can act on; what() is "<what>: <subject>". `code` is the exit code a
// command reports it with (1: a bad input or an I/O failure).
class Failure : public std::runtime_error {
public:
    Failure(std::string_view what, std::string_view subject, int code = 1);
    int code() const { return code_; }

private:
    int code_;
};

// The text of a path for messages, as the user gave it.
inline std::string Shown(const fs::path& p) { return p.generic_string(); }

std::string ToLowerAscii(std::string_view s);
bool IsAscii(std::string_view s);
std::string Count(size_t n, std::string_view noun);  // "1 file", "2 files"

// A pack opened through the reader for one command; released again (dropped from the reader's
// cache) when the handle ends, so a later command on a rewritten file sees the new contents.
class OpenPack {
public:
    explicit OpenPack(const std::string& path);  // Failure when missing or damaged
    ~OpenPack();
    OpenPack(const OpenPack&) = delete;
    OpenPack& operator=(const OpenPack&) = delete;

    QorFilePacker* operator->() const { return pack_.get(); }
    const std::string& path() const { return path_; }

    struct Entry {
        std::int64_t offset = -1;  // of the contents' first byte; -1: the entry cannot be read
        std::int64_t size = -1;    // bytes; -1: the entry cannot be read
    };
    Entry locate(const std::string& name) const;
    Bytes read(const std::string& name) const;  // Failure when absent or unreadable

private:
    std::string path_;
    std::shared_ptr<QorFilePacker> pack_;
};

// Regular files under `folder` in packing order: a folder's files by name, then its sub-folders
// by name. Names beginning with "." (files and folders) are left out; links to folders are not followed.
struct FoundFile {
    fs::path path;    // full path
    std::string rel;  // relative to the folder, "/"-separated, letter case kept
};
std::vector<FoundFile> ListFiles(const fs::path& folder);

// The reader's name for a relative path: lower case.
inline std::string EntryName(std::string_view rel) { return ToLowerAscii(rel); }

// Why `name` is not a plain relative path that stays inside a folder ("" when it is).
std::string UnsafeRelativePath(std::string_view name);

// True when `inner` is `outer` or lies under it (both made absolute; links resolved where they exist).
bool IsWithin(const fs::path& inner, const fs::path& outer);

// A new empty file or folder next to `target` (same folder, so a rename onto it is atomic),
// removed when the guard ends unless it was committed. Files and folders get the mode the umask
// gives new ones; a PrivateFile stays readable and writable by its owner only (0600).
class TempPath {
public:
    enum class Kind { File, PrivateFile, Folder };
    TempPath(const fs::path& target, std::string_view tag, Kind kind);
    ~TempPath();
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;

    const fs::path& path() const { return path_; }
    void commitTo(const fs::path& target);  // rename onto target; the guard then owns nothing
    void release() { path_.clear(); }       // keep it as it is

private:
    fs::path path_;
};

// Writes bytes to `target` via a temporary next to it and a rename.
void WriteWhole(const fs::path& target, std::span<const std::uint8_t> bytes);
void CopyWhole(const fs::path& from, const fs::path& target);

std::uint64_t FileSize(const fs::path& p);

// `p` made absolute and normalised, without a trailing separator.
fs::path Clean(const fs::path& p);

// Packs `files` (found under `folder`, in that order) into `target` through the pack writer;
// the pack appears at `target` only when complete. Extra data empty or absent: none.
void PackInto(const fs::path& folder, const std::vector<FoundFile>& files, const fs::path& target,
              std::optional<std::span<const std::uint8_t>> ext);

// ---------------------------------------------------------------------------------------------
// Output folders, built beside their final place and swapped in whole. Each holds a ".qorpack"
// marker, so that a folder qorpack did not write is never replaced (unless empty).

inline constexpr const char* kMarker = ".qorpack";  // the tool's name: folders it writes keep it

void CheckReplaceable(const fs::path& dir);                                 // Failure when not ours
void CheckApart(const fs::path& a, const fs::path& b, const char* what);  // Failure when nested
void WriteText(const fs::path& file, std::string_view text);
void WriteMarker(const fs::path& dir);
// Puts the finished folder in place of `target`; the previous one goes only once the new one is there.
void SwapIn(TempPath& stage, const fs::path& target);

// ---------------------------------------------------------------------------------------------
// Code packs

// Copies the Lua sources (*.lua, recursively) under `lua` into `staged` as code pack entries:
// <path without ".lua">.bytes in lower case (Entry/lua_entry.lua -> entry/lua_entry.bytes).
// Other files are left out. Returns the number of scripts; Failure when two sources give one
// entry or a name is not ASCII.
size_t StageScripts(const fs::path& lua, const fs::path& staged);

// The extra data of a patch code pack made for `basePack`: the base pack file's MD5 digest as
// text (32 upper-case hexadecimal digits), which the script loader compares with the base it
// opens. Failure when `basePack` is missing or not a pack.
Bytes BaseDigest(const std::string& basePack);

}  // namespace qor::dev
