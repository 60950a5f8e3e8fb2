// Helpers shared by the pack reader and writer: little-endian integers and ASCII lower case.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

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

}  // namespace qor::pack_detail
