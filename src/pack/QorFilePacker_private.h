// Helpers shared by the pack reader and writer (little-endian integers and ASCII lower case),
// and the writer's own state.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace qor::pack_detail {

inline std::uint32_t LoadU32(const std::uint8_t* p) {
    // Widening each byte first keeps the shifts unsigned; a promoted signed int could reach its
    // sign bit with the top byte. Bytes 78 56 34 12 (hex) give 0x12345678.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::int64_t LoadI64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    // Runs from the highest byte down, so p[7] ends up on top and p[0] lowest.
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return static_cast<std::int64_t>(v);
}

inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void StoreI64(std::uint8_t* p, std::int64_t v) {
    // Splitting the unsigned bit pattern lets negatives round-trip through LoadI64: -1 becomes
    // eight 0xFF bytes.
    const auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLower(std::string s) {
    for (char& c : s) c = AsciiLower(c);
    return s;
}

// What QorFilePacker::Pack writes: the input files, each once, in the order added.
class PackWriter {
public:
    // Appends every file under `path` (which ends with "/") to `FileList`: a folder's files by
    // name in byte order, then its sub-folders by name.
    static void GetFile(const std::string& path, std::vector<std::string>& FileList);

    // Takes `_fn` unless already taken; a missing file, or a path holding a NUL byte, is left
    // out with an error log.
    void AddFile(const std::string& _fn);

    // Writes the pack of the files taken to `_fn`, naming each by its path under `ref_floder`
    // (absolute, with a trailing "/"). Written beside `_fn` and renamed into place.
    void Write(const std::string& ref_floder, const std::string& _fn,
               std::optional<std::span<const std::uint8_t>> ext_data) const;

private:
    std::vector<std::string> inputs;        // the input paths, in the order added
    std::unordered_set<std::string> added;  // inputs as a set, for AddFile's duplicate test
};

}  // namespace qor::pack_detail
