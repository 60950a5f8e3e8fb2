// WebRequestHelper: the basic authorization header value.
#include <gtest/gtest.h>

#include <string>

#include "net/WebRequestHelper.h"

namespace qor::test {
namespace {

// User name and password are joined with a colon, each character becomes one Latin-1 byte, and the
// bytes are Base64-encoded. Characters beyond Latin-1 become "?", so the euro sign case encodes
// "?uro:?".
TEST(WebRequestHelper, HttpBasicAuthEncodesLatin1CredentialsInBase64) {
    struct Case {
        const char* name;
        std::string username, password, expected;
    };
    // A sequence cut short, such as E2 82, gives a single "?", while an encoded surrogate (ED A0
    // 80) or an overlong form (C0 AF) gives one per byte.
    const Case cases[] = {
        {"RFC 7617 example", "Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"empty password keeps the colon", "user", "", "Basic dXNlcjo="},
        {"both empty", "", "", "Basic Og=="},
        {"colon in user name is not escaped", "a:b", "c", "Basic YTpiOmM="},
        {"Latin-1 letters are one byte each", "Jos\u00e9", "p\u00e4ss", "Basic Sm9z6Tpw5HNz"},
        {"outside Latin-1: one ? per character, astral too", "\u20acuro", "\U0001F600",
         "Basic P3Vybzo/"},
        {"stray bytes, truncated lead, encoded surrogate", "\xFFx\xC3", "\xED\xA0\x80",
         "Basic P3g/Oj8/Pw=="},
        {"truncated at the end, overlong", "\xE2\x82", "\xC0\xAF", "Basic Pzo/Pw=="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebRequestHelper::HttpBasicAuth(c.username, c.password), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace qor::test
