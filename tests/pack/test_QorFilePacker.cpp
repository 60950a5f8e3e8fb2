// The pack reader: round trips through the writer, the cache, the application package, and
// damaged or unusual packs made by editing the bytes of written ones.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "pack/QorFilePacker.h"
#include "support/TestSupport.h"

namespace qor {
namespace {

using engine::LogLevel;
using test::ReadFile;
using test::WriteFile;

// A missing entry becomes "<null>" while an empty file becomes "", so one string comparison tells
// the two apart.
std::string Str(const std::optional<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<null>"; }

// Copies nothing: the span points into the caller's characters, which must outlive its use.
// Embedded NULs survive when the argument comes from a std::string, since the size is taken from
// the view.
std::span<const std::uint8_t> Span(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Reads a little-endian field by going from the highest byte down, so byte 0 lands in the low
// bits: 23 00 00 00 00 00 00 00 (hex) gives 35. The cast to unsigned char keeps bytes of 0x80 and
// up from sign-extending over the rest, and at() throws when a field runs past the end.
std::int64_t I64At(const std::string& raw, size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(raw.at(at + i));
    return static_cast<std::int64_t>(v);
}
std::uint32_t U32At(const std::string& raw, size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(raw.at(at + i));
    return v;
}

// Shifts an unsigned copy, so negative values are stored in two's complement: -1 becomes eight
// 0xFF bytes. It overwrites in place and never grows the string.
void PutI64(std::string& raw, size_t at, std::int64_t v) {
    for (int i = 0; i < 8; ++i) raw.at(at + i) = static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * i));
}
void PutU32(std::string& raw, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) raw.at(at + i) = static_cast<char>(v >> (8 * i));
}

// Position of the k-th table entry's length field, parsed from the raw bytes.
size_t EntryAt(const std::string& raw, int k) {
    // The first header field holds the table's position. Each entry is a 4-byte name length, the
    // name and an 8-byte record offset, so with a.txt first in a table at 35, entry 1 starts at 35
    // + 4 + 5 + 8 = 52. Nothing checks k against the number of entries.
    size_t at = static_cast<size_t>(I64At(raw, 0));
    while (k-- > 0) at += 4 + U32At(raw, at) + 8;
    return at;
}
// Position of the k-th entry's record offset, which follows the name. The value stored there
// points at the record's length field, 4 bytes before the contents that getFileOffset reports.
size_t RecordFieldOf(const std::string& raw, int k) {
    const size_t at = EntryAt(raw, k);
    return at + 4 + U32At(raw, at);
}

// Fixture for packs written to a temporary folder and read back as ordinary files, with the log
// captured so that tests can require both errors and silence.
class PackReader : public ::testing::Test {
protected:
    // The pack cache is static and outlives a test. This body runs before the members are
    // destroyed, so cached packs are closed while dir_ still exists, and the next test starts with
    // an empty cache.
    ~PackReader() override { QorFilePacker::ReleaseAll(); }

    // Writes `files` (relative path -> contents) under a fresh folder and packs them.
    std::string MakePack(const std::map<std::string, std::string>& files,
                         const std::optional<std::string>& ext = std::nullopt, const std::string& out = "") {
        // A new number per call keeps files of an earlier pack out of this one's source folder.
        // The folder is created explicitly so that an empty map still has something to pack.
        const std::string src = dir_ / ("src" + std::to_string(++packs_));
        std::filesystem::create_directories(src);
        for (const auto& [rel, contents] : files) WriteFile(src + "/" + rel, contents);
        const std::string pack = out.empty() ? dir_ / ("p" + std::to_string(packs_) + ".pack") : out;
        // No value takes the overload without extra data; an empty string still passes an empty
        // block, which the round-trip test checks as a case of its own.
        if (ext)
            QorFilePacker::Pack(src, pack, Span(*ext));
        else
            QorFilePacker::Pack(src, pack);
        return pack;
    }

