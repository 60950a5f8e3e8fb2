// qorpack app: the application package built from a package source folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>

#include "QorpackTest.h"
#include "pack/QorFilePacker.h"
#include "support/TestSupport.h"
#include "util/MD5Helper.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using SystemExt::MD5Helper;

constexpr const char* kVersion =
    R"({"bigVersion": 2, "assetVersion": 7, "assetGit": "ab12", "appVersion": 3, "appGit": "cd34",
        "branch": "main", "buildType": "debug"})";

constexpr const char* kPacks = R"([
    {"name": "code", "tag": 0, "type": 1, "inApp": true, "lua": "lua", "asset": "Lua/lua_base.pack"},
    {"name": "ui", "tag": 0, "type": 0, "inApp": true, "folder": "assets/ui"},
    {"name": "far", "tag": 1, "type": 2, "inApp": false, "folder": "assets/far"},
    {"name": "cfg", "tag": 0, "type": 1, "inApp": true, "folder": "assets/cfg"}
])";

// A package source: code, an in-application pack file, a remote PackAndSingle pack, single assets.
void WriteSource(const std::string& src, const std::string& packs = kPacks) {
    WriteFile(src + "/app.json", R"({"version": "Version.json", "files": ["art/bg.jpg"], "packs": )" + packs + "}");
    WriteFile(src + "/Version.json", kVersion);
    WriteFile(src + "/art/bg.jpg", "jpeg bytes");
    WriteFile(src + "/lua/Entry/lua_entry.lua", "return require('game.hello')");
    WriteFile(src + "/lua/Game/Hello.lua", "return {}");
    WriteFile(src + "/lua/notes.txt", "not a script");
    WriteFile(src + "/assets/ui/UI/Main.json", R"({"title": "x"})");
    WriteFile(src + "/assets/ui/Logo.txt", "logo");
    WriteFile(src + "/assets/far/Far/Map.json", "[1, 2]");
    WriteFile(src + "/assets/cfg/Cfg/A.json", "{}");
}

Json ReadJson(const std::string& path) { return Json::parse(ReadFile(path)); }

const Json& PackNamed(const Json& manifest, const std::string& name) {
    for (const auto& p : manifest["packs"])
        if (p["name"] == name) return p;
    throw std::runtime_error("no pack " + name);
}

std::vector<std::string> Entries(const std::string& pack) {
    auto reader = QorFilePacker::FromFile(pack);
    if (!reader) return {};
    std::vector<std::string> names = reader->names();
    reader->Release();
    return names;
}

