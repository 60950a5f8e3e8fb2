/*
 * Builds small projects in temporary folders and checks which packs are rebuilt, what a broken
 * project reports and which version record is written. Build runs a project build and can hand
 * back its log, Tree takes a snapshot of the sources, and Touch saves a file so that its time
 * surely moves on. The output lies in a cache inside the project, so a later build of the same
 * folder finds what the former one left. The steps of the first test therefore depend on their
 * order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "dev/AppBuild.h"
#include "dev/NewGame.h"
#include "dev/ProjectBuild.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every file under `dir` but the build cache, with its contents.
std::map<std::string, std::string> Tree(const std::string& dir) {
    std::map<std::string, std::string> files;
    // The iterator is kept in hand, since a range-based loop would give no way to stop it from
    // entering a folder.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == dev::kCacheFolder) {
            // Has to be called before the iterator advances, or the next step would go down into
            // the cache.
            it.disable_recursion_pending();
            continue;
        }
        // Keys are relative to the folder, such as lua/game/level.lua, the form in which the first
        // test erases them.
        if (it->is_regular_file()) files[fs::relative(it->path(), dir).string()] = ReadFile(it->path().string());
    }
    return files;
}

// An exception from the build passes through to the caller, and the log text is then not handed
// over.
dev::BuiltProject Build(const std::string& dir, std::string* lines = nullptr) {
    std::ostringstream log;
    dev::BuiltProject built = dev::BuildProject(dir, log);
    if (lines) *lines = log.str();
    return built;
}

// Moves a file's modification time on, as a later save does, even within the clock's step.
void Touch(const std::string& path, std::string_view contents) {
    // Read before the write, which replaces it.
    const auto before = fs::last_write_time(path);
    WriteFile(path, contents);
    // If a file saved at second 10 still reads 10 after the rewrite, it is set to 11.
    if (fs::last_write_time(path) <= before) fs::last_write_time(path, before + std::chrono::seconds(1));
}

TEST(ProjectBuild, RebuildsOnlyThePacksWhoseInputsChangedAndLeavesTheSourcesAlone) {
    TempDir root;
    LogCapture quiet;
    const std::string game = root / "g";
    std::ostringstream ignored;
    dev::WriteNewGame(game, ignored);
    // Taken before the first build, so the comparison at the end covers what all the builds did.
    const auto sources = Tree(game);

    dev::BuiltProject first = Build(game);
    // With no earlier output, both packs have to be made.
    EXPECT_EQ(first.rebuilt, (std::vector<std::string>{"code", "game"}));
    EXPECT_EQ(first.appDir, fs::path(game) / ".qorhost/app");
    EXPECT_TRUE(fs::is_directory(first.dataDir));
    const std::string manifest = ReadFile(first.appDir + "/AssetPackInfo.json");
    const json m = json::parse(manifest);
    ASSERT_EQ(m["packs"].size(), 2u);
    std::vector<std::string> assets;
    for (const auto& d : m["packs"][1]["details"]) assets.push_back(d["name"]);
    EXPECT_EQ(assets, (std::vector<std::string>{"Prefabs/Crate.json", "UI/Main.uipkg"}));

    std::string lines;
    dev::BuiltProject second = Build(game, &lines);
    EXPECT_TRUE(second.rebuilt.empty()) << lines;
    // A build with nothing to do must still leave a complete result: the same manifest, byte for
    // byte, and both packs in place.
    EXPECT_EQ(ReadFile(second.appDir + "/AssetPackInfo.json"), manifest);
    EXPECT_TRUE(fs::is_regular_file(second.appDir + "/game.pack"));
    EXPECT_TRUE(fs::is_regular_file(second.appDir + "/code/Lua/lua_base.pack"));

    Touch(game + "/lua/game/level.lua", "return {}\n");
    EXPECT_EQ(Build(game).rebuilt, std::vector<std::string>{"code"});
    // The contents stay the same and only the time moves on, which is enough for a rebuild of the
    // pack.
    Touch(game + "/ui/Main.json", ReadFile(game + "/ui/Main.json"));
    EXPECT_EQ(Build(game).rebuilt, std::vector<std::string>{"game"});
    // A pack's own entry in app.json counts too.
    std::string project = ReadFile(game + "/app.json");
    const std::string tag0 = R"("name": "game", "tag": 0)";
    // If the starter project no longer holds this exact text, find gives npos and replace throws,
    // so the test cannot go on with an unchanged project.
    project.replace(project.find(tag0), tag0.size(), R"("name": "game", "tag": 1)");
    Touch(game + "/app.json", project);
    // Only the entry of game differs, so code is not rebuilt although both entries are in the file
    // that was saved.
    EXPECT_EQ(Build(game).rebuilt, std::vector<std::string>{"game"});

    // The two files whose contents the test changed are left out on both sides. ui/Main.json stays
    // in, because it was saved with its old contents.
    auto after = Tree(game);
    after.erase("lua/game/level.lua");
    after.erase("app.json");
    auto before = sources;
    before.erase("lua/game/level.lua");
    before.erase("app.json");
    EXPECT_EQ(after, before);  // nothing but the user's own saves changed the sources
}

TEST(ProjectBuild, AProjectThatDoesNotBuildSaysWhatIsWrong) {
    TempDir root;
    LogCapture quiet;
    const std::string game = root / "g";
    std::ostringstream ignored;
    dev::WriteNewGame(game, ignored);
    // Each case spoils one file in one way: a misspelt item type, a version of the wrong type, a
    // version number given as text, a misspelt member, and ui in an entry that has lua and no
    // folder.
    struct Case {
        const char* file;
        const char* contents;
        const char* message;  // a fragment of the error
    } cases[] = {
        {"ui/Main.json", R"({"id": "m", "name": "Main", "items": [{"type": "buton"}]})", "ui/Main.json"},
        {"app.json", R"({"version": 3, "packs": []})", "version must be a text"},
        {"app.json", R"({"version": {"bigVersion": "one"}, "packs": []})", "version.bigVersion must be an integer"},
        {"app.json", R"({"version": {"branh": "x"}, "packs": []})", "version.branh is not a known member"},
        {"app.json", R"({"packs": [{"name": "c", "tag": 0, "type": 1, "inApp": true, "lua": "lua", "asset": "a", "ui": "ui"}]})",
         "ui goes with folder"},
    };
    const std::string project = ReadFile(game + "/app.json"), description = ReadFile(game + "/ui/Main.json");
    for (const Case& c : cases) {
        // Both files are put back first, so that only the mistake of this case is in the project
        // and not that of the case before.
        WriteFile(game + "/app.json", project);
        WriteFile(game + "/ui/Main.json", description);
        WriteFile(game + "/" + c.file, c.contents);
        try {
            Build(game);
            ADD_FAILURE() << c.contents << " built";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }

    try {
        // This folder was never made. The message must name the command that creates a project.
        Build(root / "nothing");
        ADD_FAILURE() << "a folder without a project built";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("qorhost new"), std::string::npos) << e.what();
    }
}

TEST(ProjectBuild, TheVersionRecordComesFromItsFileOrFromTheProjectWithDefaults) {
    TempDir root;
    LogCapture quiet;
    WriteFile(root / "g/assets/a.txt", "a");
    // The file is there in all the cases but counts only when app.json names it, so the first two
    // cases must not pick up its numbers.
    WriteFile(root / "g/Version.json", R"({"bigVersion": 2, "assetVersion": 5, "appVersion": 3, "branch": "x"})");
    const std::string pack = R"("packs": [{"name": "p", "tag": 0, "type": 0, "inApp": true, "folder": "assets"}])";
    struct Case {
        std::string version;  // the member as written in app.json; empty: absent
        json expected;        // the Version.json written
    } cases[] = {
        {"", {{"bigVersion", 1}, {"assetVersion", 1}, {"appVersion", 1}, {"assetGit", "dev"}, {"appGit", "dev"},
              {"branch", "dev"}, {"buildType", "debug"}}},
        {R"({"assetVersion": 7, "buildType": "release"})",
         {{"bigVersion", 1}, {"assetVersion", 7}, {"appVersion", 1}, {"assetGit", "dev"}, {"appGit", "dev"},
          {"branch", "dev"}, {"buildType", "release"}}},
        {R"("Version.json")", {{"bigVersion", 2}, {"assetVersion", 5}, {"appVersion", 3}, {"branch", "x"}}},
    };
    for (const Case& c : cases) {
        // The member is pasted in as raw JSON with its own comma, so it can be absent, an object
        // or a quoted file name. The last case gives "version": "Version.json", followed by the
        // packs.
        WriteFile(root / "g/app.json", "{" + (c.version.empty() ? "" : "\"version\": " + c.version + ", ") + pack + "}");
        const dev::BuiltProject built = Build(root / "g");
        // The whole record is compared. A partly filled object is completed with defaults, but a
        // record from a file is taken as it is: the last case expects no assetGit, appGit or
        // buildType.
        EXPECT_EQ(json::parse(ReadFile(built.appDir + "/Version.json")), c.expected) << c.version;
        const json manifest = json::parse(ReadFile(built.appDir + "/AssetPackInfo.json"));
        // The asset version also goes into the manifest: 1, 7 and 5 for the three cases.
        EXPECT_EQ(manifest["assetVersion"], c.expected["assetVersion"]) << c.version;
    }
}

}  // namespace
}  // namespace qor::test
