/*
 * Changes real files in temporary folders and checks which paths, relative to the watched root, a
 * watcher reports as one settled batch; a last test checks Lua sources for syntax errors. The
 * cases of the first test share one folder and one watcher, and a case starts from the files that
 * the one before left, so their order matters. After a save, NextBatch polls until a batch
 * arrives.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "dev/FileWatcher.h"
#include "dev/LiveReload.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The next settled batch, waiting for it at most a few seconds.
std::vector<std::string> NextBatch(dev::FileWatcher& w) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<std::string> batch = w.takeSettled(5ms);
        if (!batch.empty()) return batch;
        std::this_thread::yield();
    }
    // A timeout gives an empty batch, so the caller's comparison fails instead of the test
    // hanging.
    return {};
}

TEST(FileWatcher, ASaveCountsOnceAsTheFileItBecameAndHiddenFilesAreNotSeen) {
    TempDir root;
    // Both files exist before the watcher does, so they are not part of the first batch.
    WriteFile(root / "lua/game/menu.lua", "return {}");
    WriteFile(root / ".qorhost/app/x", "x");
    dev::FileWatcher w(root.path());

    struct Case {
        const char* what;
        std::function<void()> save;
        std::vector<std::string> expected;
    } cases[] = {
        {"a temporary file renamed over the file",
         [&] {
             WriteFile(root / "lua/game/menu.lua.tmp", "return { v = 2 }");
             fs::rename(root / "lua/game/menu.lua.tmp", root / "lua/game/menu.lua");
         },
         {"lua/game/menu.lua"}},
        {"a hidden swap file, a backup, the cache, then a plain write",
         [&] {
             WriteFile(root / "lua/game/.menu.lua.swp", "x");
             WriteFile(root / "lua/game/menu.lua~", "x");
             WriteFile(root / ".qorhost/app/y", "y");
             fs::remove(root / "lua/game/.menu.lua.swp");
             WriteFile(root / "lua/game/menu.lua", "return { v = 3 }");
         },
         {"lua/game/menu.lua"}},
        {"a file that came and went, and a deletion",
         [&] {
             // Made and removed within one batch, this file leaves no trace, while menu.lua
             // existed before and its deletion is reported.
             WriteFile(root / "lua/game/scratch.lua", "x");
             fs::remove(root / "lua/game/scratch.lua");
             fs::remove(root / "lua/game/menu.lua");
         },
         {"lua/game/menu.lua"}},
        {"a new folder with a file, and a file made in it later",
         [&] {
             WriteFile(root / "assets/Prefabs/Crate.json", "{}");
             // Taking this batch here leaves only Box.json for the comparison after the save.
             NextBatch(w);  // the folder is watched from its first batch on
             WriteFile(root / "assets/Prefabs/Box.json", "{}");
         },
         {"assets/Prefabs/Box.json"}},
    };
    for (const Case& c : cases) {
        c.save();
        EXPECT_EQ(NextBatch(w), c.expected) << c.what;
        EXPECT_FALSE(w.pending()) << c.what;
    }
}

TEST(FileWatcher, ANewFolderCountsWithTheFilesInIt) {
    TempDir root;
    dev::FileWatcher w(root.path());
    TempDir elsewhere;
    WriteFile(elsewhere / "ui/Main.json", "{}");
    WriteFile(elsewhere / "ui/sub/Other.json", "{}");
    // One rename brings in a filled folder, so its files, also those one level down, have to be
    // found by looking inside it.
    fs::rename(elsewhere / "ui", root / "ui");
    EXPECT_EQ(NextBatch(w), (std::vector<std::string>{"ui/Main.json", "ui/sub/Other.json"}));
}

TEST(LiveReload, ALuaSyntaxErrorNamesTheFileAndTheLine) {
    EXPECT_EQ(dev::LuaSyntaxError("local a = 1\nreturn a", "lua/game/a.lua"), "");
    EXPECT_EQ(dev::LuaSyntaxError("local a = {\nreturn a", "lua/game/a.lua"),
              "lua/game/a.lua:2: unexpected symbol near 'return'");
    // Compiling runs nothing.
    EXPECT_EQ(dev::LuaSyntaxError("error('ran')", "x.lua"), "");
}

}  // namespace
}  // namespace qor::test