TEST(QorpackApp, WritesTheManifestAndPlacesEveryFile) {
    TempDir tmp;
    WriteSource(tmp / "src");
    Ran r = Qorpack({"app", tmp / "src", "--out", tmp / "app", "--remote", tmp / "remote"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    EXPECT_EQ(ReadFile(tmp / "app/Version.json"), kVersion);
    EXPECT_EQ(ReadFile(tmp / "app/bg.jpg"), "jpeg bytes");  // a loose file, at the package root
    const Json m = ReadJson(tmp / "app/AssetPackInfo.json");
    EXPECT_EQ(m["bigVersion"], 2);
    EXPECT_EQ(m["assetVersion"], 7);
    EXPECT_EQ(m["appVersion"], 3);
    EXPECT_EQ(m["inAppPacks"], Json({"code", "ui", "cfg"}));
    ASSERT_EQ(m["packs"].size(), 4u);
    EXPECT_EQ(m["packs"][2]["name"], "far");  // manifest order is the source's
    EXPECT_EQ(m["packs"][2]["tag"], 1);
    EXPECT_EQ(m["packs"][2]["type"], 2);

    // A pack file: its own digest and size; assets keep their letter case and the pack finds them.
    const Json& ui = PackNamed(m, "ui");
    EXPECT_EQ(ui["md5"], MD5Helper::ComputeFileHash(tmp / "app/ui.pack"));
    EXPECT_EQ(ui["size"], fs::file_size(tmp / "app/ui.pack"));
    EXPECT_EQ(ui["details"], Json::parse(R"([{"name": "Logo.txt", "md5": ")" + MD5Helper::ComputeHash("logo") +
                                         R"(", "size": 4}, {"name": "UI/Main.json", "md5": ")" +
                                         MD5Helper::ComputeHash(R"({"title": "x"})") + R"(", "size": 14}])"));
    auto uiPack = QorFilePacker::FromFile(tmp / "app/ui.pack");
    ASSERT_TRUE(uiPack);
    EXPECT_GE(uiPack->getFileOffset("UI/Main.json"), 20);
    EXPECT_EQ(uiPack->GetFile("UI/Main.json"), Bytes({'{', '"', 't', 'i', 't', 'l', 'e', '"', ':', ' ', '"', 'x', '"', '}'}));
    uiPack->Release();

    // The code pack: a single asset whose entries are lower-case .bytes script paths.
    const std::string codePack = tmp / "app/code/Lua/lua_base.pack";
    EXPECT_EQ(Entries(codePack), (std::vector<std::string>{"entry/lua_entry.bytes", "game/hello.bytes"}));
    const Json& code = PackNamed(m, "code");
    EXPECT_EQ(code["md5"], "");
    EXPECT_EQ(code["size"], fs::file_size(codePack));
    EXPECT_EQ(code["details"][0]["name"], "Lua/lua_base.pack");
    EXPECT_EQ(code["details"][0]["md5"], MD5Helper::ComputeFileHash(codePack));
    auto codeReader = QorFilePacker::FromFile(codePack);
    ASSERT_TRUE(codeReader);
    EXPECT_EQ(codeReader->GetFile("game/hello.bytes"), Bytes({'r', 'e', 't', 'u', 'r', 'n', ' ', '{', '}'}));
    codeReader->Release();

    // Single assets in the application; the remote pack only under --remote, as pack and as files.
    EXPECT_EQ(ReadFile(tmp / "app/cfg/Cfg/A.json"), "{}");
    EXPECT_EQ(PackNamed(m, "cfg")["size"], 2);
    EXPECT_FALSE(fs::exists(tmp / "app/far.pack"));
    EXPECT_FALSE(fs::exists(tmp / "app/far"));
    EXPECT_EQ(PackNamed(m, "far")["md5"], MD5Helper::ComputeFileHash(tmp / "remote/far.pack"));
    EXPECT_EQ(ReadFile(tmp / "remote/far/Far/Map.json"), "[1, 2]");
    EXPECT_FALSE(fs::exists(tmp / "remote/ui.pack"));
    EXPECT_FALSE(fs::exists(tmp / "remote/cfg"));
}

TEST(QorpackApp, ListsRemotePacksWithoutWritingThemWhenNoRemoteIsGiven) {
    TempDir tmp;
    WriteSource(tmp / "src");
    Ran r = Qorpack({"app", tmp / "src", "--out", tmp / "app"});
    ASSERT_EQ(r.code, 0) << r.err;

    const Json far = PackNamed(ReadJson(tmp / "app/AssetPackInfo.json"), "far");
    EXPECT_TRUE(std::regex_match(far["md5"].get<std::string>(), std::regex("[0-9A-F]{32}")));
    EXPECT_EQ(far["details"][0]["name"], "Far/Map.json");
    for (const auto& e : fs::recursive_directory_iterator(tmp / "app")) {
        EXPECT_FALSE(e.path().filename() == "far.pack") << e.path();
        EXPECT_FALSE(e.path().filename() == "far") << e.path();
    }
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(tmp.path()), fs::directory_iterator()).size(), 2u)
        << "only src and app";
}

