#include "util/IOEx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/engine/core/Errors.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace qor {
namespace {

using engine::ErrorKind;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct Failure {
    ErrorKind kind;
    std::string message;
};

// The error a call raises, or nothing when it returns.
std::optional<Failure> FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const engine::PlatformError& e) {
        return Failure{e.kind(), e.what()};
    }
    return std::nullopt;
}

std::optional<ErrorKind> KindOfFailure(const std::function<void()>& call) {
    const auto f = FailureOf(call);
    return f ? std::optional(f->kind) : std::nullopt;
}

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// ---------------------------------------------------------------------------------------------
// Path texts

TEST(IOExNames, SplitsPathsIntoFolderNameAndExtension) {
    struct Row {
        const char* path;
        const char* fileName;
        const char* extension;
        const char* dirName;
        const char* withoutExtension;
    };
    const Row rows[] = {
        {"dir/a.txt", "a.txt", ".txt", "dir", "a"},
        {"dir/a.b.b", "a.b.b", ".b", "dir", "a"},  // every occurrence of the extension goes
        {"dir/a.tar.gz", "a.tar.gz", ".gz", "dir", "a.tar"},
        {"a/b/c.txt", "c.txt", ".txt", "a/b", "c"},
        {"c.txt", "c.txt", ".txt", "", "c"},
        {"/abs/v.json", "v.json", ".json", "/abs", "v"},
        {"x/name.", "name.", ".", "x", "name"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(IOEx::GetFileName(r.path), r.fileName);
        EXPECT_EQ(IOEx::GetExtension(r.path), r.extension);
        EXPECT_EQ(IOEx::GetDirName(r.path), r.dirName);
        EXPECT_EQ(IOEx::GetFileNameWithoutExtension(r.path), r.withoutExtension);
    }
}

TEST(IOExNames, NameWithoutExtensionIsRefusedWhenThereIsNone) {
    for (const char* path : {"dir/README", "dir/.meta", "plain", "dir/"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(IOEx::GetExtension(path), "");
        EXPECT_EQ(KindOfFailure([&] { IOEx::GetFileNameWithoutExtension(path); }), ErrorKind::InvalidArgument);
    }
}

// ---------------------------------------------------------------------------------------------
// Failures: each carries its kind and names the operation and the path

TEST(IOExErrors, FailuresCarryTheirKindAndNameOperationAndPath) {
    TempDir t;
    WriteFile(t / "file.txt", "f");
    WriteFile(t / "other.txt", "o");
    WriteFile(t / "full/x", "x");
    fs::create_directories(t / "empty");

    struct Row {
        const char* op;
        std::string path;  // expected in the message
        std::function<void()> call;
        ErrorKind kind;
    };
    const Row rows[] = {
        {"isFile", t / "missing", [&] { IOEx::isFile(t / "missing"); }, ErrorKind::NotFound},
        {"ReadAllText", t / "missing", [&] { IOEx::ReadAllText(t / "missing"); }, ErrorKind::NotFound},
        {"ReadAllBytes", t / "missing", [&] { IOEx::ReadAllBytes(t / "missing"); }, ErrorKind::NotFound},
        {"ReadAllText", t / "empty", [&] { IOEx::ReadAllText(t / "empty"); }, ErrorKind::IO},
        {"AppendAllText", t / "nodir/f", [&] { IOEx::AppendAllText(t / "nodir/f", "a"); }, ErrorKind::NotFound},
        {"CreateFile", t / "nodir/f", [&] { IOEx::CreateFile(t / "nodir/f"); }, ErrorKind::NotFound},
        {"FileMove", t / "missing", [&] { IOEx::FileMove(t / "missing", t / "new"); }, ErrorKind::NotFound},
        {"FileMove", t / "other.txt", [&] { IOEx::FileMove(t / "file.txt", t / "other.txt"); },
         ErrorKind::AlreadyExists},
        {"FileCopy", t / "missing", [&] { IOEx::FileCopy(t / "missing", t / "new", true); }, ErrorKind::NotFound},
        {"FileCopy", t / "other.txt", [&] { IOEx::FileCopy(t / "file.txt", t / "other.txt", false); },
         ErrorKind::AlreadyExists},
        {"FileDelete", t / "empty", [&] { IOEx::FileDelete(t / "empty"); }, ErrorKind::IO},
        {"DirDelete", t / "missing", [&] { IOEx::DirDelete(t / "missing", true); }, ErrorKind::NotFound},
        {"DirDelete", t / "full", [&] { IOEx::DirDelete(t / "full", false); }, ErrorKind::IO},
        {"DirDelete", t / "full", [&] { IOEx::DeleteDirectoryWithMeta(t / "full"); }, ErrorKind::IO},
        {"GetDirFiles", t / "missing", [&] { IOEx::GetDirFiles(t / "missing", "*"); }, ErrorKind::NotFound},
        {"GetDirDirs", t / "missing", [&] { IOEx::GetDirDirs(t / "missing"); }, ErrorKind::NotFound},
        {"GetFileNameWithoutExtension", "d/README", [] { IOEx::GetFileNameWithoutExtension("d/README"); },
         ErrorKind::InvalidArgument},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.op) + " " + r.path);
        const auto f = FailureOf(r.call);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->kind, r.kind) << f->message;
        EXPECT_NE(f->message.find(r.op), std::string::npos) << f->message;
        EXPECT_NE(f->message.find(r.path), std::string::npos) << f->message;
    }
    // Nothing was touched by the refused calls.
    EXPECT_EQ(ReadFile(t / "file.txt"), "f");
    EXPECT_EQ(ReadFile(t / "other.txt"), "o");
    EXPECT_EQ(ReadFile(t / "full/x"), "x");
    EXPECT_TRUE(fs::is_directory(t / "empty"));
    EXPECT_FALSE(fs::exists(t / "nodir"));
    EXPECT_FALSE(fs::exists(t / "new"));
}

