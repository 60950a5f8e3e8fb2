// qorpack keygen: the key pair files, read back through the signing helpers.
#include <gtest/gtest.h>

#include <filesystem>

#include "QorpackTest.h"
#include "support/TestSupport.h"
#include "util/Ed25519.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// Read and write for the owner and nothing for group or others, mode 0600.
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// The mask drops file type information and keeps the set-user-ID, set-group-ID and sticky bits, so
// a comparison with kOwnerOnly rejects those as well.
fs::perms ModeOf(const std::string& path) { return fs::status(path).permissions() & fs::perms::mask; }

// The public key text of KEY.pub, checked for its form: 64 lower-case hex digits and "\n".
std::string PublicKeyFile(const std::string& key) {
    const std::string text = ReadFile(key + ".pub");
    // 64 digits plus the newline. A shorter file does not throw below, since substr from 0 takes
    // what there is.
    EXPECT_EQ(text.size(), 65u) << text;
    EXPECT_TRUE(text.ends_with('\n'));
    const std::string hex = text.substr(0, 64);
    EXPECT_TRUE(ed25519::IsPublicKeyText(hex));
    EXPECT_EQ(hex.find_first_of("ABCDEF"), std::string::npos) << hex;
    return hex;
}

// Checks the pair against itself: the public key derived from the private file must equal the text
// in KEY.pub, and a signature made with one must verify with the other.
TEST(QorpackKeygen, WritesAPrivateKeyOnlyItsOwnerReadsAndTheMatchingPublicKey) {
    TempDir tmp;
    const std::string key = tmp / "keys/release";  // the folder is created
    Ran r = Qorpack({"keygen", "--out", key});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::string hex = PublicKeyFile(key);
    EXPECT_EQ(r.out, "key pair " + key + ": public key " + hex + "\n");
    EXPECT_EQ(ModeOf(key), kOwnerOnly);
    const std::string pem = ReadFile(key);
    EXPECT_EQ(ed25519::PublicKeyOf(pem), hex);
    EXPECT_TRUE(ed25519::Verify(hex, "manifest", ed25519::Sign(pem, "manifest")));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "keys"), fs::directory_iterator()), 2) << "nothing left beside them";
}

TEST(QorpackKeygen, ReplacesAnExistingKeyOnlyWithForce) {
    TempDir tmp;
    const std::string key = tmp / "release";
    ASSERT_EQ(Qorpack({"keygen", "--out", key}).code, 0);
    // Both files are kept as text, to prove that the refused run changes neither.
    const std::string pem = ReadFile(key), pub = ReadFile(key + ".pub");

    Ran refused = Qorpack({"keygen", "--out", key});
    EXPECT_EQ(refused.code, qorpack::kFailed);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "qorpack: refusing to overwrite an existing key file (give --force): " + key + "\n");
    EXPECT_EQ(ReadFile(key), pem);
    EXPECT_EQ(ReadFile(key + ".pub"), pub);

    // The replacement is a new file of its own mode, not the old one rewritten.
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    Ran forced = Qorpack({"keygen", "--out", key, "--force"});
    ASSERT_EQ(forced.code, 0) << forced.err;
    const std::string hex = PublicKeyFile(key);
    // pub is the whole file, so the newline is added back; without it the two would differ even
    // for the same key.
    EXPECT_NE(hex + "\n", pub);
    EXPECT_EQ(ed25519::PublicKeyOf(ReadFile(key)), hex);
    EXPECT_EQ(ModeOf(key), kOwnerOnly);

    fs::create_directories(tmp / "folder");
    // --force allows replacing a key file, not a folder.
    Ran folder = Qorpack({"keygen", "--out", tmp / "folder", "--force"});
    EXPECT_EQ(folder.code, qorpack::kFailed);
    EXPECT_EQ(folder.err, "qorpack: not a file: " + tmp / "folder" + "\n");
}

}  // namespace
}  // namespace qor::test
