// Key-value preferences with text values, persisted in the per-user data folder.
// File format (one pair a line): key TAB value LF, with "\\", "\t", "\n", "\r" escaped in both.
// A key holding a NUL byte is refused by every operation (PlatformError, InvalidArgument); values
// may hold any byte.
// Every change rewrites the file atomically (temporary file, flush to disk, rename), so a crash
// leaves either the old or the new file, never a half-written one.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qor::engine {

class Prefs {
public:
    static constexpr const char* kFileName = "prefs.tsv";

    // Loads <folder>/prefs.tsv if present; a missing file is an empty set.
    explicit Prefs(std::string folder);

    std::string GetString(std::string_view key, std::string_view fallback = "") const;
    bool HasKey(std::string_view key) const;
    // Both throw PlatformError (IO) when the file cannot be written; memory is then unchanged.
    void SetString(std::string_view key, std::string_view value);
    void DeleteKey(std::string_view key);

    const std::string& filePath() const { return path_; }

private:
    void Save(const std::map<std::string, std::string, std::less<>>& values) const;

    std::string path_;  // <folder>/prefs.tsv
    std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace qor::engine
