// qorpack's pack commands: create, list, cat, ext, extract, and how they fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "QorpackTest.h"
#include "pack/QorFilePacker.h"
#include "support/TestSupport.h"
#include "util/MD5Helper.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// Drives the pack commands in-process through Qorpack and checks exit code, standard output and
// standard error separately, then reads packs back, in part through QorFilePacker, so that the
// tool is not the only witness of its own output. Packs come from create, or from RawPack where a
// test needs damaged bytes or names in a chosen form. Each test works in its own TempDir and
// shares no state with the others. Setup commands are checked with ASSERT, so later checks do not
// run on a pack that was not made. Lines counts newline characters, so a text without a final
// newline counts one short.
size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// A folder whose files cover binary bytes, an empty file, upper case and a sub-folder.
void WriteSampleFolder(const std::string& dir) {
    WriteFile(dir + "/b.txt", "second");
    // The length is given because the contents start with a NUL: built from the bare literal, the
    // string would end there and the file would be empty.
    WriteFile(dir + "/A.bin", std::string("\0\x01\xff", 3));
    // In a pack this file takes up just its 4-byte length, which covers the record without
    // contents.
    WriteFile(dir + "/empty.txt", "");
    WriteFile(dir + "/Entry/Main.bytes", "print(1)");
}

TEST(QorpackCreate, RoundTripsThroughListAndCat) {
    TempDir tmp;
    WriteSampleFolder(tmp / "src");
    const std::string pack = tmp / "out/sample.pack";  // the output's folder does not exist yet

    Ran made = Qorpack({"create", pack, tmp / "src"});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(made.err, "");

    // Sorted: the folder's files by name (byte order), then the sub-folder; lower-case names;
    // records back to back from offset 16, each after its 4-byte length.
    Ran listed = Qorpack({"list", pack});
    ASSERT_EQ(listed.code, 0) << listed.err;
    // The columns are name, offset of the contents and size. The offsets follow from the sizes: 16
    // + 4 = 20, then 20 + 3 + 4 = 27, 27 + 6 + 4 = 37 and 37 + 0 + 4 = 41.
    EXPECT_EQ(listed.out,
              "a.bin\t20\t3\n"
              "b.txt\t27\t6\n"
              "empty.txt\t37\t0\n"
              "entry/main.bytes\t41\t8\n");

    // The last file is asked for both by its name on disk and by its stored lower-case name; cat
    // must find the same entry either way.
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"A.bin", std::string("\0\x01\xff", 3)}, {"b.txt", "second"}, {"empty.txt", ""}, {"Entry/Main.bytes", "print(1)"},
        {"entry/main.bytes", "print(1)"}};
    for (const auto& [name, bytes] : contents) {
        Ran cat = Qorpack({"cat", pack, name});
        EXPECT_EQ(cat.code, 0) << name << ": " << cat.err;
        EXPECT_EQ(cat.out, bytes) << name;
    }

    // The real reader agrees, and there is no extra data.
    auto reader = QorFilePacker::FromFile(pack);
    ASSERT_TRUE(reader);
    // From here to Release() the checks are EXPECT, which do not return from the test, so a
    // mismatch still reaches the release.
    EXPECT_EQ(reader->GetFile("Entry/Main.bytes"), Bytes({'p', 'r', 'i', 'n', 't', '(', '1', ')'}));
    EXPECT_FALSE(reader->GetExtData());
    reader->Release();
    Ran ext = Qorpack({"ext", pack});
    EXPECT_EQ(ext.code, 0);
    EXPECT_EQ(ext.out, "");
    // Having no extra data is not a failure: the exit code is 0, and the notice goes to standard
    // error so that standard output holds nothing but the data itself.
    EXPECT_EQ(ext.err, "qorpack: no extra data: " + pack + "\n");

    // The same folder gives the same bytes.
    ASSERT_EQ(Qorpack({"create", tmp / "again.pack", tmp / "src"}).code, 0);
    EXPECT_EQ(ReadFile(tmp / "again.pack"), ReadFile(pack));
}

