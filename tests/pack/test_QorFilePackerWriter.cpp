// The pack writer: naming, ordering, duplicates, nothing to pack, and failures that must leave
// no output. Packs are checked by reading them back.
#include <gtest/gtest.h>

#include <filesystem>

#include "pack/QorFilePacker.h"
#include "platform/engine/core/Errors.h"
#include "support/TestSupport.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using engine::ErrorKind;
using engine::LogLevel;
using engine::PlatformError;
using test::ReadFile;
using test::WriteFile;

// An absent entry becomes "<null>", so a failed lookup can't be mistaken for an empty file, which
// gives "".
std::string Str(const std::optional<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<null>"; }

// Rebuilds a little-endian 64-bit integer from the byte at `at + 7` down to the one at `at`: bytes
// 10 00 00 00 00 00 00 00 in hex give 16. The cast to unsigned char keeps a byte above 0x7F from
// being sign-extended over the bytes already gathered. `at()` throws on a pack that is too short.
std::int64_t I64At(const std::string& raw, size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(raw.at(at + i));
    return static_cast<std::int64_t>(v);
}

// Gives the bare names of the folder's direct entries, subfolders included. They are sorted
// because directory_iterator promises no order, and the callers compare the whole list.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The destructor body runs before the members are destroyed, so ReleaseAll is called while the
// temporary folder and the log capture still exist.
class PackWriter : public ::testing::Test {
protected:
    ~PackWriter() override { QorFilePacker::ReleaseAll(); }
    test::TempDir dir_;
    test::LogCapture log_;
};

TEST_F(PackWriter, ListedFilesKeepTheirOrderOnceEach) {
    const std::string src = dir_ / "src";
    WriteFile(src + "/z.txt", "zulu");
    WriteFile(src + "/Sub/A.txt", "alpha");
    const std::string missing = src + "/gone.txt";
    const std::string out = dir_ / "out.pack";
    // Four paths go in and two entries come out: the missing file is logged and skipped, and the
    // second z.txt is dropped without a message. "z.txt" stays ahead of "sub/a.txt", so a list is
    // packed in the caller's order and not sorted.
    QorFilePacker::Pack(src, {src + "/z.txt", missing, src + "/Sub/A.txt", src + "/z.txt"}, out);

    auto pack = QorFilePacker::FromFile(out);
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->names(), (std::vector<std::string>{"z.txt", "sub/a.txt"}));
    EXPECT_EQ(Str(pack->GetFile("z.txt")), "zulu");
    EXPECT_EQ(Str(pack->GetFile("Sub/A.txt")), "alpha");
    EXPECT_EQ(log_.texts(LogLevel::Error), std::vector<std::string>{"文件不存在 " + missing});

    // A folder given relatively or with a trailing "/" names files the same way.
    const std::string again = dir_ / "again.pack";
    QorFilePacker::Pack(src + "/./", {src + "/Sub/A.txt"}, again);
    auto second = QorFilePacker::FromFile(again);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->names(), std::vector<std::string>{"sub/a.txt"});
}

TEST_F(PackWriter, NamesDifferingOnlyInCaseShareTheLaterRecord) {
    const std::string src = dir_ / "src";
    WriteFile(src + "/Read.me", "first");
    WriteFile(src + "/read.ME", "second!");
    // Where letter case is ignored, the second WriteFile lands on the first file. One file is left
    // and there is no clash to test.
    if (Listing(src).size() != 2) GTEST_SKIP() << "the file system ignores letter case";
    const std::string out = dir_ / "out.pack";
    QorFilePacker::Pack(src, out);

    auto pack = QorFilePacker::FromFile(out);
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->names(), (std::vector<std::string>{"read.me", "read.me"}));
    EXPECT_EQ(Str(pack->GetFile("READ.ME")), "second!");            // "read.ME" sorts after "Read.me"
    // The first record starts at 16 and takes a 4-byte length plus the 5 bytes of "first", so the
    // second starts at 25. getFileOffset gives the position of the contents, past the second
    // record's own length: 25 + 4 = 29.
    EXPECT_EQ(pack->getFileOffset("read.me"), 16 + 4 + 5 + 4);       // both records were written
    const std::string raw = ReadFile(out);
    // The first 8 bytes of a pack hold the position of its name table.
    const auto T = static_cast<size_t>(I64At(raw, 0));
    // A table entry is 4 bytes, the 7 bytes of "read.me" and an 8-byte record offset, 19 bytes in
    // all. The first offset is therefore at T + 11 and the second at T + 19 + 11 = T + 30. Unlike
    // getFileOffset, the stored value points at the record's length field, hence 25 and not 29.
    EXPECT_EQ(I64At(raw, T + 4 + 7), 16 + 4 + 5);                    // both entries name the later record
    EXPECT_EQ(I64At(raw, T + 2 * (4 + 7) + 8), 16 + 4 + 5);
}

TEST_F(PackWriter, NonAsciiCharactersBecomeOneQuestionMarkEach) {
    const std::string src = dir_ / "src";
    WriteFile(src + "/Café/Ünï\xF0\x9F\x98\x80.txt", "utf8");  // 2-, 2-, 2- and 4-byte characters
    const std::string out = dir_ / "out.pack";
    QorFilePacker::Pack(src, out);
    auto pack = QorFilePacker::FromFile(out);
    ASSERT_TRUE(pack);
    // The count goes by character and not by byte: the ten non-ASCII bytes of the path become four
    // question marks.
    EXPECT_EQ(pack->names(), std::vector<std::string>{"caf?/?n??.txt"});
    EXPECT_EQ(Str(pack->GetFile("CAF?/?N??.TXT")), "utf8");

    // Another writer's raw bytes above 0x7F also read as "?".
    std::string raw = ReadFile(out);
    const auto T = static_cast<size_t>(I64At(raw, 0));
    // T + 4 is the first name byte, the "c" of "caf?". Replacing one byte by one leaves every
    // length and offset in the pack valid, so only the reader's treatment of the byte is tested.
    raw[T + 4] = static_cast<char>(0xE9);
    WriteFile(dir_ / "foreign.pack", raw);
    auto foreign = QorFilePacker::FromFile(dir_ / "foreign.pack");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->names(), std::vector<std::string>{"?af?/?n??.txt"});
}

