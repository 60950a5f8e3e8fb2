#include "platform/engine/core/Crypto.h"

#include <dlfcn.h>

#include <string>

#include "platform/engine/core/Errors.h"

namespace qor::engine {

namespace {

constexpr const char* kLibrary = "libcrypto.so.3";

struct Loaded {
    CryptoApi api{};
    std::string error;  // empty when loaded
};

template <class Fn>
void Resolve(void* lib, const char* name, Fn& out, std::string& error) {
    out = reinterpret_cast<Fn>(dlsym(lib, name));
    if (!out && error.empty()) error = std::string(kLibrary) + " lacks " + name;
}

Loaded Load() {
    Loaded l;
    void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);  // kept for the whole run
    if (!lib) {
        const char* why = dlerror();
        l.error = std::string(kLibrary) + " cannot be loaded (" + (why ? why : "no reason given") + ")";
        return l;
    }
    CryptoApi& a = l.api;
    Resolve(lib, "ERR_get_error", a.err_get_error, l.error);
    Resolve(lib, "ERR_error_string_n", a.err_error_string_n, l.error);
    Resolve(lib, "ERR_clear_error", a.err_clear_error, l.error);
    Resolve(lib, "EVP_md5", a.md5, l.error);
    Resolve(lib, "EVP_MD_CTX_new", a.md_ctx_new, l.error);
    Resolve(lib, "EVP_MD_CTX_free", a.md_ctx_free, l.error);
    Resolve(lib, "EVP_DigestInit_ex", a.digest_init_ex, l.error);
    Resolve(lib, "EVP_DigestUpdate", a.digest_update, l.error);
    Resolve(lib, "EVP_DigestFinal_ex", a.digest_final_ex, l.error);
    Resolve(lib, "EVP_DigestSignInit", a.digest_sign_init, l.error);
    Resolve(lib, "EVP_DigestSign", a.digest_sign, l.error);
    Resolve(lib, "EVP_DigestVerifyInit", a.digest_verify_init, l.error);
    Resolve(lib, "EVP_DigestVerify", a.digest_verify, l.error);
    Resolve(lib, "EVP_PKEY_free", a.pkey_free, l.error);
    Resolve(lib, "EVP_PKEY_get_base_id", a.pkey_get_base_id, l.error);
    Resolve(lib, "EVP_PKEY_get_raw_public_key", a.pkey_get_raw_public_key, l.error);
    Resolve(lib, "EVP_PKEY_new_raw_public_key", a.pkey_new_raw_public_key, l.error);
    Resolve(lib, "EVP_PKEY_CTX_new_id", a.pkey_ctx_new_id, l.error);
    Resolve(lib, "EVP_PKEY_CTX_free", a.pkey_ctx_free, l.error);
    Resolve(lib, "EVP_PKEY_keygen_init", a.pkey_keygen_init, l.error);
    Resolve(lib, "EVP_PKEY_keygen", a.pkey_keygen, l.error);
    Resolve(lib, "EVP_EncodeBlock", a.encode_block, l.error);
    Resolve(lib, "BIO_new", a.bio_new, l.error);
    Resolve(lib, "BIO_new_mem_buf", a.bio_new_mem_buf, l.error);
    Resolve(lib, "BIO_s_secmem", a.bio_s_secmem, l.error);
    Resolve(lib, "BIO_ctrl", a.bio_ctrl, l.error);
    Resolve(lib, "BIO_free", a.bio_free, l.error);
    Resolve(lib, "PEM_read_bio_PrivateKey", a.pem_read_bio_private_key, l.error);
    Resolve(lib, "PEM_write_bio_PKCS8PrivateKey", a.pem_write_bio_pkcs8_private_key, l.error);
    Resolve(lib, "OPENSSL_hexstr2buf_ex", a.hexstr2buf_ex, l.error);
    return l;
}

}  // namespace

const CryptoApi& Crypto() {
    static const Loaded loaded = Load();  // once, thread-safe
    if (!loaded.error.empty())
        throw PlatformError(ErrorKind::IO,
                            loaded.error + ": hashing and signing need libcrypto 3 (Debian: libssl3, installed by scripts/setup)");
    return loaded.api;
}

}  // namespace qor::engine
