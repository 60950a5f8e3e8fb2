/*
 * Computes MD5 digests of texts, byte spans, files and parts of files through the libcrypto
 * functions that engine::Crypto() gives. The hash functions of MD5Helper feed an MD5Stream and
 * return its Final, so failure handling and rendering sit in one place. Files are read in blocks
 * of at most kBlockSize, so memory use does not grow with the file. Final starts the stream
 * afresh, which lets one stream make several digests in turn.
 */
#include "util/MD5Helper.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <memory>
#include <vector>

#include <fmt/format.h>
#include "platform/engine/core/Crypto.h"
#include "platform/engine/core/Errors.h"
#include "platform/engine/core/PathText.h"
#include "util/IOEx_private.h"

namespace qor::SystemExt {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;  // bytes read from a file per hashing step

// Reports the earliest error in libcrypto's queue and clears the rest, so that a later failure is
// not explained by a stale entry. With an empty queue the text stays "unknown error".
[[noreturn]] void ThrowCrypto(const char* step) {
    const engine::CryptoApi& c = engine::Crypto();
    const unsigned long err = c.err_get_error();
    char text[256] = "unknown error";
    if (err != 0) c.err_error_string_n(err, text, sizeof text);
    c.err_clear_error();
    engine::ThrowError(engine::ErrorKind::IO, fmt::format("MD5: {}: {}", step, text));
}

}  // namespace

std::string MD5Helper::ComputeFileHash(const std::string& filepath) {
    engine::RefuseNul("ComputeFileHash", filepath);
    const util_private::UniqueFd fd = util_private::OpenOrThrow(filepath, O_RDONLY, "ComputeFileHash");
    MD5Stream md5;
    std::vector<std::uint8_t> block(kBlockSize);
    for (;;) {
        const std::size_t n = util_private::ReadSome(fd, block, "ComputeFileHash", filepath);
        if (n == 0) break;
        md5.Update(std::span(block).first(n));
    }
    return md5.Final();
}

std::string MD5Helper::ComputeDescriptorHash(int fd, const std::string& what) {
    MD5Stream md5;
    std::vector<std::uint8_t> block(kBlockSize);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), at);
        // A read cut off by a signal is repeated at the same position, since `at` moves only after
        // bytes were hashed.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) util_private::ThrowErrno(errno, "ComputeDescriptorHash", what);
        if (n == 0) break;
        md5.Update(std::span(block).first(static_cast<std::size_t>(n)));
        at += n;
    }
    return md5.Final();
}

std::string MD5Helper::ComputeFileRangeHash(const std::string& filepath, std::uint64_t offset, std::uint64_t length) {
    engine::RefuseNul("ComputeFileRangeHash", filepath);
    const util_private::UniqueFd fd = util_private::OpenOrThrow(filepath, O_RDONLY, "ComputeFileRangeHash");
    MD5Stream md5;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, length)));
    for (std::uint64_t done = 0; done < length;) {
        // The last read is cut to the range: 100000 bytes are asked for as 65536 and then 34464,
        // so bytes beyond the range stay out of the digest.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - done));
        const ssize_t n = ::pread(fd.get(), block.data(), want, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) util_private::ThrowErrno(errno, "ComputeFileRangeHash", filepath);
        // The file ended early. Without this stop `done` would no longer grow and the loop would
        // never end.
        if (n == 0)
            engine::ThrowError(engine::ErrorKind::IO,
                               fmt::format("ComputeFileRangeHash: {} ends at byte {}, before the {} bytes from {}",
                                           filepath, offset + done, length, offset));
        md5.Update(std::span(block).first(static_cast<std::size_t>(n)));
        done += static_cast<std::uint64_t>(n);
    }
    return md5.Final();
}

std::string MD5Helper::ComputeHash(std::string_view text) {
    return ComputeHash(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string MD5Helper::ComputeHash(std::span<const std::uint8_t> bytes) {
    MD5Stream md5;
    md5.Update(bytes);
    return md5.Final();
}

MD5Stream::MD5Stream() : ctx_(engine::Crypto().md_ctx_new()) {
    if (!ctx_) ThrowCrypto("EVP_MD_CTX_new");
    if (engine::Crypto().digest_init_ex(ctx_, engine::Crypto().md5(), nullptr) != 1) {
        // A constructor that throws gets no destructor call, so the context is freed here.
        engine::Crypto().md_ctx_free(ctx_);
        ThrowCrypto("EVP_DigestInit_ex");
    }
}

MD5Stream::~MD5Stream() { engine::Crypto().md_ctx_free(ctx_); }

void MD5Stream::Update(std::span<const std::uint8_t> bytes) {
    if (engine::Crypto().digest_update(ctx_, bytes.data(), bytes.size()) != 1) ThrowCrypto("EVP_DigestUpdate");
}

// Adds to whatever the stream was given before, but reads the file from byte 0. When it throws,
// the blocks read before the failure stay in the digest until Reset.
void MD5Stream::UpdateFromDescriptor(int fd, std::uint64_t length, const std::string& what) {
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, std::max<std::uint64_t>(length, 1))));
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - done));
        const ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) util_private::ThrowErrno(errno, "MD5Stream", what);
        if (n == 0)
            engine::ThrowError(engine::ErrorKind::IO,
                               fmt::format("MD5Stream: {} ends at byte {}, before the {} bytes to hash", what, done, length));
        Update(std::string_view(block.data(), static_cast<std::size_t>(n)));
        // Advances by what was read, not by what was asked for, as pread may return less.
        done += static_cast<std::uint64_t>(n);
    }
}

std::string MD5Stream::Final() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (engine::Crypto().digest_final_ex(ctx_, digest, &len) != 1) ThrowCrypto("EVP_DigestFinal_ex");
    // A finished context takes no more bytes until it is initialised again. The digest is already
    // in the local array, so this does not lose it.
    Reset();
    return MD5Helper::BuildString(std::span<const std::uint8_t>(digest, len));
}

void MD5Stream::Reset() {
    if (engine::Crypto().digest_init_ex(ctx_, engine::Crypto().md5(), nullptr) != 1) ThrowCrypto("EVP_DigestInit_ex");
}

std::string MD5Helper::BuildString(std::span<const std::uint8_t> mbytes) {
    std::string out;
    out.reserve(mbytes.size() * 2);
    // Two digits per byte, padded with a zero: 0x0A gives "0A", so the 16 bytes of an MD5 digest
    // make 32 characters.
    for (const std::uint8_t b : mbytes) fmt::format_to(std::back_inserter(out), "{:02X}", b);
    return out;
}

}  // namespace qor::SystemExt
