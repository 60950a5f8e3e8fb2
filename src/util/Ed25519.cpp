#include "util/Ed25519.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "platform/engine/core/Errors.h"

namespace qor::ed25519 {

namespace {

constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

struct FreePkey {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct FreePkeyCtx {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct FreeMdCtx {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FreeBio {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, FreePkey>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, FreePkeyCtx>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, FreeMdCtx>;
using Bio = std::unique_ptr<BIO, FreeBio>;

[[noreturn]] void ThrowCrypto(const char* step) {
    const unsigned long err = ERR_get_error();
    char text[256] = "unknown error";
    if (err != 0) ERR_error_string_n(err, text, sizeof text);
    ERR_clear_error();
    engine::ThrowError(engine::ErrorKind::IO, fmt::format("Ed25519: {}: {}", step, text));
}

[[noreturn]] void ThrowNotAPrivateKey() {
    ERR_clear_error();
    engine::ThrowError(engine::ErrorKind::InvalidArgument, "Ed25519: not an unencrypted Ed25519 private key (PEM PKCS#8)");
}

// An encrypted key is refused rather than asking for a pass phrase on the terminal.
int NoPassPhrase(char*, int, int, void*) { return -1; }

// Libcrypto wants a readable pointer even for an empty message.
const unsigned char* Bytes(std::string_view s) {
    static const unsigned char kNone = 0;
    return s.empty() ? &kNone : reinterpret_cast<const unsigned char*>(s.data());
}

std::string LowerHex(std::span<const unsigned char> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", b);
    return out;
}

bool IsHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Decodes exactly N bytes from 2N hex digits (either case); false for anything else. No allocation.
template <std::size_t N>
bool DecodeHex(std::string_view text, std::array<unsigned char, N>& out) {
    if (text.size() != 2 * N || !IsHex(text)) return false;
    std::array<char, 2 * N + 1> digits{};  // the helper reads a NUL-terminated text
    std::copy(text.begin(), text.end(), digits.begin());
    std::size_t len = 0;
    const bool ok = OPENSSL_hexstr2buf_ex(out.data(), out.size(), &len, digits.data(), '\0') == 1 && len == N;
    if (!ok) ERR_clear_error();
    return ok;
}

Pkey ReadPrivateKey(std::string_view pem) {
    if (pem.size() > static_cast<std::size_t>(INT_MAX)) ThrowNotAPrivateKey();
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) ThrowCrypto("BIO_new_mem_buf");
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) ThrowNotAPrivateKey();
    return key;
}

std::string PublicHexOf(EVP_PKEY* key) {
    std::array<unsigned char, kPublicKeyBytes> raw{};
    std::size_t len = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &len) != 1 || len != raw.size())
        ThrowCrypto("EVP_PKEY_get_raw_public_key");
    return LowerHex(raw);
}

}  // namespace

KeyPair Generate() {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    if (!ctx) ThrowCrypto("EVP_PKEY_CTX_new_id");
    if (EVP_PKEY_keygen_init(ctx.get()) != 1) ThrowCrypto("EVP_PKEY_keygen_init");
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &raw) != 1) ThrowCrypto("EVP_PKEY_keygen");
    const Pkey key(raw);

    // Secure memory, so the PEM text is wiped when the buffer goes.
    Bio bio(BIO_new(BIO_s_secmem()));
    if (!bio) ThrowCrypto("BIO_new");
    if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        ThrowCrypto("PEM_write_bio_PKCS8PrivateKey");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || !data) ThrowCrypto("BIO_get_mem_data");
    return {std::string(data, static_cast<std::size_t>(size)), PublicHexOf(key.get())};
}

std::string PublicKeyOf(std::string_view privatePem) {
    const Pkey key = ReadPrivateKey(privatePem);
    return PublicHexOf(key.get());
}

std::string Sign(std::string_view privatePem, std::string_view message) {
    const Pkey key = ReadPrivateKey(privatePem);
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) ThrowCrypto("EVP_MD_CTX_new");
    // Ed25519 hashes internally: no digest is named, and the message goes in one piece.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) ThrowCrypto("EVP_DigestSignInit");
    std::array<unsigned char, kSignatureBytes> sig{};
    std::size_t len = sig.size();
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, Bytes(message), message.size()) != 1 || len != sig.size())
        ThrowCrypto("EVP_DigestSign");
    return LowerHex(sig);
}

bool Verify(std::string_view publicHex, std::string_view message, std::string_view signatureText) {
    const std::size_t end = signatureText.find_last_not_of(" \t\r\n\v\f");
    signatureText = signatureText.substr(0, end == std::string_view::npos ? 0 : end + 1);

    std::array<unsigned char, kPublicKeyBytes> pub{};
    std::array<unsigned char, kSignatureBytes> sig{};
    if (!DecodeHex(publicHex, pub) || !DecodeHex(signatureText, sig)) return false;

    const Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size()));
    const MdCtx ctx(EVP_MD_CTX_new());
    const bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), Bytes(message), message.size()) == 1;
    ERR_clear_error();  // a refused signature or a key that is no curve point leaves its reasons queued
    return ok;
}

bool IsPublicKeyText(std::string_view publicHex) { return publicHex.size() == 2 * kPublicKeyBytes && IsHex(publicHex); }

}  // namespace qor::ed25519
