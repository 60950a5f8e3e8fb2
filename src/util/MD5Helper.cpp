#include "util/MD5Helper.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <memory>
#include <vector>

#include <fmt/format.h>
#include "platform/engine/Crypto.h"
#include "platform/engine/Errors.h"
#include "platform/engine/PathText.h"
#include "util/IOEx_private.h"

namespace qor::SystemExt {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;  // bytes read from a file per hashing step

[[noreturn]] void ThrowCrypto(const char* step) {
    const engine::CryptoApi& c = engine::Crypto();
    const unsigned long err = c.err_get_error();
    char text[256] = "unknown error";
    if (err != 0) c.err_error_string_n(err, text, sizeof text);
    c.err_clear_error();
    engine::ThrowError(engine::ErrorKind::IO, fmt::format("MD5: {}: {}", step, text));
}

// An MD5 hashing context, released on every path out of the caller.
class Md5 {
public:
    Md5() : ctx_(engine::Crypto().md_ctx_new()) {
        if (!ctx_) ThrowCrypto("EVP_MD_CTX_new");
        const engine::CryptoApi& c = engine::Crypto();
        if (c.digest_init_ex(ctx_.get(), c.md5(), nullptr) != 1) ThrowCrypto("EVP_DigestInit_ex");
    }

    void Update(std::span<const std::uint8_t> bytes) {
        if (engine::Crypto().digest_update(ctx_.get(), bytes.data(), bytes.size()) != 1) ThrowCrypto("EVP_DigestUpdate");
    }

    std::vector<std::uint8_t> Final() {
        std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
        unsigned int len = 0;
        if (engine::Crypto().digest_final_ex(ctx_.get(), digest.data(), &len) != 1) ThrowCrypto("EVP_DigestFinal_ex");
        digest.resize(len);
        return digest;
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { engine::Crypto().md_ctx_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

}  // namespace

std::string MD5Helper::ComputeFileHash(const std::string& filepath) {
    engine::RefuseNul("ComputeFileHash", filepath);
    const util_private::UniqueFd fd = util_private::OpenOrThrow(filepath, O_RDONLY, "ComputeFileHash");
    Md5 md5;
    std::vector<std::uint8_t> block(kBlockSize);
    for (;;) {
        const std::size_t n = util_private::ReadSome(fd, block, "ComputeFileHash", filepath);
        if (n == 0) break;
        md5.Update(std::span(block).first(n));
    }
    return BuildString(md5.Final());
}

std::string MD5Helper::ComputeDescriptorHash(int fd, const std::string& what) {
    Md5 md5;
    std::vector<std::uint8_t> block(kBlockSize);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) util_private::ThrowErrno(errno, "ComputeDescriptorHash", what);
        if (n == 0) break;
        md5.Update(std::span(block).first(static_cast<std::size_t>(n)));
        at += n;
    }
    return BuildString(md5.Final());
}

std::string MD5Helper::ComputeFileRangeHash(const std::string& filepath, std::uint64_t offset, std::uint64_t length) {
    engine::RefuseNul("ComputeFileRangeHash", filepath);
    const util_private::UniqueFd fd = util_private::OpenOrThrow(filepath, O_RDONLY, "ComputeFileRangeHash");
    Md5 md5;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, length)));
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - done));
        const ssize_t n = ::pread(fd.get(), block.data(), want, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) util_private::ThrowErrno(errno, "ComputeFileRangeHash", filepath);
        if (n == 0)
            engine::ThrowError(engine::ErrorKind::IO,
                               fmt::format("ComputeFileRangeHash: {} ends at byte {}, before the {} bytes from {}",
                                           filepath, offset + done, length, offset));
        md5.Update(std::span(block).first(static_cast<std::size_t>(n)));
        done += static_cast<std::uint64_t>(n);
    }
    return BuildString(md5.Final());
}

std::string MD5Helper::ComputeHash(std::string_view text) {
    return ComputeHash(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string MD5Helper::ComputeHash(std::span<const std::uint8_t> bytes) {
    Md5 md5;
    md5.Update(bytes);
    return BuildString(md5.Final());
}

std::string MD5Helper::BuildString(std::span<const std::uint8_t> mbytes) {
    std::string out;
    out.reserve(mbytes.size() * 2);
    for (const std::uint8_t b : mbytes) fmt::format_to(std::back_inserter(out), "{:02X}", b);
    return out;
}

}  // namespace qor::SystemExt
