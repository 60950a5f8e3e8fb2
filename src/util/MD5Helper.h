// MD5 digests rendered as 32 upper-case hexadecimal digits, no separators.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // libcrypto's EVP_MD_CTX

namespace qor::SystemExt {

class MD5Stream;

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
    friend class MD5Stream;
    static std::string BuildString(std::span<const std::uint8_t> mbytes);
};

// Not script-visible: the digest of bytes given piece by piece, as a download receives them.
// libcrypto's failures throw IO.
class MD5Stream {
public:
    MD5Stream();
    ~MD5Stream();
    MD5Stream(const MD5Stream&) = delete;
    MD5Stream& operator=(const MD5Stream&) = delete;

    void Update(std::span<const std::uint8_t> bytes);
    void Update(std::string_view bytes) { Update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}); }
    // Adds the first `length` bytes of an open file, read with positioned reads (its offset is
    // left alone); a failed read, or a file shorter than `length`: IO naming `what`.
    void UpdateFromDescriptor(int fd, std::uint64_t length, const std::string& what);
    // The digest of the bytes given since the start or the last Final or Reset; starts again.
    std::string Final();
    void Reset();  // forgets the bytes given so far

private:
    ::evp_md_ctx_st* ctx_;  // made for MD5
};

}  // namespace qor::SystemExt
