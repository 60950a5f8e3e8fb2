// qorpack keygen, and reading its private key back for `qorpack patch --sign`.
//
// Key files (KEY, as given to --out):
//   KEY       the private key, PEM PKCS#8 ("-----BEGIN PRIVATE KEY-----"), mode 0600; secret
//   KEY.pub   the public key: 64 lower-case hexadecimal digits and "\n"
// Both are written to temporaries beside them and renamed into place, so neither appears in part.
#include <fstream>

#include "platform/engine/core/Errors.h"
#include "qorpack/qorpack_private.h"
#include "util/Ed25519.h"
#include "util/IOEx.h"

namespace qor::qorpack {

namespace {

constexpr std::uint64_t kMaxKeyFileBytes = 64 * 1024;  // far above any PEM private key; a bigger file is no key

void WriteInto(const TempPath& tmp, std::string_view text, const fs::path& target) {
    std::ofstream f(tmp.path(), std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    if (!f) throw Failure("cannot write", Shown(target));
}

}  // namespace

int Keygen(const KeygenArgs& a, std::ostream& out, std::ostream& err) {
    return Guarded(err, [&] {
        const fs::path key = a.out, pub = a.out + ".pub";
        if (!key.has_filename()) throw Failure("not a file", a.out);
        for (const fs::path& p : {key, pub})
            if (fs::is_directory(p)) throw Failure("not a file", Shown(p));
        std::error_code ec;
        if (!a.force && fs::exists(fs::symlink_status(key, ec)))
            throw Failure("refusing to overwrite an existing key file (give --force)", a.out);

        const ed25519::KeyPair pair = ed25519::Generate();
        fs::create_directories(Clean(key).parent_path());
        TempPath keyTmp(key, "tmp", TempPath::Kind::PrivateFile);
        TempPath pubTmp(pub, "tmp", TempPath::Kind::File);
        WriteInto(keyTmp, pair.privatePem, key);
        WriteInto(pubTmp, pair.publicHex + "\n", pub);
        keyTmp.commitTo(key);
        pubTmp.commitTo(pub);
        out << "key pair " << a.out << ": public key " << pair.publicHex << '\n';
        return kOk;
    });
}

SigningKey ReadSigningKey(const std::string& file) {
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (!fs::exists(st)) throw Failure("no such file", file);
    if (!fs::is_regular_file(st)) throw Failure("not a file", file);
    if (FileSize(file) > kMaxKeyFileBytes) throw Failure("not an Ed25519 private key", file);
    const Bytes bytes = IOEx::ReadAllBytes(file);
    SigningKey key{std::string(bytes.begin(), bytes.end()), {}};
    try {
        key.publicHex = ed25519::PublicKeyOf(key.pem);
    } catch (const engine::PlatformError& e) {
        if (e.kind() != engine::ErrorKind::InvalidArgument) throw;
        throw Failure("not an Ed25519 private key", file);
    }
    return key;
}

}  // namespace qor::qorpack
