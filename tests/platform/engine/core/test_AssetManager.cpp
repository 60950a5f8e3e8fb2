/*
 * Exercises the handle-based reader for files in the application package. Opening a relative name
 * gives a handle, or 0 on refusal; reads then advance a position that belongs to that handle,
 * seeks move it, and close ends its use. The fixture tests write files into the package folder and
 * read them back through ReadSome. The last two tests run without the fixture because they check
 * which package folder is in force before, during and after an engine's life.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/engine/core/AssetManager.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

class AssetManager : public EngineTest {
protected:
    // Reads up to `count` bytes and copies them out before the next call.
    static std::string ReadSome(std::intptr_t h, std::int32_t count) {
        const void* p = nullptr;
        std::int32_t n = asset_mgr_read(h, &p, count);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, count);
        // The EXPECT checks above record a failure but don't stop the function, so a negative
        // result must be caught here before the cast to size_t turns it into a huge length.
        if (n <= 0) return {};
        return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
    }
};

// `i * 31` alone repeats every 256 bytes, so data read from an offset wrong by 256 or 4096 would
// look right. The `i / 251` term breaks that: byte 0 is 0, while byte 256 is 1.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
    return s;
}

TEST_F(AssetManager, ReadsTheWholeFileInChunks) {
    const std::string content = Pattern(10007);
    WriteFile(app("sub/dir/blob.bin"), content);
    std::intptr_t h = asset_mgr_open("sub/dir/blob.bin");
    ASSERT_NE(h, 0);
    EXPECT_EQ(asset_mgr_filesize(h), static_cast<std::int64_t>(content.size()));

    std::string got;
    // The 10007 bytes arrive as 4096, 4096 and 1815, and the empty chunk after them ends the loop.
    for (std::string chunk; !(chunk = ReadSome(h, 4096)).empty();) got += chunk;
    EXPECT_EQ(got, content);
    EXPECT_EQ(ReadSome(h, 16), "");  // stays at the end
    asset_mgr_close(h);
}

TEST_F(AssetManager, SeekSetsTheStartOfTheNextRead) {
    const std::string content = Pattern(1000);
    WriteFile(app("blob.bin"), content);
    struct Case {
        std::int64_t seek;
        std::int32_t count;
        size_t from, length;  // the bytes expected, then the next 8 continue after them
    };
    // A seek past the end stops at the end (5000 becomes 1000) and a negative one at the start (-3
    // becomes 0). A read of 0 bytes leaves the position alone, so after {500, 0} the next 8 bytes
    // still start at 500. A read that reaches the end is cut short: 100 bytes asked at 990 give
    // 10.
    const Case cases[] = {
        {0, 10, 0, 10},     {500, 0, 500, 0},  {990, 100, 990, 10}, {999, 1, 999, 1},
        {1000, 5, 1000, 0}, {5000, 5, 1000, 0}, {-3, 4, 0, 4},
    };
    std::intptr_t h = asset_mgr_open("blob.bin");
    ASSERT_NE(h, 0);
    ReadSome(h, 300);  // a position other than 0 before the first seek
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seek " << c.seek << " count " << c.count);
        asset_mgr_seek(h, c.seek);
        EXPECT_EQ(ReadSome(h, c.count), content.substr(c.from, c.length));
        // substr throws for a start beyond the text, so the start is capped at its size. Starting
        // exactly at the size gives "", which is what a read at the end returns.
        EXPECT_EQ(ReadSome(h, 8), content.substr(std::min(c.from + c.length, content.size()), 8));
    }
    asset_mgr_close(h);
}

TEST_F(AssetManager, HandlesOnOneFileKeepTheirOwnPosition) {
    WriteFile(app("abc.txt"), "abcdefghij");
    std::intptr_t h1 = asset_mgr_open("abc.txt");
    std::intptr_t h2 = asset_mgr_open("abc.txt");
    ASSERT_NE(h1, 0);
    ASSERT_NE(h2, 0);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(ReadSome(h1, 3), "abc");
    // Seeking h2 between two reads of h1 would disturb h1 if they shared a position; h1 must still
    // go on at "def". Closing h1 must likewise leave h2 usable.
    asset_mgr_seek(h2, 8);
    EXPECT_EQ(ReadSome(h1, 3), "def");
    asset_mgr_close(h1);
    EXPECT_EQ(ReadSome(h2, 3), "ij");
    asset_mgr_close(h2);
}

TEST_F(AssetManager, EmptyFileOpensWithSizeZeroAndReadsNothing) {
    WriteFile(app("empty.bin"), "");
    std::intptr_t h = asset_mgr_open("empty.bin");
    ASSERT_NE(h, 0);
    EXPECT_EQ(asset_mgr_filesize(h), 0);
    asset_mgr_seek(h, 10);
    const void* p = nullptr;
    // The end of the file is reported as 0, distinct from the -1 of a refused call.
    EXPECT_EQ(asset_mgr_read(h, &p, 100), 0);
    asset_mgr_close(h);
}

TEST_F(AssetManager, OnlyFilesInsideThePackageOpen) {
    WriteFile(app("file.txt"), "in");
    WriteFile(app("sub/inner.txt"), "in");
    WriteFile(app("..dots"), "in");
    WriteFile(app("sub/a..b"), "in");
    // This file exists, so refusing its absolute path can't be explained by a missing file.
    WriteFile(root_ / "outside.txt", "out");
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a plain
    // blocking open would hang the test.
    ASSERT_EQ(::mkfifo(app("pipe").c_str(), 0644), 0);
    struct Case {
        std::string name;
        bool opens;
    };
    // ".." is refused only as a whole path component: "..dots" and "sub/a..b" merely contain the
    // two dots and open normally.
    const Case cases[] = {
        {"file.txt", true},
        {"./file.txt", true},
        {"sub/inner.txt", true},
        {"sub//inner.txt", true},
        {"..dots", true},
        {"sub/a..b", true},
        {"missing.txt", false},
        {"", false},
        {"sub", false},               // a folder
        {"sub/", false},
        {"file.txt/", false},
        {"pipe", false},              // not a regular file; must not block either
        {"../outside.txt", false},
        {"sub/../../outside.txt", false},
        {"sub/../file.txt", false},   // ".." even when it would stay inside
        {"..", false},
        {"sub/..", false},
        {root_ / "outside.txt", false},
        {app("file.txt"), false},     // absolute, though it names a file of the package
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::intptr_t h = asset_mgr_open(c.name.c_str());
        EXPECT_EQ(h != 0, c.opens);
        if (h) {
            EXPECT_EQ(ReadSome(h, 10), "in");
        }
        // For the refused names h is 0, so closing 0 has to be harmless.
        asset_mgr_close(h);
    }
    EXPECT_EQ(asset_mgr_open(nullptr), 0);
}

TEST_F(AssetManager, BadCallsAreRefused) {
    WriteFile(app("file.txt"), "abc");
    std::intptr_t h = asset_mgr_open("file.txt");
    ASSERT_NE(h, 0);
    const void* p = nullptr;
    EXPECT_EQ(asset_mgr_read(h, &p, -1), -1);
    EXPECT_EQ(asset_mgr_read(h, nullptr, 1), -1);
    EXPECT_EQ(asset_mgr_read(0, &p, 1), -1);
    EXPECT_EQ(asset_mgr_filesize(0), 0);
    asset_mgr_seek(0, 1);
    asset_mgr_close(0);
    EXPECT_EQ(ReadSome(h, 3), "abc");  // the refused calls did not move the position
    asset_mgr_close(h);
}

TEST(AssetManagerWithoutEngine, OpenGivesZero) {
    // Stops the test if an engine is still current, since the open below could then be answered
    // from that engine's package.
    ASSERT_EQ(engine::Engine::Current(), nullptr);
    EXPECT_EQ(asset_mgr_open("file.txt"), 0);
}

// The package folder is the engine's streaming assets while the engine exists (its trailing "/"
// dropped), and none before and after; the readers follow whatever folder is set.
TEST(AssetManagerWithoutEngine, ThePackageFolderIsTheEnginesWhileItExists) {
    TempDir dir;
    WriteFile(dir / "app/file.txt", "in the package");
    ASSERT_EQ(engine::PackageFolder(), std::nullopt);
    {
        engine::Engine e(engine::EngineConfig{.streamingAssetsPath = dir / "app/", .persistentDataPath = dir / "data"});
        EXPECT_EQ(engine::PackageFolder(), dir / "app");
        const std::intptr_t h = asset_mgr_open("file.txt");
        EXPECT_NE(h, 0);
        EXPECT_EQ(asset_mgr_filesize(h), 14);
        asset_mgr_close(h);
    }
    EXPECT_EQ(engine::PackageFolder(), std::nullopt);
    EXPECT_EQ(asset_mgr_open("file.txt"), 0);

    // The folder can also be set with no engine present, and the next open uses it at once.
    engine::SetPackageFolder(dir / "app");
    const std::intptr_t h = asset_mgr_open("file.txt");
    EXPECT_NE(h, 0);
    asset_mgr_close(h);
    // The setting is global to the process, so it is cleared for the tests that run after this
    // one.
    engine::SetPackageFolder(std::nullopt);
    EXPECT_EQ(asset_mgr_open("file.txt"), 0);
}

}  // namespace
}  // namespace qor::test