TEST_F(PackWriter, NothingToPackLogsAndWritesNothing) {
    const std::string empty = dir_ / "empty";
    // Folders alone don't count as something to pack, however deeply they are nested.
    fs::create_directories(empty + "/only/folders");
    const std::string out = dir_ / "out.pack";
    QorFilePacker::Pack(empty, out);
    // An empty list gives the same message as an empty folder, so two equal entries are expected
    // below. The message shows the folder with a "/" added.
    QorFilePacker::Pack(empty, {}, out);
    EXPECT_EQ(log_.texts(LogLevel::Error),
              std::vector<std::string>(2, "路径内文件夹没有文件 " + empty + "/"));
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(PackWriter, FailuresPropagateAndLeaveNoOutput) {
    const std::string src = dir_ / "src";
    WriteFile(src + "/a.txt", "alpha");
    const std::string huge = dir_ / "huge/big.bin";
    WriteFile(huge, "");
    std::error_code ec;
    // The error_code overload reports failure instead of throwing, so a file system that can't
    // hold a file of this size only skips the one case that needs it.
    fs::resize_file(huge, 0x100000000ull, ec);  // sparse: one byte more than a length field holds
    const bool haveHuge = !ec;

    // `pack` receives the output path as an argument because the loop gives each case its own
    // output folder.
    struct Case {
        const char* label;
        std::function<void(const std::string& out)> pack;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"a file over 4 GiB - 1",
         [&](const std::string& out) { QorFilePacker::Pack(src, {src + "/a.txt", huge}, out); },
         ErrorKind::InvalidArgument},
        {"a missing folder", [&](const std::string& out) { QorFilePacker::Pack(dir_ / "nope", out); },
         ErrorKind::NotFound},
        {"an output folder that does not exist",
         [&](const std::string& out) { QorFilePacker::Pack(src, out + ".d/x.pack"); }, ErrorKind::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Only the oversized case expects InvalidArgument, so the kind is enough to pick it out.
        // Another case with that kind would be skipped along with it.
        if (c.kind == ErrorKind::InvalidArgument && !haveHuge) continue;  // no sparse files here
        // `&c - cases` is the index of the case, giving out-0, out-1 and out-2. Separate folders
        // keep a leftover of one case out of the listing of the next.
        const std::string outDir = dir_ / ("out-" + std::to_string(&c - cases));
        fs::create_directories(outDir);
        const std::string out = outDir + "/old.pack";
        // The old pack shows that a failed run neither truncates nor deletes what is already
        // there. In the last case the writer is given a path below "old.pack.d", a folder that
        // doesn't exist, so this file must simply stay untouched.
        WriteFile(out, "previous pack");
        try {
            c.pack(out);
            ADD_FAILURE() << "no error";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
        EXPECT_EQ(ReadFile(out), "previous pack");
        EXPECT_EQ(Listing(outDir), std::vector<std::string>{"old.pack"});  // no temporary left
    }
}

// The text before the NUL names a file that exists; the writer never writes or reads it.
TEST_F(PackWriter, PathsHoldingNulAreRefused) {
    const std::string src = dir_ / "src";
    WriteFile(src + "/a.txt", "alpha");
    WriteFile(src + "/secret", "not for the pack");
    const std::string kept = dir_ / "kept.pack";
    WriteFile(kept, "previous pack");
    // The explicit length 2 is needed: built from the bare literal, the string would end at the
    // NUL and be empty, and the path would come back unchanged.
    const auto nul = [](const std::string& s) { return s + std::string("\0x", 2); };

    // Each pair holds the full expected message and the call that must raise it. In the message
    // the NUL appears as a visible backslash and 0, so the text isn't cut short there.
    const std::pair<std::string, std::function<void()>> refused[] = {
        {"QorFilePacker.Pack: path holds a NUL byte: " + kept + "\\0x",
         [&] { QorFilePacker::Pack(src, nul(kept)); }},
        {"QorFilePacker.Pack: path holds a NUL byte: " + src + "\\0x",
         [&] { QorFilePacker::Pack(nul(src), {src + "/a.txt"}, dir_ / "out.pack"); }},
    };
    for (const auto& [message, call] : refused) {
        SCOPED_TRACE(message);
        try {
            call();
            ADD_FAILURE() << "not refused";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument);
            EXPECT_EQ(e.what(), message);
        }
    }
    EXPECT_EQ(ReadFile(kept), "previous pack");

    // A listed file holding NUL is left out, like a missing one.
    const std::string out = dir_ / "listed.pack";
    // Cut at the NUL, the second path would name the existing file "secret". The single name
    // expected below shows that it wasn't packed under the shortened path.
    QorFilePacker::Pack(src, {src + "/a.txt", nul(src + "/secret")}, out);
    EXPECT_EQ(log_.texts(LogLevel::Error),
              std::vector<std::string>{"QorFilePacker.Pack: path holds a NUL byte: " + src + "/secret\\0x"});
    auto pack = QorFilePacker::FromFile(out);
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->names(), std::vector<std::string>{"a.txt"});
    // The listing also shows that the refused call left no out.pack and that no temporary file
    // remains.
    EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"kept.pack", "listed.pack", "src"}));
}

}  // namespace
}  // namespace qor
