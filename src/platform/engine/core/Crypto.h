// libcrypto, loaded when the host first hashes, signs or encodes with it: a run that does none
// of these (the boot to the entry script) never loads it, nor looks up its symbols. The OpenSSL
// headers give the types and constants; calls go through the table of functions that Crypto()
// hands out, each typed as the header declares it.
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace qor::engine {

struct CryptoApi {
    decltype(&::ERR_get_error) err_get_error;
    decltype(&::ERR_error_string_n) err_error_string_n;
    decltype(&::ERR_clear_error) err_clear_error;
    decltype(&::EVP_md5) md5;
    decltype(&::EVP_MD_CTX_new) md_ctx_new;
    decltype(&::EVP_MD_CTX_free) md_ctx_free;
    decltype(&::EVP_DigestInit_ex) digest_init_ex;
    decltype(&::EVP_DigestUpdate) digest_update;
    decltype(&::EVP_DigestFinal_ex) digest_final_ex;
    decltype(&::EVP_DigestSignInit) digest_sign_init;
    decltype(&::EVP_DigestSign) digest_sign;
    decltype(&::EVP_DigestVerifyInit) digest_verify_init;
    decltype(&::EVP_DigestVerify) digest_verify;
    decltype(&::EVP_PKEY_free) pkey_free;
    decltype(&::EVP_PKEY_get_base_id) pkey_get_base_id;
    decltype(&::EVP_PKEY_get_raw_public_key) pkey_get_raw_public_key;
    decltype(&::EVP_PKEY_new_raw_public_key) pkey_new_raw_public_key;
    decltype(&::EVP_PKEY_CTX_new_id) pkey_ctx_new_id;
    decltype(&::EVP_PKEY_CTX_free) pkey_ctx_free;
    decltype(&::EVP_PKEY_keygen_init) pkey_keygen_init;
    decltype(&::EVP_PKEY_keygen) pkey_keygen;
    decltype(&::EVP_EncodeBlock) encode_block;
    decltype(&::BIO_new) bio_new;
    decltype(&::BIO_new_mem_buf) bio_new_mem_buf;
    decltype(&::BIO_s_secmem) bio_s_secmem;
    decltype(&::BIO_ctrl) bio_ctrl;  // BIO_get_mem_data is BIO_ctrl(b, BIO_CTRL_INFO, 0, pp)
    decltype(&::BIO_free) bio_free;
    decltype(&::PEM_read_bio_PrivateKey) pem_read_bio_private_key;
    decltype(&::PEM_write_bio_PKCS8PrivateKey) pem_write_bio_pkcs8_private_key;
    decltype(&::OPENSSL_hexstr2buf_ex) hexstr2buf_ex;
};

// The library's functions. The first call (from any thread; the others wait for it) loads
// libcrypto; throws PlatformError (IO) naming the library when it cannot be loaded or lacks a
// function, and again on every later call.
const CryptoApi& Crypto();

}  // namespace qor::engine