    test::TempDir dir_;
    test::LogCapture log_;
    // Numbers the source folders and the default pack names, so several packs in one test don't
    // overwrite each other.
    int packs_ = 0;
};

TEST_F(PackReader, RoundTripsFolderTrees) {
    std::string big(200 * 1024, '\0');
    // i * 7 alone repeats every 256 bytes; the i / 251 term shifts the pattern as it goes, so a
    // read from the wrong position is less likely to match by chance.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    const std::map<std::string, std::string> files = {
        {"Z.bin", ""}, {"a.txt", "alpha"}, {"b.txt", big}, {"Entry/Main.bytes", "main"}, {"deep/er/x.lua", "return 1"},
    };
    // Sorted: a folder's files in byte order, then its sub-folders; names keep sub-folder parts.
    const std::vector<std::string> order = {"z.bin", "a.txt", "b.txt", "entry/main.bytes", "deep/er/x.lua"};
    // The same entries as in order, index for index, in the spelling they have on disk: files is
    // keyed by that spelling, and look-ups must accept both.
    const std::vector<std::string> sources = {"Z.bin", "a.txt", "b.txt", "Entry/Main.bytes", "deep/er/x.lua"};

    struct Case {
        const char* label;
        std::optional<std::string> ext;       // passed to the writer
        std::optional<std::string> expected;  // what GetExtData returns
    };
    // The extra block looks like a table entry; the table must stop before it.
    const std::string lookalike("\x04\0\0\0abcd\x10\0\0\0\0\0\0\0", 16);
    // The lookalike's 16 bytes read as name length 4, "abcd" and record offset 16, a position
    // where a record really starts. Its explicit size is needed because the literal holds NULs.
    for (const Case& c : {Case{"no extra data", std::nullopt, std::nullopt}, Case{"empty extra data", "", std::nullopt},
                          Case{"extra data", lookalike, lookalike}}) {
        SCOPED_TRACE(c.label);
        const std::string path = MakePack(files, c.ext);
        auto pack = QorFilePacker::FromFile(path);
        ASSERT_TRUE(pack);
        EXPECT_EQ(pack->names(), order);
        const std::string raw = ReadFile(path);
        // 16 header bytes plus the first record's 4-byte length. The empty z.bin puts a.txt's
        // contents at 20 + 0 + 4 = 24, and its 5 bytes put b.txt's at 24 + 5 + 4 = 33.
        std::int64_t expectOffset = 20;
        for (size_t i = 0; i < order.size(); ++i) {
            const std::string& contents = files.at(sources[i]);
            EXPECT_EQ(Str(pack->GetFile(order[i])), contents) << order[i];
            EXPECT_EQ(Str(pack->GetFile(sources[i])), contents) << sources[i];
            // This call also closes the source, so the entryExtent below and the GetFile of the
            // next round run on a reopened pack.
            const std::int64_t off = pack->getFileOffset(sources[i]);
            EXPECT_EQ(off, expectOffset) << order[i];  // records back to back, no padding
            EXPECT_EQ(raw.substr(static_cast<size_t>(off), contents.size()), contents) << order[i];
            const auto extent = pack->entryExtent(order[i]);
            ASSERT_TRUE(extent) << order[i];
            EXPECT_EQ(extent->first, off);
            EXPECT_EQ(extent->second, contents.size());
            expectOffset += static_cast<std::int64_t>(contents.size()) + 4;
        }
        // An empty file is a present value of zero length, not a missing one.
        const auto zero = pack->GetFile("Z.BIN");
        ASSERT_TRUE(zero);
        EXPECT_TRUE(zero->empty());
        EXPECT_EQ(Str(pack->GetExtData()), c.expected.value_or("<null>"));
        EXPECT_TRUE(log_.texts(LogLevel::Error).empty());
    }
}

TEST_F(PackReader, MissingNamesAreNullSilentlyAndMinusOneWithALog) {
    auto pack = QorFilePacker::FromFile(MakePack({{"a.txt", "a"}}));
    ASSERT_TRUE(pack);
    EXPECT_FALSE(pack->GetFile("b.txt"));
    EXPECT_FALSE(pack->entryExtent("b.txt"));
    EXPECT_TRUE(log_.texts(LogLevel::Error).empty());
    // The logged name is the lower-cased one that was searched for, not the caller's spelling.
    EXPECT_EQ(pack->getFileOffset("Dir/B.txt"), -1);
    EXPECT_EQ(log_.texts(LogLevel::Error), std::vector<std::string>{"文件不存在 dir/b.txt"});
}

