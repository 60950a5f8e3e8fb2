#include "util/Ed25519.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/engine/core/Errors.h"

namespace qor::ed25519 {
namespace {

using namespace std::string_literals;

// The first test vector of the Ed25519 definition (RFC 8032, 7.1): its secret key as PKCS#8 PEM,
// its public key, and its signature of the empty message.
constexpr const char* kVectorPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
    "-----END PRIVATE KEY-----\n";
constexpr const char* kVectorPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* kVectorSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

bool IsLowerHex(const std::string& s, size_t digits) {
    return s.size() == digits && std::regex_match(s, std::regex("[0-9a-f]*"));
}

std::string Flipped(std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
}

TEST(Ed25519, MatchesTheReferenceVector) {
    EXPECT_EQ(PublicKeyOf(kVectorPem), kVectorPublic);
    EXPECT_EQ(Sign(kVectorPem, ""), kVectorSignature);
    EXPECT_TRUE(Verify(kVectorPublic, "", kVectorSignature));
}

TEST(Ed25519, GeneratedKeysSignAndVerifyAndAnyChangeIsRefused) {
    const KeyPair a = Generate(), b = Generate();
    EXPECT_TRUE(a.privatePem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << a.privatePem;
    EXPECT_TRUE(IsLowerHex(a.publicHex, 64)) << a.publicHex;
    EXPECT_TRUE(IsPublicKeyText(a.publicHex));
    EXPECT_EQ(PublicKeyOf(a.privatePem), a.publicHex);
    EXPECT_NE(a.publicHex, b.publicHex);

    const std::string message = "{\"assetVersion\": 8}\n\0tail"s;  // the whole text, NUL and all
    const std::string sig = Sign(a.privatePem, message);
    EXPECT_TRUE(IsLowerHex(sig, 128)) << sig;
    EXPECT_TRUE(Verify(a.publicHex, message, sig));
    EXPECT_TRUE(Verify(a.publicHex, message, sig + "\n"));
    EXPECT_TRUE(Verify(a.publicHex, message, sig + " \t\r\n"));

    EXPECT_FALSE(Verify(a.publicHex, Flipped(message, 0), sig));
    EXPECT_FALSE(Verify(a.publicHex, Flipped(message, message.size() - 1), sig));
    EXPECT_FALSE(Verify(a.publicHex, message.substr(0, message.find('\0')), sig)) << "signed up to the NUL only";
    EXPECT_FALSE(Verify(a.publicHex, message + "\n", sig));
    EXPECT_FALSE(Verify(a.publicHex, message, Flipped(sig, 0)));
    EXPECT_FALSE(Verify(a.publicHex, message, Flipped(sig, 127)));
    EXPECT_FALSE(Verify(b.publicHex, message, sig));
    EXPECT_FALSE(Verify(a.publicHex, message, Sign(b.privatePem, message)));
}

TEST(Ed25519, MalformedKeyAndSignatureTextsVerifyAsFalse) {
    const std::string key = kVectorPublic, sig = kVectorSignature;
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    EXPECT_TRUE(IsPublicKeyText(upper(key)));
    EXPECT_TRUE(Verify(upper(key), "", upper(sig))) << "hex is read in either case";

    const struct {
        const char* label;
        std::string key;
        std::string sig;
    } cases[] = {
        {"empty key", "", sig},
        {"key one digit short", key.substr(1), sig},
        {"key one digit long", key + "0", sig},
        {"key with a non-hex digit", "g" + key.substr(1), sig},
        {"key with a NUL byte", key.substr(0, 31) + "\0"s + key.substr(32), sig},
        {"key followed by a newline", key + "\n", sig},
        {"key preceded by a space", " " + key.substr(1), sig},
        {"key that is no curve point", std::string(64, 'f'), sig},
        {"empty signature", key, ""},
        {"white space only", key, " \n"},
        {"signature one digit short", key, sig.substr(1)},
        {"signature one digit long", key, sig + "0"},
        {"signature with a non-hex digit", key, sig.substr(0, 127) + "x"},
        {"signature with a space inside", key, sig.substr(0, 64) + " " + sig.substr(64)},
        {"signature preceded by a space", key, " " + sig},
        {"signature preceded by \"0x\"", key, "0x" + sig.substr(2)},
        {"signature of all zeros", key, std::string(128, '0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(Verify(c.key, "", c.sig));
    }
    for (const auto& c : cases) {
        if (c.sig != sig || c.key == std::string(64, 'f')) continue;  // the key text itself is well formed
        EXPECT_FALSE(IsPublicKeyText(c.key)) << c.label;
    }
}

TEST(Ed25519, SigningRefusesWhatIsNotAnEd25519PrivateKey) {
    const struct {
        const char* label;
        std::string pem;
    } cases[] = {
        {"empty", ""},
        {"not PEM", "not a key"},
        {"truncated", std::string(kVectorPem).substr(0, 60)},
        {"a public key", "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
                         "-----END PUBLIC KEY-----\n"},
        {"an X25519 key", "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VuBCIEIGjWnIyV+Usdqjr74dz63LoR0xBp0aF9EP86abqoKTNv\n"
                          "-----END PRIVATE KEY-----\n"},
        // Refused without asking for a pass phrase.
        {"an encrypted key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
                             "MIGbMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAiobw+w1TBDmAICCAAw\n"
                             "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEAQIEECpoT9/pQBaQon6xYPa9VlcEQNe0\n"
                             "Sf18RladQB54agqw8saDjotGgxYqkG8xKso/M0Yum+lINRTZ1Aq1gRPh7WHAaRLb\n"
                             "MNMCFJFlP6jeQqkKAFo=\n"
                             "-----END ENCRYPTED PRIVATE KEY-----\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (int op = 0; op < 2; ++op) {
            try {
                op == 0 ? Sign(c.pem, "message") : PublicKeyOf(c.pem);
                ADD_FAILURE() << "accepted";
            } catch (const engine::PlatformError& e) {
                EXPECT_EQ(e.kind(), engine::ErrorKind::InvalidArgument);
                EXPECT_STREQ(e.what(), "Ed25519: not an unencrypted Ed25519 private key (PEM PKCS#8)");
            }
        }
    }
}

}  // namespace
}  // namespace qor::ed25519