// ---------------------------------------------------------------------------------------------
// Files

TEST(IOExFiles, WritesCreateTheirFolderAndReplaceTheFile) {
    TempDir t;
    const Bytes bytes = {0x00, 0xFF, 0x0A, 0x0D, 0x00};
    IOEx::WriteAllBytes(t / "a/b/c/file", bytes);
    EXPECT_TRUE(IOEx::ExistDir(t / "a/b/c"));
    EXPECT_EQ(IOEx::ReadAllBytes(t / "a/b/c/file"), bytes);

    IOEx::WriteAllText(t / "x/y/t.txt", "a much longer first text");
    IOEx::WriteAllText(t / "x/y/t.txt", "short");
    EXPECT_EQ(ReadFile(t / "x/y/t.txt"), "short");  // replaced, no byte-order mark written

    IOEx::WriteAllBytes(t / "a/b/c/file", B("zz"));
    EXPECT_EQ(ReadFile(t / "a/b/c/file"), "zz");
}

TEST(IOExFiles, AppendCreatesTheFileThenAppends) {
    TempDir t;
    IOEx::AppendAllText(t / "log.txt", "one ");
    IOEx::AppendAllText(t / "log.txt", "two");
    EXPECT_EQ(IOEx::ReadAllText(t / "log.txt"), "one two");
}

TEST(IOExFiles, CreateFileLeavesAnEmptyFile) {
    TempDir t;
    WriteFile(t / "f", "old contents");
    IOEx::CreateFile(t / "f");
    IOEx::CreateFile(t / "g");
    EXPECT_EQ(ReadFile(t / "f"), "");
    EXPECT_TRUE(IOEx::ExistFile(t / "g"));
}