// Another writer may store names with upper-case letters: look-ups (lower-cased) cannot reach
// them, but a listing finds each entry by the table's own spelling.
TEST_F(PackReader, ListingExtentTakesTheTablesOwnSpelling) {
    std::string raw = ReadFile(MakePack({{"foo.txt", "abc"}, {"z.txt", "z"}}));
    // Adding 4 skips the name's length field to reach its first letter. Replacing one byte by
    // another leaves every offset in the pack valid.
    raw.at(EntryAt(raw, 0) + 4) = 'F';
    const std::string path = dir_ / "upper.pack";
    WriteFile(path, raw);
    auto pack = QorFilePacker::FromFile(path);
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->names(), (std::vector<std::string>{"Foo.txt", "z.txt"}));
    // GetFile lower-cases its argument to foo.txt, which no longer matches the table's Foo.txt;
    // entryExtent compares the text exactly as given, so there only the table's spelling works.
    EXPECT_FALSE(pack->GetFile("Foo.txt"));
    EXPECT_FALSE(pack->entryExtent("foo.txt"));
    const auto extent = pack->entryExtent("Foo.txt");
    ASSERT_TRUE(extent);
    EXPECT_EQ(*extent, (std::pair<std::int64_t, std::uint32_t>{20, 3}));
    EXPECT_TRUE(log_.texts(LogLevel::Error).empty());
}

