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
    // Not script-visible: the digest of everything an open file holds, read from its start with
    // positioned reads (the descriptor's offset is left alone); a failed read: IO naming `what`.
    static std::string ComputeDescriptorHash(int fd, const std::string& what);
    // Not script-visible: the digest of `length` bytes of a file from byte `offset` (a packed
    // file's contents), streamed. A missing file: NotFound; a file that ends before the range
    // does: IO; a path holding a NUL byte: InvalidArgument.
    static std::string ComputeFileRangeHash(const std::string& filepath, std::uint64_t offset, std::uint64_t length);

private:
    static std::string BuildString(std::span<const std::uint8_t> mbytes);
};

}  // namespace qor::SystemExt
