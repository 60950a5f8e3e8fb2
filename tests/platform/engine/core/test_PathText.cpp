/*
 * The tests pin how text with control bytes is made visible, and how a NUL byte in an argument or
 * an error message is handled. One form escapes control bytes in general, a narrower one escapes
 * the NUL alone, and the refusal and the exception text are checked to keep what follows the NUL.
 */
#include "platform/engine/core/PathText.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/engine/core/Errors.h"

namespace qor::test {
namespace {

using namespace std::string_literals;
using engine::ErrorKind;
using engine::PlatformError;

TEST(PathText, PrintableFormShowsControlBytesAndKeepsTheRest) {
    // The s suffix keeps the length of a literal past its NUL; without it the text would end at
    // "kept" and the case would test nothing.
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain/path.txt", "plain/path.txt"},
        {"kept\0x"s, "kept\\0x"},
        {"\0"s, "\\0"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"\x01\x1f\x7f", "\\x01\\x1F\\x7F"},
        {"C:\\dir\\版本 ü", "C:\\dir\\版本 ü"},  // backslashes and UTF-8 unchanged
    };
    for (const auto& c : cases) EXPECT_EQ(engine::PrintableText(c.text), c.shown);
}

TEST(PathText, NulShownAloneForExceptionTexts) {
    EXPECT_EQ(engine::WithNulShown("a\0b\nc\\0"s), "a\\0b\nc\\0");  // only the NUL changes
}

TEST(PathText, RefusalNamesTheOperationAndTheWholeText) {
    EXPECT_NO_THROW(engine::RefuseNul("FileDelete", "a/kept"));
    try {
        engine::RefuseNul("GetDirFiles", "*.txt\0tail"s, "pattern");
        ADD_FAILURE() << "not refused";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument);
        // The third argument names the refused value within the message, and "tail" shows that the
        // text is not cut at the NUL.
        EXPECT_STREQ(e.what(), "GetDirFiles: pattern holds a NUL byte: *.txt\\0tail");
    }
}

// what() is a C string: a NUL in the message must not end it there.
TEST(PlatformErrorText, KeepsTheWholeMessageWhenItHoldsNul) {
    const PlatformError e(ErrorKind::IO, "cannot read: a\0b: gone"s);
    EXPECT_STREQ(e.what(), "cannot read: a\\0b: gone");
}

}  // namespace
}  // namespace qor::test
