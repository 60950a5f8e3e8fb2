// Texts that reach the operating system or a C library as C strings (paths, names, URLs). A NUL
// byte would end such a text early, so "kept\0x" would act on "kept": every operation that takes
// one refuses a text holding NUL before it is used, with the text shown in printable form.
#pragma once

#include <string>
#include <string_view>

#include "platform/engine/core/Errors.h"

namespace qor::engine {

inline bool HoldsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The text with each NUL byte as "\0" and nothing else changed: for an exception's what(), a C
// string that a NUL would end early (the rest of the message would be lost).
inline std::string WithNulShown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\0') out += "\\0";
        else out += c;
    }
    return out;
}

// The text for a message: NUL as "\0", TAB, LF and CR as "\t", "\n", "\r", every other byte below
// 0x20 and 0x7F as "\xHH"; everything else unchanged (UTF-8 stays readable).
inline std::string PrintableText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

// "<op>: <what> holds a NUL byte: <printable text>", e.g.
// "FileDelete: path holds a NUL byte: /data/kept\0x".
inline std::string NulRefusal(std::string_view op, std::string_view what, std::string_view text) {
    std::string out(op);
    out += ": ";
    out += what;
    out += " holds a NUL byte: ";
    out += PrintableText(text);
    return out;
}

// Throws PlatformError (InvalidArgument) with NulRefusal's text when `text` holds a NUL byte.
inline void RefuseNul(std::string_view op, std::string_view text, std::string_view what = "path") {
    if (HoldsNul(text)) ThrowError(ErrorKind::InvalidArgument, NulRefusal(op, what, text));
}

}  // namespace qor::engine
