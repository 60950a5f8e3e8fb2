// File and folder helpers for the writable data folder, and readers for the files that ship
// in the application package (its streaming assets). Paths are plain texts with "/" separators;
// nothing normalises them. Failures of the file system are raised as engine::PlatformError with
// the platform's kind (not found, invalid argument, already exists, I/O); nothing is caught here.
// A path or pattern holding a NUL byte names no file: every operation refuses it before use
// (InvalidArgument, "<operation>: path holds a NUL byte: <path with \0>").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/core/Bytes.h"

namespace qor {

class IOEx {
public:
    static bool isFile(const std::string& path);      // missing path: NotFound error
    static bool ExistFile(const std::string& path);   // a regular file (or a link to one)
    static void CreateFile(const std::string& path);  // the parent folder must exist
    static std::string GetFileName(const std::string& path);
    static std::string GetFileNameWithoutExtension(const std::string& path);  // no extension: InvalidArgument
    // ".txt" or ""; a leading dot starts no extension (".meta" has none), a trailing one is one (".").
    static std::string GetExtension(const std::string& path);
    static std::string GetDirName(const std::string& path);  // "a/b/c.txt" -> "a/b"; "c.txt" -> ""
    static std::string ReadAllText(const std::string& path);  // a leading UTF-8 byte-order mark is skipped
    static void WriteAllText(const std::string& path, std::string_view str);
    static void AppendAllText(const std::string& path, std::string_view text);  // the parent folder must exist
    static Bytes ReadAllBytes(const std::string& path);
    static void WriteAllBytes(const std::string& path, std::span<const std::uint8_t> bytes);
    // `path` is relative to the application package's streaming assets; null when it is missing.
    static std::optional<std::string> ReadAllTextFromStreamingAssets(const std::string& path);
    static std::optional<Bytes> ReadAllBytesFromStreamingAssets(const std::string& path);
    static bool ExistDir(const std::string& path);
    static void CreateDir(const std::string& path);
    static void DirDelete(const std::string& path, bool recursive);  // not recursive: must be empty
    static void FileDelete(const std::string& path);                  // a missing file is no error
    // Both create the parent folder of `to`; an existing `to` is AlreadyExists (FileCopy: unless overwrite).
    static void FileMove(const std::string& from, const std::string& to);
    static void FileCopy(const std::string& from, const std::string& to, bool overwrite);
    // Sorted, at any depth; each path is `dir` unchanged joined with the path below it.
    // searchPattern is an fnmatch(3) wildcard matched against the file name.
    static std::vector<std::string> GetDirFiles(const std::string& dir, const std::string& searchPattern);
    static std::vector<std::string> GetDirDirs(const std::string& dir);
    static bool isDirEmpty(const std::string& path);  // a missing folder: false

    // Internal: not reachable from the scripts.
    // Deletes the file and its path + ".meta"; when the file is missing nothing is deleted.
    static void DeleteFileWithMeta(const std::string& path);
    // Deletes the (empty) folder and its ".meta", then each parent that is left empty, upwards.
    static void DeleteDirectoryWithMeta(const std::string& path);
};

}  // namespace qor
