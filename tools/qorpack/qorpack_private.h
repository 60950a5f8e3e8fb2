// Internals shared by the qorpack commands: the package building blocks of qor_dev
// (dev/PackageFiles.h) and the guard that turns a failure into one message line.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "dev/PackageFiles.h"
#include "qorpack/Commands.h"

namespace qor::qorpack {

using namespace qor::dev;

// Runs a command body (returning its exit code) and reports any exception as one line on `err`.
int Guarded(std::ostream& err, const std::function<int()>& body);

// ---------------------------------------------------------------------------------------------
// Signing keys

// A private key file as `qorpack keygen` writes it, read for signing. Failure naming the file
// when it is missing, not a file, or not an unencrypted Ed25519 private key.
struct SigningKey {
    std::string pem;        // the private key, PEM PKCS#8
    std::string publicHex;  // its public key, 64 lower-case hexadecimal digits
};
SigningKey ReadSigningKey(const std::string& file);

}  // namespace qor::qorpack