TEST(IOExFiles, ReadAllTextSkipsOneLeadingByteOrderMark) {
    TempDir t;
    const std::pair<std::string, std::string> rows[] = {
        {"\xEF\xBB\xBFhi", "hi"},
        {"hi", "hi"},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB", "\xEF\xBB"},  // not a whole mark: kept
        {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
        {std::string("n\0ul", 4), std::string("n\0ul", 4)},
    };
    for (const auto& [contents, expected] : rows) {
        WriteFile(t / "t.txt", contents);
        EXPECT_EQ(IOEx::ReadAllText(t / "t.txt"), expected);
        EXPECT_EQ(IOEx::ReadAllBytes(t / "t.txt"), B(contents));  // bytes are read unchanged
    }
}

TEST(IOExFiles, TellsFilesFromFolders) {
    TempDir t;
    WriteFile(t / "f", "x");
    fs::create_directories(t / "d");
    EXPECT_TRUE(IOEx::isFile(t / "f"));
    EXPECT_FALSE(IOEx::isFile(t / "d"));
    EXPECT_TRUE(IOEx::ExistFile(t / "f"));
    EXPECT_FALSE(IOEx::ExistFile(t / "d"));
    EXPECT_FALSE(IOEx::ExistFile(t / "missing"));
    EXPECT_TRUE(IOEx::ExistDir(t / "d"));
    EXPECT_FALSE(IOEx::ExistDir(t / "f"));
    EXPECT_FALSE(IOEx::ExistDir(t / "missing"));
}

TEST(IOExFiles, FileDeleteIgnoresAMissingFile) {
    TempDir t;
    WriteFile(t / "f", "x");
    IOEx::FileDelete(t / "f");
    EXPECT_FALSE(fs::exists(t / "f"));
    EXPECT_NO_THROW(IOEx::FileDelete(t / "f"));
    EXPECT_NO_THROW(IOEx::FileDelete(t / "nodir/f"));
}

TEST(IOExFiles, FileMoveCreatesTheTargetFolder) {
    TempDir t;
    WriteFile(t / "src.bin", "payload");
    IOEx::FileMove(t / "src.bin", t / "n1/n2/dst.bin");
    EXPECT_FALSE(fs::exists(t / "src.bin"));
    EXPECT_EQ(ReadFile(t / "n1/n2/dst.bin"), "payload");
    // A folder is not a file to move.
    fs::create_directories(t / "d");
    EXPECT_EQ(KindOfFailure([&] { IOEx::FileMove(t / "d", t / "d2"); }), ErrorKind::IO);
    EXPECT_TRUE(fs::is_directory(t / "d"));
}

TEST(IOExFiles, FileCopyOverwritesOnlyWhenAsked) {
    TempDir t;
    WriteFile(t / "a", "new");
    WriteFile(t / "b", "old");
    EXPECT_EQ(KindOfFailure([&] { IOEx::FileCopy(t / "a", t / "b", false); }), ErrorKind::AlreadyExists);
    EXPECT_EQ(ReadFile(t / "b"), "old");
    IOEx::FileCopy(t / "a", t / "b", true);
    EXPECT_EQ(ReadFile(t / "b"), "new");
    IOEx::FileCopy(t / "a", t / "x/y/c", false);
    EXPECT_EQ(ReadFile(t / "x/y/c"), "new");
    EXPECT_EQ(ReadFile(t / "a"), "new");
    // Copying a file onto itself must fail rather than truncate it.
    EXPECT_TRUE(KindOfFailure([&] { IOEx::FileCopy(t / "a", t / "a", true); }).has_value());
    EXPECT_EQ(ReadFile(t / "a"), "new");
}

// ---------------------------------------------------------------------------------------------
// Folders

TEST(IOExDirs, CreateDirMakesAncestorsAndAcceptsAnExistingFolder) {
    TempDir t;
    IOEx::CreateDir(t / "a/b/c");
    EXPECT_TRUE(fs::is_directory(t / "a/b/c"));
    EXPECT_NO_THROW(IOEx::CreateDir(t / "a/b/c"));
}

TEST(IOExDirs, DirDeleteRecursesOnlyWhenAsked) {
    TempDir t;
    WriteFile(t / "tree/sub/f", "x");
    fs::create_directories(t / "empty");
    EXPECT_EQ(KindOfFailure([&] { IOEx::DirDelete(t / "tree", false); }), ErrorKind::IO);
    EXPECT_TRUE(fs::exists(t / "tree/sub/f"));
    IOEx::DirDelete(t / "empty", false);
    IOEx::DirDelete(t / "tree", true);
    EXPECT_FALSE(fs::exists(t / "empty"));
    EXPECT_FALSE(fs::exists(t / "tree"));
    // A file is not a folder to delete, recursively or not.
    WriteFile(t / "f", "x");
    EXPECT_TRUE(KindOfFailure([&] { IOEx::DirDelete(t / "f", true); }).has_value());
    EXPECT_TRUE(fs::exists(t / "f"));
}

TEST(IOExDirs, IsDirEmptyOnlyForAnExistingFolderWithNothingInIt) {
    TempDir t;
    fs::create_directories(t / "empty");
    fs::create_directories(t / "onlysub/inner");
    WriteFile(t / "onlyfile/f", "");
    WriteFile(t / "file", "");
    const std::pair<const char*, bool> rows[] = {
        {"empty", true}, {"missing", false}, {"onlysub", false}, {"onlyfile", false}, {"file", false},
    };
    for (const auto& [rel, expected] : rows) EXPECT_EQ(IOEx::isDirEmpty(t / rel), expected) << rel;
}

TEST(IOExDirs, GetDirFilesMatchesTheNameAtAnyDepth) {
    TempDir t;
    for (const char* rel : {"d/x.bytes", "d/sub/y.bytes", "d/sub/deep/z.bytes", "d/sub/n.txt", "d/w.bytes.txt",
                            "d/.bytes", "d/sub/A.BYTES"})
        WriteFile(t / rel, "");
    fs::create_directories(t / "d/folder.bytes");  // a folder is never a match
    const std::string d = t / "d";
    const std::vector<std::string> expected = {d + "/.bytes", d + "/sub/deep/z.bytes", d + "/sub/y.bytes",
                                               d + "/x.bytes"};
    EXPECT_EQ(IOEx::GetDirFiles(d, "*.bytes"), expected);
    // The folder text is kept as given; a trailing separator is not doubled.
    EXPECT_EQ(IOEx::GetDirFiles(d + "/", "z.*"), std::vector<std::string>{d + "/sub/deep/z.bytes"});
    EXPECT_EQ(IOEx::GetDirFiles(d, "?.txt"), std::vector<std::string>{d + "/sub/n.txt"});
    EXPECT_EQ(IOEx::GetDirFiles(d, "*").size(), 7u);
}

TEST(IOExDirs, GetDirDirsListsEveryFolderBelow) {
    TempDir t;
    fs::create_directories(t / "d/b/deep");
    fs::create_directories(t / "d/a");
    WriteFile(t / "d/a/file", "");
    const std::string d = t / "d";
    EXPECT_EQ(IOEx::GetDirDirs(d), (std::vector<std::string>{d + "/a", d + "/b", d + "/b/deep"}));
    EXPECT_TRUE(IOEx::GetDirDirs(d + "/a").empty());
}

// ---------------------------------------------------------------------------------------------
// Deletion with ".meta" companions

TEST(IOExMeta, DeleteFileWithMetaNeedsTheFileItself) {
    TempDir t;
    WriteFile(t / "a.png", "x");
    WriteFile(t / "a.png.meta", "m");
    WriteFile(t / "orphan.png.meta", "m");
    WriteFile(t / "bare.png", "x");
    IOEx::DeleteFileWithMeta(t / "a.png");
    IOEx::DeleteFileWithMeta(t / "orphan.png");
    IOEx::DeleteFileWithMeta(t / "bare.png");
    EXPECT_FALSE(fs::exists(t / "a.png"));
    EXPECT_FALSE(fs::exists(t / "a.png.meta"));
    EXPECT_TRUE(fs::exists(t / "orphan.png.meta"));  // its file was missing: nothing deleted
    EXPECT_FALSE(fs::exists(t / "bare.png"));
}

TEST(IOExMeta, DeleteDirectoryWithMetaWalksUpThroughEmptiedParents) {
    TempDir t;
    WriteFile(t / "root/keep.txt", "k");
    fs::create_directories(t / "root/a/b/c");
    for (const char* meta : {"root/a.meta", "root/a/b.meta", "root/a/b/c.meta"}) WriteFile(t / meta, "m");

    IOEx::DeleteDirectoryWithMeta(t / "root/a/b/c");
    EXPECT_FALSE(fs::exists(t / "root/a"));
    EXPECT_FALSE(fs::exists(t / "root/a.meta"));
    EXPECT_EQ(ReadFile(t / "root/keep.txt"), "k");  // the walk stopped at the first parent not empty

    fs::create_directories(t / "p/q");
    WriteFile(t / "p/other.txt", "o");
    IOEx::DeleteDirectoryWithMeta(t / "p/q");
    EXPECT_FALSE(fs::exists(t / "p/q"));
    EXPECT_TRUE(fs::exists(t / "p/other.txt"));

    EXPECT_NO_THROW(IOEx::DeleteDirectoryWithMeta(t / "missing"));
}

// The script-visible operations are covered from Lua (tests/binding/test_NulNames.cpp).
TEST(IOExMeta, APathHoldingNulDeletesNothing) {
    TempDir t;
    WriteFile(t / "kept.png", "x");
    WriteFile(t / "kept.png.meta", "m");
    fs::create_directories(t / "dir");
    const std::string file = t / std::string("kept.png\0x", 10), dir = t / std::string("dir\0x", 5);
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"DeleteFileWithMeta: path holds a NUL byte: " + t / "kept.png\\0x", [&] { IOEx::DeleteFileWithMeta(file); }},
        {"DeleteDirectoryWithMeta: path holds a NUL byte: " + t / "dir\\0x",
         [&] { IOEx::DeleteDirectoryWithMeta(dir); }},
    };
    for (const auto& [message, call] : cases) {
        const auto f = FailureOf(call);
        ASSERT_TRUE(f) << message;
        EXPECT_EQ(f->kind, ErrorKind::InvalidArgument);
        EXPECT_EQ(f->message, message);
    }
    EXPECT_TRUE(fs::exists(t / "kept.png"));
    EXPECT_TRUE(fs::exists(t / "kept.png.meta"));
    EXPECT_TRUE(fs::is_directory(t / "dir"));
}

// ---------------------------------------------------------------------------------------------
// Streaming assets

using IOExStreamingAssets = test::EngineTest;

TEST_F(IOExStreamingAssets, ReadsFilesBelowThePackagesStreamingAssets) {
    WriteFile(app("sub/version.txt"), "\xEF\xBB\xBF" "1.2.3");
    EXPECT_EQ(IOEx::ReadAllTextFromStreamingAssets("sub/version.txt"), "1.2.3");
    EXPECT_EQ(IOEx::ReadAllBytesFromStreamingAssets("sub/version.txt"), B("\xEF\xBB\xBF" "1.2.3"));
}

TEST_F(IOExStreamingAssets, MissingAssetIsNullAndLogsNothing) {
    fs::create_directories(app("folder"));
    WriteFile(data("only_in_data.txt"), "x");
    for (const char* rel : {"missing.txt", "nodir/missing.bytes", "folder", "only_in_data.txt"}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(IOEx::ReadAllTextFromStreamingAssets(rel), std::nullopt);
        EXPECT_EQ(IOEx::ReadAllBytesFromStreamingAssets(rel), std::nullopt);
    }
    EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
}  // namespace qor
