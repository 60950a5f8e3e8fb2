/*
 * The tests store string pairs through one Prefs object and read them back through a second one on
 * the same folder, which shows what really reached the file. Saving goes through a temporary file
 * beside prefs.tsv, and several tests use that name to imitate a crash or to make a write fail.
 * Failures are expected as PlatformError with a kind, and after a failed change both the object in
 * memory and the file must still hold the old state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "platform/engine/core/Errors.h"
#include "platform/engine/core/Prefs.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using engine::ErrorKind;
using engine::PlatformError;
using engine::Prefs;

TEST(Prefs, SurvivesReopenWithEscapedText) {
    struct Case {
        std::string key, value;
    };
    // Tab, newline and backslash matter most here: a tab separates key from value and a newline
    // ends a record, so they survive only if escaped, and the backslash itself must not be
    // mistaken for an escape on reading. The NUL case gives its length explicitly, as a plain
    // literal would stop at "a".
    const Case cases[] = {
        {"app_git_ver", "3f2a9c1"},
        {"empty", ""},
        {"tab", "a\tb\t"},
        {"newline", "line one\nline two\n"},
        {"carriage return", "a\r\nb\r"},
        {"backslash", "C:\\path\\"},
        {"escape look-alikes", "\\t\\n\\\\ are not escapes"},
        {"lone backslash", "\\"},
        {"nul byte", std::string("a\0b", 3)},
        {"utf-8", "版本 ü"},
        {"key\twith\ttabs", "v1"},
        {"key\nwith newline\\", "v2"},
        {"", "empty key"},
    };
    TempDir dir;
    {
        Prefs prefs(dir.path());
        for (const Case& c : cases) prefs.SetString(c.key, c.value);
    }
    Prefs reopened(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_TRUE(reopened.HasKey(c.key));
        EXPECT_EQ(reopened.GetString(c.key, "<missing>"), c.value);
    }
    // After successful saves no temporary file may be left behind.
    EXPECT_FALSE(fs::exists(dir / "prefs.tsv.tmp"));
}

// A key is a name: one holding a NUL byte is no other key, and no operation takes it (values
// may hold NUL, above).
TEST(Prefs, KeyHoldingNulIsRefusedByEveryOperation) {
    TempDir dir;
    Prefs prefs(dir.path());
    prefs.SetString("app_git_ver", "kept");
    const std::string fileBefore = ReadFile(prefs.filePath());
    // The length is 13: 11 characters of app_git_ver, the NUL and the x. Cut at the NUL, this key
    // would equal the stored one, so a careless lookup would find or overwrite "kept".
    const std::string key("app_git_ver\0x", 13);
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"SetString", [&] { prefs.SetString(key, "other"); }},
        {"DeleteKey", [&] { prefs.DeleteKey(key); }},
        {"GetString", [&] { (void)prefs.GetString(key); }},
        {"HasKey", [&] { (void)prefs.HasKey(key); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "not refused";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument);
            EXPECT_STREQ(e.what(), "preferences: key holds a NUL byte: app_git_ver\\0x");
        }
    }
    // The refused calls must not have rewritten the file, and a fresh read must still find the
    // first value.
    EXPECT_EQ(ReadFile(prefs.filePath()), fileBefore);
    EXPECT_EQ(Prefs(dir.path()).GetString("app_git_ver"), "kept");
}

TEST(Prefs, OverwriteAndDeleteAreKeptAfterReopen) {
    TempDir dir;
    {
        Prefs prefs(dir.path());
        EXPECT_FALSE(prefs.HasKey("app_git_ver"));
        EXPECT_EQ(prefs.GetString("app_git_ver", "none"), "none");
        prefs.SetString("app_git_ver", "old");
        prefs.SetString("app_git_ver", "new");
        prefs.SetString("gone", "x");
        prefs.DeleteKey("gone");
        // Deleting a key that does not exist is no error.
        prefs.DeleteKey("never there");
    }
    Prefs reopened(dir.path());
    EXPECT_EQ(reopened.GetString("app_git_ver"), "new");
    EXPECT_FALSE(reopened.HasKey("gone"));
    EXPECT_EQ(reopened.GetString("gone", "fallback"), "fallback");
}

class PrefsOfTheEngine : public EngineTest {};

TEST_F(PrefsOfTheEngine, PersistInTheDataFolder) {
    engine_->prefs().SetString("app_git_ver", "abc123");
    EXPECT_EQ(engine_->prefs().filePath(), data("prefs.tsv"));
    // The engine's own object is still alive here, so the value must have been written by
    // SetString itself and not at shutdown.
    EXPECT_EQ(Prefs(data()).GetString("app_git_ver"), "abc123");
}

// A crash mid-save leaves a partial temporary file beside the intact old one.
TEST(Prefs, PartialTemporaryFileFromACrashIsIgnored) {
    TempDir dir;
    Prefs(dir.path()).SetString("kept", "old value");
    // The leftover holds a shortened newer value for the same key; reading it by mistake would
    // give "new va" in place of "old value".
    WriteFile(dir / "prefs.tsv.tmp", "kept\tnew va");

    Prefs prefs(dir.path());
    EXPECT_EQ(prefs.GetString("kept"), "old value");
    // The next save must cope with the leftover: it keeps the old key, and the temporary name is
    // free again afterwards.
    prefs.SetString("other", "1");
    EXPECT_EQ(Prefs(dir.path()).GetString("kept"), "old value");
    EXPECT_FALSE(fs::exists(dir / "prefs.tsv.tmp"));
}

TEST(Prefs, FailedWriteLeavesMemoryAndFileUnchanged) {
    struct Case {
        const char* what;
        std::function<void(Prefs&)> change;
    };
    const Case cases[] = {
        {"add a key", [](Prefs& p) { p.SetString("added", "1"); }},
        {"overwrite a key", [](Prefs& p) { p.SetString("app_git_ver", "new"); }},
        {"delete a key", [](Prefs& p) { p.DeleteKey("app_git_ver"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Prefs prefs(dir.path());
        prefs.SetString("app_git_ver", "old");
        const std::string before = ReadFile(prefs.filePath());
        // A directory occupies the temporary file's name, so opening it for writing fails even for
        // a user whom file permissions would not stop.
        fs::create_directory(dir / "prefs.tsv.tmp");  // the temporary file cannot be created

        try {
            c.change(prefs);
            ADD_FAILURE() << "no error";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::IO) << e.what();
        }
        // The object must answer as before the failed call; had it changed first and saved later,
        // memory and file would now disagree.
        EXPECT_EQ(prefs.GetString("app_git_ver", "<missing>"), "old");
        EXPECT_FALSE(prefs.HasKey("added"));
        EXPECT_EQ(ReadFile(prefs.filePath()), before);
    }
}

TEST(Prefs, WriteIntoAVanishedFolderIsAnIOError) {
    TempDir dir;
    // Construction succeeds without the folder; the error comes only with the first write.
    Prefs prefs(dir / "data");  // the folder does not exist
    try {
        prefs.SetString("app_git_ver", "x");
        ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::IO) << e.what();
    }
    EXPECT_FALSE(prefs.HasKey("app_git_ver"));
}

TEST(Prefs, HandEditedFileSkipsLinesWithoutAValue) {
    TempDir dir;
    // Three lines have no tab, two of them empty, and are skipped. The last record counts although
    // no newline ends it.
    WriteFile(dir / "prefs.tsv", "\nno value here\na\t1\n\nb\tx\ty\nlast\tno newline");
    // The capture starts before the Prefs object is built, so that a warning given while loading
    // is recorded.
    LogCapture log;

    Prefs prefs(dir.path());
    EXPECT_EQ(prefs.GetString("a"), "1");
    EXPECT_EQ(prefs.GetString("b"), "x\ty");  // the first tab ends the key
    EXPECT_EQ(prefs.GetString("last"), "no newline");
    EXPECT_FALSE(prefs.HasKey("no value here"));
    // One warning in all, although three lines lack a value.
    EXPECT_EQ(log.texts(engine::LogLevel::Warning).size(), 1u);
}

}  // namespace
}  // namespace qor::test
