// MD5 digests rendered as 32 upper-case hexadecimal digits, no separators.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qor::SystemExt {

class MD5Helper {
public:
    // Streamed; a missing file: NotFound; a path holding a NUL byte: InvalidArgument.
    static std::string ComputeFileHash(const std::string& filepath);
    static std::string ComputeHash(std::string_view text);            // digest of the UTF-8 bytes
    static std::string ComputeHash(std::span<const std::uint8_t> bytes);

private:
    static std::string BuildString(std::span<const std::uint8_t> mbytes);
};

}  // namespace qor::SystemExt