TEST(QorpackApp, ReplacesOnlyItsOwnOutput) {
    TempDir tmp;
    WriteSource(tmp / "src");
    WriteFile(tmp / "app/keep.txt", "someone else's");
    Ran refused = Qorpack({"app", tmp / "src", "--out", tmp / "app"});
    EXPECT_EQ(refused.code, qorpack::kFailed);
    EXPECT_EQ(refused.err, "qorpack: refusing to replace a folder without a .qorpack marker: " + tmp / "app" + "\n");
    EXPECT_EQ(ReadFile(tmp / "app/keep.txt"), "someone else's");

    fs::remove_all(tmp / "app");
    ASSERT_EQ(Qorpack({"app", tmp / "src", "--out", tmp / "app"}).code, 0);
    WriteFile(tmp / "app/stale.txt", "left over");
    fs::remove(tmp / "src/assets/ui/Logo.txt");
    ASSERT_EQ(Qorpack({"app", tmp / "src", "--out", tmp / "app"}).code, 0);
    EXPECT_FALSE(fs::exists(tmp / "app/stale.txt"));
    EXPECT_EQ(PackNamed(ReadJson(tmp / "app/AssetPackInfo.json"), "ui")["details"].size(), 1u);
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(tmp.path()), fs::directory_iterator()).size(), 2u)
        << "no temporary folders left beside the output";
}

TEST(QorpackApp, RejectsBadSourcesWithoutWritingAnything) {
    struct Case {
        const char* label;
        std::string packs;
        std::string message;  // a fragment of the one error line
        std::string extraFile = {};  // a file to add under the source folder
    };
    const std::vector<Case> cases = {
        {"unknown type", R"([{"name": "ui", "tag": 0, "type": 5, "inApp": true, "folder": "assets/ui"}])",
         "packs[0].type must be 0 (Pack), 1 (Single) or 2 (PackAndSingle): "},
        {"missing folder", R"([{"name": "ui", "tag": 0, "type": 0, "inApp": true, "folder": "assets/nope"}])",
         "no such folder for pack ui: "},
        {"code pack as a pack file", R"([{"name": "code", "tag": 0, "type": 0, "inApp": true, "lua": "lua", "asset": "Lua/b.pack"}])",
         "packs[0].type must be 1 (Single) for a pack of lua sources: "},
        {"repeated name", R"([{"name": "ui", "tag": 0, "type": 0, "inApp": true, "folder": "assets/ui"},
                              {"name": "ui", "tag": 0, "type": 1, "inApp": true, "folder": "assets/cfg"}])",
         "packs[1].name repeats the pack ui: "},
        {"misspelt member", R"([{"name": "ui", "tag": 0, "type": 0, "inapp": true, "folder": "assets/ui"}])",
         "packs[0].inapp is not a known member: "},
        {"missing member", R"([{"name": "ui", "type": 0, "inApp": true, "folder": "assets/ui"}])", "packs[0].tag is missing: "},
        {"not JSON", R"([{"name": "ui",])", "not valid JSON"},
        {"letter case clash", R"([{"name": "ui", "tag": 0, "type": 0, "inApp": true, "folder": "assets/ui"}])",
         "LOGO.TXT and Logo.txt of pack ui differ only in letter case: ", "assets/ui/LOGO.TXT"},
        {"scripts clash", R"([{"name": "code", "tag": 0, "type": 1, "inApp": true, "lua": "lua", "asset": "Lua/b.pack"}])",
         "Game/Hello.lua and game/hello.lua both become game/hello.bytes in: ", "lua/game/hello.lua"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        WriteSource(tmp / "src", c.packs);
        if (!c.extraFile.empty()) WriteFile(tmp / "src/" + c.extraFile, "x");
        Ran r = Qorpack({"app", tmp / "src", "--out", tmp / "app", "--remote", tmp / "remote"});
        EXPECT_EQ(r.code, qorpack::kFailed);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(tmp.path()), fs::directory_iterator()).size(), 1u)
            << "only src";
    }

    TempDir tmp;
    WriteSource(tmp / "src");
    fs::remove(tmp / "src/Version.json");
    Ran r = Qorpack({"app", tmp / "src", "--out", tmp / "app"});
    EXPECT_EQ(r.code, qorpack::kFailed);
    EXPECT_EQ(r.err, "qorpack: no such file: " + tmp / "src/Version.json" + "\n");
}

}  // namespace
}  // namespace qor::test