TEST(QorpackCreate, StoresTheChosenExtraData) {
    TempDir tmp;
    WriteFile(tmp / "src/entry/lua_entry.bytes", "return {}");
    // A leading NUL and a byte above 0x7F show that extra data is kept as raw bytes, not as text;
    // the length of 3 keeps the NUL from ending the string.
    WriteFile(tmp / "blob.bin", std::string("\0x\xfe", 3));
    ASSERT_EQ(Qorpack({"create", tmp / "base.pack", tmp / "src"}).code, 0);
    const std::string baseDigest = SystemExt::MD5Helper::ComputeFileHash(tmp / "base.pack");
    // The digest is an expected value below, so its form is checked first: an empty or malformed
    // result must stop the test here instead of being compared with itself.
    ASSERT_TRUE(std::regex_match(baseDigest, std::regex("[0-9A-F]{32}"))) << baseDigest;

    struct Case {
        std::vector<std::string> options;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"--ext-text", "build 42"}, "build 42"},
        {{"--ext-file", tmp / "blob.bin"}, std::string("\0x\xfe", 3)},
        {{"--base-of", tmp / "base.pack"}, baseDigest},  // how a patch code pack is made
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        // Each pass writes the same patch.pack, so from the second pass on create must also
        // replace an existing pack, extra data included.
        std::vector<std::string> args = {"create", tmp / "patch.pack", tmp / "src"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Ran made = Qorpack(args);
        ASSERT_EQ(made.code, 0) << made.err;

        Ran ext = Qorpack({"ext", tmp / "patch.pack"});
        EXPECT_EQ(ext.code, 0);
        EXPECT_EQ(ext.out, c.expected);
        auto reader = QorFilePacker::FromFile(tmp / "patch.pack");
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->GetExtData(), Bytes(c.expected.begin(), c.expected.end()));
        EXPECT_EQ(reader->GetFile("entry/lua_entry.bytes"), Bytes({'r', 'e', 't', 'u', 'r', 'n', ' ', '{', '}'}));
        reader->Release();
    }
}

TEST(QorpackCreate, ExtraDataOptionsExcludeEachOther) {
    TempDir tmp;
    WriteFile(tmp / "src/a.txt", "a");
    WriteFile(tmp / "ext.bin", "x");
    // Both the base pack and ext.bin exist, so the refusals below can come only from the
    // combination of options and not from a missing input.
    ASSERT_EQ(Qorpack({"create", tmp / "base.pack", tmp / "src"}).code, 0);

    const std::vector<std::vector<std::string>> pairs = {
        {"--ext-file", tmp / "ext.bin", "--ext-text", "t"},
        {"--ext-text", "t", "--base-of", tmp / "base.pack"},
        {"--base-of", tmp / "base.pack", "--ext-file", tmp / "ext.bin"},
    };
    for (const auto& options : pairs) {
        // Each list is option, value, option, value, so indexes 0 and 2 are the two option names.
        SCOPED_TRACE(options[0] + " " + options[2]);
        std::vector<std::string> args = {"create", tmp / "out.pack", tmp / "src"};
        args.insert(args.end(), options.begin(), options.end());
        Ran r = Qorpack(args);
        EXPECT_EQ(r.code, qorpack::kUsage);
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("excludes"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(tmp / "out.pack"));
    }

    // Called directly, the command refuses the same combination.
    std::ostringstream out, err;
    // Sets the extra file and the extra text together and leaves the last member unset. This goes
    // past the command-line parsing, so Create must make the check itself.
    qorpack::CreateArgs args{tmp / "out.pack", tmp / "src", tmp / "ext.bin", "t", std::nullopt};
    EXPECT_EQ(qorpack::Create(args, out, err), qorpack::kUsage);
    EXPECT_FALSE(fs::exists(tmp / "out.pack"));
}

