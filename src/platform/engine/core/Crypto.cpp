/*
 * Fills a table of libcrypto function pointers by symbol name and hands it out by reference. The
 * first call to Crypto() runs Load(), which resolves every entry and keeps the outcome, table and
 * error text together, in a static. Each call then looks at that stored error first, so a caller
 * either gets a table whose loading reported no error or an exception.
 */
#include "platform/engine/core/Crypto.h"

#include <string>

#include "platform/engine/core/Errors.h"
#include "platform/engine/core/LateLibrary.h"

namespace qor::engine {

namespace {

constexpr const char* kLibrary = "libcrypto.so.3";

struct Loaded {
    // Value-initialised, so every pointer is null until it is resolved.
    CryptoApi api{};
    std::string error;  // empty when loaded
};

Loaded Load() {
    Loaded l;
    LateLibrary lib(kLibrary);
    CryptoApi& a = l.api;
    // Each name must be the function whose type the table entry has. A new entry needs both its
    // field in CryptoApi and a line here; without the line it stays null.
    lib.Resolve("ERR_get_error", a.err_get_error);
    lib.Resolve("ERR_error_string_n", a.err_error_string_n);
    lib.Resolve("ERR_clear_error", a.err_clear_error);
    lib.Resolve("EVP_md5", a.md5);
    lib.Resolve("EVP_MD_CTX_new", a.md_ctx_new);
    lib.Resolve("EVP_MD_CTX_free", a.md_ctx_free);
    lib.Resolve("EVP_DigestInit_ex", a.digest_init_ex);
    lib.Resolve("EVP_DigestUpdate", a.digest_update);
    lib.Resolve("EVP_DigestFinal_ex", a.digest_final_ex);
    lib.Resolve("EVP_DigestSignInit", a.digest_sign_init);
    lib.Resolve("EVP_DigestSign", a.digest_sign);
    lib.Resolve("EVP_DigestVerifyInit", a.digest_verify_init);
    lib.Resolve("EVP_DigestVerify", a.digest_verify);
    lib.Resolve("EVP_PKEY_free", a.pkey_free);
    lib.Resolve("EVP_PKEY_get_base_id", a.pkey_get_base_id);
    lib.Resolve("EVP_PKEY_get_raw_public_key", a.pkey_get_raw_public_key);
    lib.Resolve("EVP_PKEY_new_raw_public_key", a.pkey_new_raw_public_key);
    lib.Resolve("EVP_PKEY_CTX_new_id", a.pkey_ctx_new_id);
    lib.Resolve("EVP_PKEY_CTX_free", a.pkey_ctx_free);
    lib.Resolve("EVP_PKEY_keygen_init", a.pkey_keygen_init);
    lib.Resolve("EVP_PKEY_keygen", a.pkey_keygen);
    lib.Resolve("EVP_EncodeBlock", a.encode_block);
    lib.Resolve("BIO_new", a.bio_new);
    lib.Resolve("BIO_new_mem_buf", a.bio_new_mem_buf);
    lib.Resolve("BIO_s_secmem", a.bio_s_secmem);
    lib.Resolve("BIO_ctrl", a.bio_ctrl);
    lib.Resolve("BIO_free", a.bio_free);
    lib.Resolve("PEM_read_bio_PrivateKey", a.pem_read_bio_private_key);
    lib.Resolve("PEM_write_bio_PKCS8PrivateKey", a.pem_write_bio_pkcs8_private_key);
    lib.Resolve("OPENSSL_hexstr2buf_ex", a.hexstr2buf_ex);
    l.error = lib.error();
    return l;
}

}  // namespace

const CryptoApi& Crypto() {
    // Load() returns its error instead of throwing: a static whose initialiser throws is
    // initialised again on the next call, whereas this way a failure is final for the process.
    static const Loaded loaded = Load();  // once, thread-safe
    if (!loaded.error.empty())
        throw PlatformError(ErrorKind::IO,
                            loaded.error + ": hashing and signing need libcrypto 3 (Debian: libssl3, installed by scripts/setup)");
    return loaded.api;
}

}  // namespace qor::engine
