/*
 * Creates Ed25519 key pairs, signs messages and checks signatures through the libcrypto function
 * table that engine::Crypto() returns. Private keys travel as unencrypted PKCS#8 PEM text, public
 * keys and signatures as hexadecimal digits. Generating, signing and deriving a public key throw
 * on failure, while verification answers false for malformed input and failed checks alike. Every
 * libcrypto object sits in a unique_ptr, so it is freed on each return or throw, and failure paths
 * empty the thread's error queue so that old entries don't surface in a later message.
 */
#include "util/Ed25519.h"

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "platform/engine/core/Crypto.h"
#include "platform/engine/core/Errors.h"

namespace qor::ed25519 {

namespace {

// Raw sizes; as text each byte takes two digits, so a public key has 64 and a signature 128.
constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

// These deleters free through the same function table that creates the objects; unique_ptr skips
// them for null.
struct FreePkey {
    void operator()(EVP_PKEY* p) const { engine::Crypto().pkey_free(p); }
};
struct FreePkeyCtx {
    void operator()(EVP_PKEY_CTX* c) const { engine::Crypto().pkey_ctx_free(c); }
};
struct FreeMdCtx {
    void operator()(EVP_MD_CTX* c) const { engine::Crypto().md_ctx_free(c); }
};
struct FreeBio {
    void operator()(BIO* b) const { engine::Crypto().bio_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, FreePkey>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, FreePkeyCtx>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, FreeMdCtx>;
using Bio = std::unique_ptr<BIO, FreeBio>;

// Reports the oldest queued error, usually the root cause, then drops the rest. The text stays
// "unknown error" when the queue is empty.
[[noreturn]] void ThrowCrypto(const char* step) {
    const engine::CryptoApi& c = engine::Crypto();
    const unsigned long err = c.err_get_error();
    char text[256] = "unknown error";
    if (err != 0) c.err_error_string_n(err, text, sizeof text);
    c.err_clear_error();
    engine::ThrowError(engine::ErrorKind::IO, fmt::format("Ed25519: {}: {}", step, text));
}

[[noreturn]] void ThrowNotAPrivateKey() {
    engine::Crypto().err_clear_error();
    engine::ThrowError(engine::ErrorKind::InvalidArgument, "Ed25519: not an unencrypted Ed25519 private key (PEM PKCS#8)");
}

// An encrypted key is refused rather than asking for a pass phrase on the terminal.
int NoPassPhrase(char*, int, int, void*) { return -1; }

// Libcrypto wants a readable pointer even for an empty message.
const unsigned char* Bytes(std::string_view s) {
    // Static, so the pointer stays valid after the return; callers still pass a length of 0, so
    // the byte isn't part of the message.
    static const unsigned char kNone = 0;
    return s.empty() ? &kNone : reinterpret_cast<const unsigned char*>(s.data());
}

// Two digits per byte, keeping leading zeros: 0x0a 0xff becomes "0aff".
std::string LowerHex(std::span<const unsigned char> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", b);
    return out;
}

// True for an empty text, so callers check the length as well.
bool IsHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Decodes exactly N bytes from 2N hex digits (either case); false for anything else. No allocation.
template <std::size_t N>
bool DecodeHex(std::string_view text, std::array<unsigned char, N>& out) {
    // Checking the digits first also rules out an embedded NUL, which would end the copied text
    // early.
    if (text.size() != 2 * N || !IsHex(text)) return false;
    std::array<char, 2 * N + 1> digits{};  // the helper reads a NUL-terminated text
    std::copy(text.begin(), text.end(), digits.begin());
    std::size_t len = 0;
    const engine::CryptoApi& c = engine::Crypto();
    // The '\0' separator means that the digit pairs follow each other directly.
    const bool ok = c.hexstr2buf_ex(out.data(), out.size(), &len, digits.data(), '\0') == 1 && len == N;
    if (!ok) c.err_clear_error();
    return ok;
}

Pkey ReadPrivateKey(std::string_view pem) {
    // The length goes to libcrypto as an int; a larger size would turn negative, and a negative
    // length makes it look for a terminating NUL instead.
    if (pem.size() > static_cast<std::size_t>(INT_MAX)) ThrowNotAPrivateKey();
    const engine::CryptoApi& c = engine::Crypto();
    // The BIO reads the caller's text in place, so `pem` must outlive it; both end within this
    // call.
    Bio bio(c.bio_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) ThrowCrypto("BIO_new_mem_buf");
    Pkey key(c.pem_read_bio_private_key(bio.get(), nullptr, NoPassPhrase, nullptr));
    // A readable key of another type, such as RSA, is refused with the same error as text that
    // doesn't parse.
    if (!key || c.pkey_get_base_id(key.get()) != EVP_PKEY_ED25519) ThrowNotAPrivateKey();
    return key;
}

std::string PublicHexOf(EVP_PKEY* key) {
    std::array<unsigned char, kPublicKeyBytes> raw{};
    std::size_t len = raw.size();
    // `len` goes in as the buffer's capacity and comes back as the bytes written; anything but 32
    // is an error.
    if (engine::Crypto().pkey_get_raw_public_key(key, raw.data(), &len) != 1 || len != raw.size())
        ThrowCrypto("EVP_PKEY_get_raw_public_key");
    return LowerHex(raw);
}

}  // namespace

KeyPair Generate() {
    const engine::CryptoApi& c = engine::Crypto();
    PkeyCtx ctx(c.pkey_ctx_new_id(EVP_PKEY_ED25519, nullptr));
    if (!ctx) ThrowCrypto("EVP_PKEY_CTX_new_id");
    if (c.pkey_keygen_init(ctx.get()) != 1) ThrowCrypto("EVP_PKEY_keygen_init");
    EVP_PKEY* raw = nullptr;
    if (c.pkey_keygen(ctx.get(), &raw) != 1) ThrowCrypto("EVP_PKEY_keygen");
    // Takes ownership at once, so the throws below can't leak the key.
    const Pkey key(raw);

    // Secure memory, so the PEM text is wiped when the buffer goes.
    Bio bio(c.bio_new(c.bio_s_secmem()));
    if (!bio) ThrowCrypto("BIO_new");
    // The null cipher and pass phrase write the key unencrypted, the only form ReadPrivateKey
    // accepts.
    if (c.pem_write_bio_pkcs8_private_key(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        ThrowCrypto("PEM_write_bio_PKCS8PrivateKey");
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the text is copied into the result before `bio`
    // goes.
    const long size = c.bio_ctrl(bio.get(), BIO_CTRL_INFO, 0, &data);  // BIO_get_mem_data
    if (size <= 0 || !data) ThrowCrypto("BIO_get_mem_data");
    return {std::string(data, static_cast<std::size_t>(size)), PublicHexOf(key.get())};
}

std::string PublicKeyOf(std::string_view privatePem) {
    const Pkey key = ReadPrivateKey(privatePem);
    return PublicHexOf(key.get());
}

// Ed25519 signatures are deterministic: the same key and message give the same 128 digits each
// time.
std::string Sign(std::string_view privatePem, std::string_view message) {
    const Pkey key = ReadPrivateKey(privatePem);
    const engine::CryptoApi& c = engine::Crypto();
    MdCtx ctx(c.md_ctx_new());
    if (!ctx) ThrowCrypto("EVP_MD_CTX_new");
    // Ed25519 hashes internally: no digest is named, and the message goes in one piece.
    if (c.digest_sign_init(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) ThrowCrypto("EVP_DigestSignInit");
    std::array<unsigned char, kSignatureBytes> sig{};
    std::size_t len = sig.size();
    if (c.digest_sign(ctx.get(), sig.data(), &len, Bytes(message), message.size()) != 1 || len != sig.size())
        ThrowCrypto("EVP_DigestSign");
    return LowerHex(sig);
}

bool Verify(std::string_view publicHex, std::string_view message, std::string_view signatureText) {
    // Trailing white space is dropped, so a signature read from a file with a final line break
    // still fits: 128 digits and "\n" give end = 127 and a length of 128. A blank text becomes
    // empty and fails to decode. Leading white space is not removed.
    const std::size_t end = signatureText.find_last_not_of(" \t\r\n\v\f");
    signatureText = signatureText.substr(0, end == std::string_view::npos ? 0 : end + 1);

    std::array<unsigned char, kPublicKeyBytes> pub{};
    std::array<unsigned char, kSignatureBytes> sig{};
    if (!DecodeHex(publicHex, pub) || !DecodeHex(signatureText, sig)) return false;

    const engine::CryptoApi& c = engine::Crypto();
    const Pkey key(c.pkey_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size()));
    const MdCtx ctx(c.md_ctx_new());
    // The chain stops at the first failure, so a null key or context is never used. Only a result
    // of exactly 1 counts, as libcrypto may also return 0 or negative values.
    const bool ok = key && ctx && c.digest_verify_init(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    c.digest_verify(ctx.get(), sig.data(), sig.size(), Bytes(message), message.size()) == 1;
    c.err_clear_error();  // a refused signature or a key that is no curve point leaves its reasons queued
    return ok;
}

// Checks only the form, 64 digits in either case; whether the bytes make a usable key shows only
// in Verify.
bool IsPublicKeyText(std::string_view publicHex) { return publicHex.size() == 2 * kPublicKeyBytes && IsHex(publicHex); }

}  // namespace qor::ed25519
