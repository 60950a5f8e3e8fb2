// HTTP basic authorization header value: UTF-8 text to ISO-8859-1 bytes, then Base64.
#include "net/WebRequestHelper.h"

#include <climits>
#include <cstdint>
#include <stdexcept>

#include "platform/engine/core/Crypto.h"

namespace qor {
namespace {

// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot start one.
int SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;  // continuation byte, overlong 2-byte lead (C0, C1) or beyond U+10FFFF
}

// Allowed range of the second byte; it rules out overlongs, surrogates and code points past
// U+10FFFF, so every complete sequence decodes to a valid code point.
bool SecondByteOk(unsigned char lead, unsigned char second) {
    switch (lead) {
        case 0xE0: return second >= 0xA0 && second <= 0xBF;
        case 0xED: return second >= 0x80 && second <= 0x9F;
        case 0xF0: return second >= 0x90 && second <= 0xBF;
        case 0xF4: return second >= 0x80 && second <= 0x8F;
        default: return second >= 0x80 && second <= 0xBF;
    }
}

// UTF-8 to ISO-8859-1: code points up to U+00FF map to their byte, any other code point becomes
// "?", and so does each malformed piece (the lead byte with the continuation bytes that fitted).
std::string ToLatin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int length = SequenceLength(lead);
        if (length == 1) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t taken = 1;  // bytes of this piece consumed so far
        bool complete = length > 0;
        std::uint32_t code = lead & (0x7Fu >> length);
        for (int k = 1; complete && k < length; ++k) {
            if (i + taken >= utf8.size()) {
                complete = false;
                break;
            }
            const auto next = static_cast<unsigned char>(utf8[i + taken]);
            const bool ok = k == 1 ? SecondByteOk(lead, next) : (next & 0xC0) == 0x80;
            if (!ok) {
                complete = false;
                break;
            }
            code = (code << 6) | (next & 0x3Fu);
            ++taken;
        }
        out.push_back(complete && code <= 0xFF ? static_cast<char>(code) : '?');
        i += taken;
    }
    return out;
}

std::string Base64(std::string_view bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX / 4 * 3 - 3)) {
        throw std::length_error("HttpBasicAuth: credentials too long to encode");
    }
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');  // +1: EVP_EncodeBlock's NUL
    const int written = engine::Crypto().encode_block(reinterpret_cast<unsigned char*>(out.data()),
                                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                                      static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace

std::string WebRequestHelper::HttpBasicAuth(std::string_view username, std::string_view password) {
    std::string joined;
    joined.reserve(username.size() + 1 + password.size());
    joined.append(username).append(":").append(password);
    return "Basic " + Base64(ToLatin1(joined));
}

}  // namespace qor