// Damaged packs are made by overwriting 4 bytes with 4 others, which leaves all other offsets as
// they were. Lengths are little-endian: E8 03 00 00 is 232 + 3 * 256 = 1000, and 64 00 00 00 is
// 100. Offset 21 is the start of the table in the pack with one entry, but the second record's
// length in the pack with two, since the first record ends at 16 + 4 + 1 = 21 in both.
TEST(Qorpack, FailuresAreOneLineNamingTheInput) {
    TempDir tmp;
    WriteFile(tmp / "src/a.txt", "alpha");
    fs::create_directories(tmp / "empty");
    ASSERT_EQ(Qorpack({"create", tmp / "good.pack", tmp / "src"}).code, 0);
    WriteFile(tmp / "truncated.pack", "\x10\0\0\0\0");
    // The table starts at 21 (16 + 4 + 1); its first name length becomes 1000, past the end.
    WriteFile(tmp / "longname.pack", RawPack({{"a", "x"}}).replace(21, 4, std::string("\xE8\x03\0\0", 4)));
    // The table is sound but the second record claims 100 bytes, past its end.
    WriteFile(tmp / "badrecord.pack", RawPack({{"a", "x"}, {"b", "yy"}}).replace(21, 4, std::string("\x64\0\0\0", 4)));
    // Sound but for the extra block, whose length (at the extra-data offset) runs past the end.
    ASSERT_EQ(Qorpack({"create", tmp / "badext.pack", tmp / "src", "--ext-text", "digest"}).code, 0);
    {
        std::string raw = ReadFile(tmp / "badext.pack");
        size_t extOff = 0;
        // Reads the little-endian 64-bit value in bytes 8 to 15, highest byte first. The cast to
        // unsigned char matters where char is signed: a byte of 0x80 or more would otherwise
        // extend its sign and set all the higher bits.
        for (int i = 7; i >= 0; --i) extOff = extOff << 8 | static_cast<unsigned char>(raw[8 + i]);
        WriteFile(tmp / "badext.pack", raw.replace(extOff, 4, std::string("\xE8\x03\0\0", 4)));
    }
    // The bad name comes after a good one, so the check below that no output folder exists also
    // shows that nothing was extracted before the refusal.
    WriteFile(tmp / "nul.pack", RawPack({{"good.txt", "fine"}, {std::string("a\0b", 3), "x"}}));

    struct Case {
        std::vector<std::string> args;
        std::string message;  // the whole line, without "qorpack: " and the newline
    };
    // In the expected texts / binds tighter than +, so each path is joined before it is appended.
    // The message repeats an entry name as the caller typed it: B is looked up as b but reported
    // as B.
    const std::vector<Case> cases = {
        {{"create", tmp / "o.pack", tmp / "missing"}, "no such folder: " + tmp / "missing"},
        {{"create", tmp / "o.pack", tmp / "empty"}, "no files to pack in: " + tmp / "empty"},
        {{"create", tmp / "src/o.pack", tmp / "src"}, "the pack would lie inside the folder it packs: " + tmp / "src/o.pack"},
        {{"create", tmp / "o.pack", tmp / "src", "--ext-file", tmp / "nope"}, "no such file: " + tmp / "nope"},
        {{"create", tmp / "o.pack", tmp / "src", "--base-of", tmp / "nope.pack"}, "no such file: " + tmp / "nope.pack"},
        {{"create", tmp / "o.pack", tmp / "src", "--base-of", tmp / "src/a.txt"},
         "not a pack, or damaged: " + tmp / "src/a.txt"},
        {{"list", tmp / "nope.pack"}, "no such file: " + tmp / "nope.pack"},
        {{"list", tmp / "src"}, "not a file: " + tmp / "src"},
        {{"list", tmp / "truncated.pack"}, "not a pack, or damaged: " + tmp / "truncated.pack"},
        {{"list", tmp / "longname.pack"}, "not a pack, or damaged: " + tmp / "longname.pack"},
        {{"cat", tmp / "good.pack", "b.txt"}, "no such entry in " + tmp / "good.pack" + ": b.txt"},
        {{"cat", tmp / "truncated.pack", "a.txt"}, "not a pack, or damaged: " + tmp / "truncated.pack"},
        {{"cat", tmp / "badrecord.pack", "B"}, "damaged entry in " + tmp / "badrecord.pack" + ": B"},
        {{"ext", tmp / "nope.pack"}, "no such file: " + tmp / "nope.pack"},
        {{"ext", tmp / "badext.pack"}, "damaged extra data in: " + tmp / "badext.pack"},
        {{"extract", tmp / "nul.pack", tmp / "x"}, "unsafe entry name (a NUL byte): a\\0b"},  // the whole name
        {{"extract", tmp / "nope.pack", tmp / "x"}, "no such file: " + tmp / "nope.pack"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Ran r = Qorpack(c.args);
        EXPECT_EQ(r.code, qorpack::kFailed);
        // Standard output stays empty even where cat and ext find the damage only in the record
        // itself, so no partial data gets out.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "qorpack: " + c.message + "\n");
    }
    EXPECT_FALSE(fs::exists(tmp / "o.pack"));
    EXPECT_FALSE(fs::exists(tmp / "src/o.pack"));
    EXPECT_FALSE(fs::exists(tmp / "x"));

    // A listing shows what can be read and marks the rest.
    Ran r = Qorpack({"list", tmp / "badrecord.pack"});
    EXPECT_EQ(r.code, qorpack::kFailed);
    // The sound entry keeps its offset 16 + 4 = 20 and its size, the damaged one gets dashes, and
    // the exit code still reports the failure.
    EXPECT_EQ(r.out, "a\t20\t1\nb\t-\t-\n");
    EXPECT_EQ(r.err, "qorpack: damaged entries (1 of 2) in: " + tmp / "badrecord.pack" + "\n");
}

// Another writer may store upper-case names: the table still says where each entry is, but
// look-ups (lower-cased) cannot reach it.
TEST(QorpackList, ShowsUpperCaseNamesFromTheTableWithAWarning) {
    TempDir tmp;
    WriteFile(tmp / "upper.pack", RawPack({{"Foo.txt", "abc"}, {"b.txt", "yy"}, {"Dir/X.bin", ""}}));
    Ran r = Qorpack({"list", tmp / "upper.pack"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The order is the table's, not sorted. The offsets are 16 + 4 = 20, 20 + 3 + 4 = 27 and 27 +
    // 2 + 4 = 33.
    EXPECT_EQ(r.out, "Foo.txt\t20\t3\nb.txt\t27\t2\nDir/X.bin\t33\t0\n");
    // There is one warning per affected name, in table order and none for b.txt, and the exit code
    // stays 0.
    EXPECT_EQ(r.err,
              "qorpack: warning: look-ups cannot reach an entry name with upper-case letters: Foo.txt\n"
              "qorpack: warning: look-ups cannot reach an entry name with upper-case letters: Dir/X.bin\n");
}

TEST(QorpackExtract, WritesEveryEntry) {
    TempDir tmp;
    WriteSampleFolder(tmp / "src");
    ASSERT_EQ(Qorpack({"create", tmp / "sample.pack", tmp / "src"}).code, 0);

    Ran r = Qorpack({"extract", tmp / "sample.pack", tmp / "out"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(tmp / "out/a.bin"), std::string("\0\x01\xff", 3));
    EXPECT_EQ(ReadFile(tmp / "out/b.txt"), "second");
    EXPECT_EQ(ReadFile(tmp / "out/empty.txt"), "");
    EXPECT_EQ(ReadFile(tmp / "out/entry/main.bytes"), "print(1)");
    size_t files = 0;
    // The iterator also visits the entry folder, which adds 0; only regular files add 1.
    for (const auto& e : fs::recursive_directory_iterator(tmp / "out")) files += e.is_regular_file();
    EXPECT_EQ(files, 4u);  // no temporaries left behind
}

TEST(QorpackExtract, RefusesNamesOutsideTheFolderBeforeWritingAnything) {
    TempDir tmp;
    // Covers a step up, an absolute path, a climb out after a step down, an empty part, a dot
    // part, a trailing slash and backslashes as separators.
    const std::vector<std::string> names = {"../evil", "/abs", "a/../../evil", "a//b", "./x", "sub/", "a\\..\\evil"};
    for (const auto& bad : names) {
        SCOPED_TRACE(bad);
        WriteFile(tmp / "evil.pack", RawPack({{"good.txt", "fine"}, {bad, "gotcha"}}));
        // The target is two levels deep and does not exist yet: ../evil would land in out, so the
        // absence of out covers that escape as well as the good entry.
        Ran r = Qorpack({"extract", tmp / "evil.pack", tmp / "out/dir"});
        EXPECT_EQ(r.code, qorpack::kFailed);
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_TRUE(r.err.ends_with(": " + bad + "\n")) << r.err;
        EXPECT_FALSE(fs::exists(tmp / "out")) << "something was written";
        EXPECT_FALSE(fs::exists(tmp / "evil"));
    }

    // A link inside the folder does not lead entries out of it either.
    fs::create_directories(tmp / "dir");
    fs::create_directories(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "dir/link");
    // The name link/x.txt is harmless as text; only the link already present in the target folder
    // makes it lead into elsewhere. Extract therefore has to look at the folder on disk too.
    WriteFile(tmp / "linked.pack", RawPack({{"good.txt", "fine"}, {"link/x.txt", "gotcha"}}));
    Ran r = Qorpack({"extract", tmp / "linked.pack", tmp / "dir"});
    EXPECT_EQ(r.code, qorpack::kFailed);
    EXPECT_TRUE(r.err.ends_with(": link/x.txt\n")) << r.err;
    // good.txt comes first in the pack, so its absence shows that all names are checked before the
    // first write.
    EXPECT_FALSE(fs::exists(tmp / "dir/good.txt"));
    EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

TEST(QorpackHelp, DocumentsEveryCommand) {
    Ran all = Qorpack({"--help"});
    ASSERT_EQ(all.code, 0);
    // The space after ext is needed: without it the fragment would also match the text for
    // extract.
    for (const char* fragment : {"qorpack create", "qorpack list", "qorpack cat", "qorpack ext ", "qorpack extract",
                                 "qorpack app", "qorpack patch", "qorpack keygen", "--ext-file", "--ext-text", "--base-of",
                                 "--out", "--remote", "--sign", "--force", "qorpack publish", "--layout"})
        EXPECT_NE(all.out.find(fragment), std::string::npos) << fragment;

    for (const char* command : {"create", "list", "cat", "ext", "extract", "app", "patch", "keygen", "publish"}) {
        Ran one = Qorpack({command, "--help"});
        EXPECT_EQ(one.code, 0) << command;
        EXPECT_NE(one.out.find(std::string("Usage: qorpack ") + command + " "), std::string::npos) << one.out;
    }
    // Asking for help succeeds, but giving no command at all is a usage error, just like an
    // unknown command.
    EXPECT_EQ(Qorpack({}).code, qorpack::kUsage);
    EXPECT_EQ(Qorpack({"frobnicate"}).code, qorpack::kUsage);
}

}  // namespace
}  // namespace qor::test
