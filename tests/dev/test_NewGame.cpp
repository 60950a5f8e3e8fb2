/*
 * Writes a starter project into a missing folder, an empty one and one that already holds a file,
 * and checks that the first two are accepted while the last is refused and left as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "dev/NewGame.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

TEST(NewGame, WritesIntoANewOrEmptyFolderAndRefusesOneWithFiles) {
    TempDir root;
    std::ostringstream out;
    dev::WriteNewGame(root / "fresh", out);
    for (const char* f : {"app.json", "lua/Entry/lua_entry.lua", "lua/game/menu.lua", "lua/game/level.lua",
                          "ui/Main.json", "assets/Prefabs/Crate.json", "tests/game_test.lua", "README.md"})
        EXPECT_TRUE(fs::is_regular_file(root / "fresh/" + f)) << f;

    fs::create_directories(root / "empty");
    EXPECT_NO_THROW(dev::WriteNewGame(root / "empty", out));

    WriteFile(root / "mine/notes.txt", "keep me");
    try {
        dev::WriteNewGame(root / "mine", out);
        ADD_FAILURE() << "a folder with files was written to";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not empty"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(root / "mine/notes.txt"), "keep me");
    // Its absence shows that the refusal came before this file was written, not halfway through
    // the project.
    EXPECT_FALSE(fs::exists(root / "mine/app.json"));
}

}  // namespace
}  // namespace qor::test
