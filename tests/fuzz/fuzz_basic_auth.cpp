// HttpBasicAuth with arbitrary bytes as user name and password. The input's first byte says
// where the rest splits into the two. The value must be "Basic " + canonical Base64 of exactly
// the ISO-8859-1 bytes that an independent decoder expects (a reading of the well-formed UTF-8
// table: each maximal ill-formed piece, and each code point above U+00FF, is one "?").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "net/WebRequestHelper.h"

namespace {

// Well-formed UTF-8 sequences: the lead byte's range fixes the range of each following byte.
struct Form {
    unsigned char leadLo, leadHi;
    int length;
    unsigned char lo[3], hi[3];  // bytes 2..length
};
constexpr Form kForms[] = {
    {0x00, 0x7F, 1, {}, {}},
    {0xC2, 0xDF, 2, {0x80}, {0xBF}},
    {0xE0, 0xE0, 3, {0xA0, 0x80}, {0xBF, 0xBF}},
    {0xE1, 0xEC, 3, {0x80, 0x80}, {0xBF, 0xBF}},
    {0xED, 0xED, 3, {0x80, 0x80}, {0x9F, 0xBF}},
    {0xEE, 0xEF, 3, {0x80, 0x80}, {0xBF, 0xBF}},
    {0xF0, 0xF0, 4, {0x90, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
    {0xF1, 0xF3, 4, {0x80, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
    {0xF4, 0xF4, 4, {0x80, 0x80, 0x80}, {0x8F, 0xBF, 0xBF}},
};

std::string ExpectedLatin1(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const Form* form = nullptr;
        for (const Form& f : kForms)
            if (lead >= f.leadLo && lead <= f.leadHi) form = &f;
        if (!form) {
            out += '?';
            ++i;
            continue;
        }
        int k = 1;  // bytes of the sequence that fit its form
        while (k < form->length && i + k < s.size()) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (b < form->lo[k - 1] || b > form->hi[k - 1]) break;
            ++k;
        }
        if (k < form->length) {
            out += '?';
        } else {
            std::uint32_t cp = form->length == 1 ? lead : lead & (0xFFu >> (form->length + 1));
            for (int j = 1; j < form->length; ++j) cp = cp << 6 | (static_cast<unsigned char>(s[i + j]) & 0x3Fu);
            out += cp <= 0xFF ? static_cast<char>(cp) : '?';
        }
        i += static_cast<std::size_t>(k);
    }
    return out;
}

// Strict RFC 4648 decoding: the standard alphabet, length a multiple of 4, "=" only as the one
// or two last characters, and unused bits of the last group zero (canonical form). Null otherwise.
std::optional<std::string> DecodeBase64(std::string_view t) {
    if (t.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    for (std::size_t g = 0; g < t.size(); g += 4) {
        const bool last = g + 4 == t.size();
        int pad = 0;
        if (last && t[g + 3] == '=') pad = t[g + 2] == '=' ? 2 : 1;
        std::uint32_t bits = 0;
        for (int j = 0; j < 4 - pad; ++j) {
            const int v = value(t[g + j]);
            if (v < 0) return std::nullopt;
            bits = bits << 6 | static_cast<std::uint32_t>(v);
        }
        bits <<= 6 * pad;
        if (pad == 2 && (bits & 0xFFFF) != 0) return std::nullopt;
        if (pad == 1 && (bits & 0xFF) != 0) return std::nullopt;
        out += static_cast<char>(bits >> 16);
        if (pad < 2) out += static_cast<char>(bits >> 8 & 0xFF);
        if (pad < 1) out += static_cast<char>(bits & 0xFF);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qor::fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = rest.empty() ? 0 : data[0] % (rest.size() + 1);
    const std::string_view user = rest.substr(0, split), password = rest.substr(split);

    const std::string value = qor::WebRequestHelper::HttpBasicAuth(user, password);
    QOR_FUZZ_CHECK(value.rfind("Basic ", 0) == 0, "no \"Basic \" prefix: %s", value.c_str());
    const std::string_view encoded = std::string_view(value).substr(6);
    const std::optional<std::string> decoded = DecodeBase64(encoded);
    QOR_FUZZ_CHECK(decoded.has_value(), "not canonical Base64: %s", value.c_str());
    const std::string expected = ExpectedLatin1(std::string(user) + ":" + std::string(password));
    QOR_FUZZ_CHECK(*decoded == expected, "decodes to %zu bytes, expected %zu", decoded->size(), expected.size());
    QOR_FUZZ_CHECK(encoded.size() == 4 * ((expected.size() + 2) / 3), "length %zu", encoded.size());
    return 0;
}
