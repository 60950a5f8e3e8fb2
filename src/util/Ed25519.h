// Ed25519 signatures over byte strings, through libcrypto. Keys and signatures travel as text: a
// private key as PEM (PKCS#8, "-----BEGIN PRIVATE KEY-----"), a public key as 64 hexadecimal
// digits (its 32 raw bytes), a signature as 128 hexadecimal digits (its 64 bytes). Written hex is
// lower case; read hex may be either case.
#pragma once

#include <string>
#include <string_view>

namespace qor::ed25519 {

struct KeyPair {
    std::string privatePem;  // PEM PKCS#8; secret
    std::string publicHex;   // 64 lower-case hexadecimal digits
};

// A fresh key pair from the system's random source; engine::PlatformError (IO) on failure.
KeyPair Generate();

// The public key (64 lower-case hex digits) of a private key; engine::PlatformError
// (InvalidArgument) when `privatePem` is not an unencrypted Ed25519 private key.
std::string PublicKeyOf(std::string_view privatePem);

// The signature of `message`: 128 lower-case hex digits. engine::PlatformError (InvalidArgument)
// when `privatePem` is not an unencrypted Ed25519 private key; (IO) when signing itself fails.
std::string Sign(std::string_view privatePem, std::string_view message);

// True only when `signatureText` is a valid signature of `message` by `publicHex`. A malformed key
// or signature (wrong length, not hex) gives false, as does a wrong signature; nothing is thrown.
// `signatureText` may end with white space (a signature file ends with "\n").
bool Verify(std::string_view publicHex, std::string_view message, std::string_view signatureText);

// True when `publicHex` is exactly 64 hexadecimal digits (either case), nothing around them.
bool IsPublicKeyText(std::string_view publicHex);

}  // namespace qor::ed25519