// Look-ups lower-case ASCII capitals only: the neighbours of A..Z ('@' '[' before 'a'..'z', '`' '{'
// after), digits and punctuation stay as given, at every position of names short and long.
TEST_F(PackReader, LookUpsLowerCaseOnlyAsciiCapitals) {
    // Folding case by setting bit 0x20 on every byte would turn '@' into '`' and '[' into '{',
    // making the first two names the same. The two long names would collide in the same way.
    const std::map<std::string, std::string> files = {
        {"k@[y.txt", "at"}, {"k`{y.txt", "grave"}, {"Dir/Sub/Z@[0_long_Name.Lua", "long at"},
        {"dir/sub/z`{0_long_name.lua", "long grave"}, {"a", "one"}, {"ABCDEFG", "seven"}, {"abcdefgh", "eight"},
    };
    auto pack = QorFilePacker::FromFile(MakePack(files));
    ASSERT_TRUE(pack);
    // The misses cover a trailing space, a name cut short by one character, and a mix of the '@'
    // and '{' names that exists in neither form.
    const std::pair<const char*, const char*> cases[] = {
        {"k@[y.txt", "at"},
        {"K@[Y.TXT", "at"},
        {"k`{y.txt", "grave"},
        {"K`{Y.TXT", "grave"},
        {"DIR/SUB/Z@[0_LONG_NAME.LUA", "long at"},
        {"dir/sub/z`{0_long_name.lua", "long grave"},
        {"A", "one"},
        {"abcdefG", "seven"},
        {"ABCDEFGH", "eight"},
        {"abcdefgh ", "<null>"},
        {"abcdefg", "seven"},
        {"abcdef", "<null>"},
        {"K@{Y.TXT", "<null>"},
        {"k@[y.tx", "<null>"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(Str(pack->GetFile(name)), expected) << name;
        EXPECT_EQ(pack->getFileOffset(name) != -1, std::string(expected) != "<null>") << name;
    }
}

TEST_F(PackReader, GetFileOffsetClosesTheSourceAndReadsReopenIt) {
    auto pack = QorFilePacker::FromFile(MakePack({{"a.txt", "alpha"}, {"b.txt", "bravo"}}, "ext"));
    ASSERT_TRUE(pack);
    EXPECT_TRUE(pack->isOpened());
    EXPECT_EQ(pack->getFileOffset("a.txt"), 20);
    EXPECT_FALSE(pack->isOpened());
    EXPECT_EQ(Str(pack->GetFile("b.txt")), "bravo");
    EXPECT_TRUE(pack->isOpened());

    // The offsets asked for from here on are ignored: each call only closes the source, so that
    // the next operation has to reopen it.
    pack->getFileOffset("a.txt");
    EXPECT_EQ(Str(pack->GetExtData()), "ext");
    pack->getFileOffset("a.txt");
    EXPECT_TRUE(pack->entryExtent("b.txt"));
    EXPECT_TRUE(pack->isOpened());  // listing leaves the source open

    // Gone while closed: the reopen fails with a log.
    pack->getFileOffset("a.txt");
    std::filesystem::remove(pack->path());
    EXPECT_FALSE(pack->GetFile("a.txt"));
    EXPECT_TRUE(log_.contains("文件不存在 " + pack->path()));
}

TEST_F(PackReader, CachesPacksByTheExactPathText) {
    const std::string path = MakePack({{"a.txt", "alpha"}}, std::nullopt, dir_ / "lower.pack");
    auto first = QorFilePacker::FromFile(path);
    ASSERT_TRUE(first);
    // Compares the pointers: the cache must hand out the same object, not an equal second one.
    EXPECT_EQ(QorFilePacker::FromFile(path), first);
    first->getFileOffset("a.txt");  // closed packs are still handed out and reopen on demand
    EXPECT_EQ(QorFilePacker::FromFile(path), first);

    // The cache key is the path text, so even where both spellings name one file, the second
    // spelling gets its own pack object.
    const std::string upper = dir_ / "LOWER.pack";
    auto other = QorFilePacker::FromFile(upper);
    if (other)  // a file system that ignores case
        EXPECT_NE(other, first);
    else
        EXPECT_TRUE(log_.contains("文件不存在 " + upper));

    // Takes the pack out of the cache only; the object lives on through first, so the next
    // FromFile has to build a new one.
    first->Release();
    auto second = QorFilePacker::FromFile(path);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(Str(first->GetFile("a.txt")), "alpha");  // a released pack still reads
    first->Release();                                   // and does not evict its successor
    EXPECT_EQ(QorFilePacker::FromFile(path), second);

    // Unlike a plain Release of one pack, this empties the whole cache. The object behind second
    // survives because the test holds it, but its source is closed.
    QorFilePacker::ReleaseAll();
    EXPECT_FALSE(second->isOpened());
    EXPECT_NE(QorFilePacker::FromFile(path), second);
}

// The memory release drops exactly the packs nobody but the cache holds.
TEST_F(PackReader, ReleaseUnusedDropsOnlyPacksNobodyHolds) {
    const std::string kept = MakePack({{"a.txt", "alpha"}}, std::nullopt, dir_ / "kept.pack");
    const std::string loose = MakePack({{"b.txt", "beta"}}, std::nullopt, dir_ / "loose.pack");
    auto held = QorFilePacker::FromFile(kept);
    // The returned owner is a temporary, so after this statement only the cache holds the pack.
    // The raw pointer serves for the null check alone and dangles once ReleaseUnused has run.
    const QorFilePacker* looseBefore = QorFilePacker::FromFile(loose).get();
    ASSERT_TRUE(held && looseBefore);
    EXPECT_EQ(QorFilePacker::ReleaseUnused(), 1u);
    EXPECT_EQ(QorFilePacker::FromFile(kept), held);
    EXPECT_EQ(Str(QorFilePacker::FromFile(loose)->GetFile("b.txt")), "beta");  // opened again
}

TEST_F(PackReader, FailedOpenCachesNothing) {
    const std::string path = dir_ / "later.pack";
    // The failure must not be remembered: the same path has to open once the file exists.
    EXPECT_FALSE(QorFilePacker::FromFile(path));
    EXPECT_EQ(log_.texts(LogLevel::Error), std::vector<std::string>{"文件不存在 " + path});
    MakePack({{"a.txt", "alpha"}}, std::nullopt, path);
    auto pack = QorFilePacker::FromFile(path);
    ASSERT_TRUE(pack);
    EXPECT_EQ(Str(pack->GetFile("a.txt")), "alpha");
    EXPECT_FALSE(QorFilePacker::FromFile(dir_.path()));  // a folder is no pack
}

TEST_F(PackReader, DamagedPacksFailWithAnErrorLog) {
    // a.txt: record at 16, b.txt: record at 25, T = 35, then the table, then the extra block.
    const std::string good = ReadFile(MakePack({{"a.txt", "alpha"}, {"b.txt", "bravo!"}}, "EXT"));
    const auto T = static_cast<size_t>(I64At(good, 0));
    const auto X = static_cast<size_t>(I64At(good, 8));
    ASSERT_EQ(T, 35u);
    // Names the call that has to notice the damage: FromFile, GetFile, GetExtData, or a GetFile
    // after the file has been shortened under an open pack.
    enum Stage { Open, Read, Ext, TruncateAfterOpen };
    struct Case {
        const char* label;
        Stage stage;
        std::function<void(std::string&)> edit;
    };
    // The edits sit just past a limit. Here T = 35, X = 69 and the file has 76 bytes. A name
    // length of 69 - 35 - 4 - 8 + 1 = 23 ends its entry at 70, one past the table; a.txt's
    // contents start at 20, so a length of 16 ends at 36, one past T.
    const Case cases[] = {
        {"truncated header", Open, [](std::string& r) { r.resize(10); }},
        {"table offset inside the header", Open, [](std::string& r) { PutI64(r, 0, 8); }},
        {"table offset past the end", Open, [](std::string& r) { PutI64(r, 0, r.size() + 1); }},
        {"negative table offset", Open, [](std::string& r) { PutI64(r, 0, -35); }},
        {"extra-data offset without room for its length", Open, [](std::string& r) { PutI64(r, 8, r.size() - 3); }},
        {"extra-data offset before the table", Open, [&](std::string& r) { PutI64(r, 8, T - 1); }},
        {"name length one past the table", Open, [&](std::string& r) { PutU32(r, T, X - T - 4 - 8 + 1); }},
        {"name length with the top bit set", Open, [&](std::string& r) { PutU32(r, T, 0xFFFFFFFFu); }},
        {"table cut inside an entry", Open,
         [&](std::string& r) {
             // Entry 1 spans 52 to 69, so cutting at 66 leaves it three bytes short. The extra
             // offset becomes -1, meaning no block, or the open would fail on that offset instead
             // of on the table.
             r.resize(X - 3);
             PutI64(r, 8, -1);
         }},
        {"record offset inside the header", Open, [](std::string& r) { PutI64(r, RecordFieldOf(r, 0), 15); }},
        {"record offset without room for a length", Open,
         [&](std::string& r) { PutI64(r, RecordFieldOf(r, 1), T - 3); }},
        {"record length past the table", Read, [](std::string& r) { PutU32(r, 16, 5 + 4 + 6 + 1); }},
        {"record length with the top bit set", Read, [](std::string& r) { PutU32(r, 16, 0xFFFFFFFFu); }},
        {"extra-data length past the end", Ext, [&](std::string& r) { PutU32(r, X, 4); }},
        {"file truncated before a record after opening", TruncateAfterOpen, [](std::string& r) { r.resize(20); }},
        {"file truncated inside a record after opening", TruncateAfterOpen, [](std::string& r) { r.resize(31); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs its own path: packs that open stay cached by path until the fixture
        // ends, and a shared name would return an earlier case's pack.
        const std::string path = dir_ / (std::string(c.label) + ".pack");
        std::string raw = good;
        c.edit(raw);
        WriteFile(path, c.stage == TruncateAfterOpen ? good : raw);
        log_.clear();
        auto pack = QorFilePacker::FromFile(path);
        if (c.stage == Open) {
            EXPECT_FALSE(pack);
            WriteFile(path, good);  // nothing was cached: the mended pack opens
            EXPECT_TRUE(QorFilePacker::FromFile(path));
        } else {
            ASSERT_TRUE(pack);
            // The pack has already accepted the intact table, so the loss can only show when b.txt
            // is read: its record starts at 25 and its contents span 29 to 35, against new file
            // sizes of 20 and 31.
            if (c.stage == TruncateAfterOpen) WriteFile(path, raw);
            if (c.stage == Ext)
                EXPECT_FALSE(pack->GetExtData());
            else
                EXPECT_FALSE(pack->GetFile(c.stage == Read ? "a.txt" : "b.txt"));
        }
        const auto errors = log_.texts(LogLevel::Error);
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.front().find(path), std::string::npos) << errors.front();
    }
}

TEST_F(PackReader, ReadsRecordsByTheirLengthFieldInUnusualLayouts) {
    // Records: x at 16 ("xxx"), y at 23 ("yyyyy"), z at 32 ("zzzzzzz"); T = 43.
    const std::string good = ReadFile(MakePack({{"x", "xxx"}, {"y", "yyyyy"}, {"z", "zzzzzzz"}}));
    ASSERT_EQ(I64At(good, 0), 43);
    struct Case {
        const char* label;
        std::function<void(std::string&)> edit;
        std::map<std::string, std::string> expected;
    };
    // In the second case x's length becomes 12: its own 3 bytes, y's 4-byte length field and y's 5
    // bytes. That ends at 32, still before the table, so the overlap is legal and y reads as
    // before.
    const Case cases[] = {
        {"a record shorter than the gap to the next referenced one",
         [](std::string& r) { PutI64(r, RecordFieldOf(r, 1), 16); },  // y names x's record; 23 is unreferenced
         {{"x", "xxx"}, {"y", "xxx"}, {"z", "zzzzzzz"}}},
        {"a record running over the next one",
         [](std::string& r) { PutU32(r, 16, 3 + 4 + 5); },
         {{"x", std::string("xxx\x05\0\0\0yyyyy", 12)}, {"y", "yyyyy"}, {"z", "zzzzzzz"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir_ / (std::string(c.label) + ".pack");
        std::string raw = good;
        c.edit(raw);
        WriteFile(path, raw);
        auto pack = QorFilePacker::FromFile(path);
        ASSERT_TRUE(pack);
        for (const auto& [name, contents] : c.expected) {
            EXPECT_EQ(Str(pack->GetFile(name)), contents) << name;
            const auto extent = pack->entryExtent(name);
            ASSERT_TRUE(extent);
            // The size must come from the record's length field. In the first case the gap from x
            // to the next referenced record at 32 would suggest 32 - 16 - 4 = 12 bytes instead of
            // 3.
            EXPECT_EQ(extent->second, contents.size()) << name;
        }
        EXPECT_TRUE(log_.texts(LogLevel::Error).empty());
    }
}

// Fixture for packs inside the application package, which are read through the asset manager, and
// for paths close to that folder which must not be.
class PackInPackage : public test::EngineTest {
protected:
    // Runs before the base fixture is torn down, so cached packs are let go while the engine
    // set-up is still in place.
    ~PackInPackage() override { QorFilePacker::ReleaseAll(); }
    // Returns the path it was given so that a call can sit directly inside FromFile. Repeated
    // calls rewrite the same two source files.
    std::string PackTo(const std::string& out) {
        WriteFile(data("src/Entry/Main.lua"), "print(1)");
        WriteFile(data("src/b.bin"), std::string(70000, 'b'));
        QorFilePacker::Pack(data("src"), out, Span("digest"));
        return out;
    }
};

TEST_F(PackInPackage, ReadsPacksThroughTheAssetManager) {
    std::filesystem::create_directories(app("packs"));
    auto pack = QorFilePacker::FromFile(PackTo(app("packs/game.pack")));
    ASSERT_TRUE(pack);
    EXPECT_EQ(Str(pack->GetFile("Entry/Main.lua")), "print(1)");
    // b.bin comes first because a folder's own files precede its sub-folders, hence 16 + 4 = 20.
    // The call closes the source, so the next read also tests reopening through the asset manager.
    EXPECT_EQ(pack->getFileOffset("b.bin"), 20);
    EXPECT_EQ(Str(pack->GetFile("b.bin")), std::string(70000, 'b'));  // reopened
    EXPECT_EQ(Str(pack->GetExtData()), "digest");

    // The asset manager refuses names that leave the package, so a path that reaches an
    // existing file only through ".." cannot open: it was not read as an ordinary file.
    const std::string outside = PackTo(root_ / "outside.pack");
    // Shows that the pack itself is good, so the failure below comes from the route. The path with
    // ".." is a different cache key and cannot be answered by this cached pack.
    EXPECT_TRUE(QorFilePacker::FromFile(outside));
    const std::string through = app("../outside.pack");
    EXPECT_FALSE(QorFilePacker::FromFile(through));
    EXPECT_TRUE(log_.contains("文件不存在 " + through));

    // A sibling whose name merely starts like the package folder is an ordinary file.
    auto sibling = QorFilePacker::FromFile(PackTo(app() + "endix.pack"));
    ASSERT_TRUE(sibling);
    EXPECT_EQ(Str(sibling->GetFile("entry/main.lua")), "print(1)");
}

// A name for the asset manager ends at a NUL: "game.pack\0x" would open game.pack.
TEST_F(PackInPackage, APathHoldingNulOpensNothing) {
    std::filesystem::create_directories(app("packs"));
    // The explicit length 2 keeps the NUL, which would otherwise end the literal at once and leave
    // a valid path. The expected log shows that byte as a backslash and a 0.
    const std::string path = PackTo(app("packs/game.pack")) + std::string("\0x", 2);
    EXPECT_FALSE(QorFilePacker::FromFile(path));
    EXPECT_EQ(log_.texts(engine::LogLevel::Error),
              std::vector<std::string>{"QorFilePacker.FromFile: path holds a NUL byte: " + app("packs/game.pack") + "\\0x"});
    // The file class must refuse the path on its own too, when opened without going through
    // FromFile.
    QorFilePackerFp fp;
    EXPECT_FALSE(fp.open(path));
}

}  // namespace
}  // namespace qor
