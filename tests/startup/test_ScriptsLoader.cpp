// The script loader: name mapping, the patch before the base, the check of a downloaded patch
// against its catalogue entry, and the pair's lifetime across Destroy and reloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>

#include "CodePackFixture.h"

namespace qor::test {
namespace {

using engine::LogLevel;

// Adds nothing to CodePackTest; the separate name keeps these single tests apart from the
// parameterised suites below, which derive from the same fixture.
class ScriptsLoaderTest : public CodePackTest {};

TEST_F(ScriptsLoaderTest, MapsRequestedNamesToEntryNames) {
    // Each entry holds a different text, so the text that comes back tells which entry a requested
    // name was mapped to.
    MakeCodePack(basePath(), {{"entry/lua_entry.bytes", "entry"},
                              {"game/ui/main.bytes", "main"},
                              {"a/b.bytes", "ab"},
                              {"x/lua.bytes", "x-lua"},
                              {"x.bytes", "x"}});
    BuildCatalogue();
    ScriptsLoader::Init();

    // The first row shows the order of the steps: "Lua/Entry/lua_entry" loses "Lua/" and still
    // finds "entry/lua_entry.bytes", so letter case is ignored only after the removal.
    // "game.ui.main" becomes "game/ui/main" and then gets ".bytes".
    const struct {
        const char* fn;
        const char* expected;
    } cases[] = {
        {"Lua/Entry/lua_entry", "entry"},
        {"game.ui.main", "main"},
        {"a/Lua/b", "ab"},                  // "Lua/" goes wherever it is
        {"x.lua", "x-lua"},                 // an extension is split like a module path
        {"Lua.x", "x"},                     // dots become "/" before "Lua/" is removed
        {"lua/entry/lua_entry", "<null>"},  // only "Lua/" in that letter case is removed
        {"LLua/ua/x", "<null>"},            // one pass: the "Lua/" a removal forms stays ("lua/x.bytes")
        {"game.ui.missing", "<null>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fn);
        EXPECT_EQ(Str(Load(c.fn)), c.expected);
    }
    // Three rows above are misses, and none of them may log an error: a name that no pack holds is
    // an ordinary answer.
    EXPECT_TRUE(log_.texts(LogLevel::Error).empty());
}

TEST_F(ScriptsLoaderTest, ServesThePatchFirstAndTheBaseForTheRest) {
    // "a" lies in both packs, "b" only in the base, "c" only in the patch and "d" in neither,
    // which covers each way a lookup can end.
    MakeCodePack(basePath(), {{"a.bytes", "base-a"}, {"b.bytes", "base-b"}});
    MakePatch({{"a.bytes", "patch-a"}, {"c.bytes", "patch-c"}});
    // The digest is taken once the patch file is complete; taken earlier, it would not match the
    // file that Init checks.
    BuildCatalogue(FileMd5(patchPath()));
    ScriptsLoader::Init();

    EXPECT_EQ(Str(Load("a")), "patch-a");
    EXPECT_EQ(Str(Load("b")), "base-b");
    EXPECT_EQ(Str(Load("c")), "patch-c");
    EXPECT_EQ(Str(Load("d")), "<null>");
    EXPECT_TRUE(log_.texts(LogLevel::Error).empty());
    // back() also shows that the four loads above wrote no different information line after
    // Init's.
    EXPECT_EQ(log_.texts(LogLevel::Info).back(), "[ScriptLoader]AssetBundle");
}

TEST_F(ScriptsLoaderTest, WithoutAPatchEntryUsesTheBaseAloneAndChecksNoDigest) {
    MakeCodePack(basePath(), {{"a.bytes", "base-a"}});
    // A patch file that no catalogue entry names, built against another base: were it compared
    // with the base, the pair would be refused.
    MakeCodePack(patchPath(), {{"a.bytes", "patch-a"}}, std::string(32, '0'));
    BuildCatalogue();
    ScriptsLoader::Init();

    ASSERT_TRUE(ScriptsLoader::pack);
    // The pair exists with an empty patch slot. That is a different state from having no pair,
    // which the next test covers.
    EXPECT_FALSE(ScriptsLoader::pack->patchPack);
    EXPECT_EQ(Str(Load("a")), "base-a");
    EXPECT_TRUE(log_.texts(LogLevel::Error).empty());
}

TEST_F(ScriptsLoaderTest, WithoutABaseEntryLogsAndHasNoPair) {
    ScriptsLoader::Init();  // the catalogue is empty

    // Without a base there is nothing to serve, so the pair itself is null and Load answers null
    // instead of failing.
    EXPECT_FALSE(ScriptsLoader::pack);
    EXPECT_EQ(Str(Load("a")), "<null>");
    // The whole list is compared, so the Load above must not add an error of its own for the
    // absent pair.
    EXPECT_EQ(log_.texts(LogLevel::Error),
              std::vector<std::string>{"[ScriptLoader]Lua/lua_base.pack is not in the asset catalogue"});
}

TEST_F(ScriptsLoaderTest, APatchFileThatCannotBeOpenedLeavesTheBaseAlone) {
    MakeCodePack(basePath(), {{"a.bytes", "base-a"}});
    MakePatch({{"a.bytes", "patch-a"}});
    BuildCatalogue(FileMd5(patchPath()));
    std::filesystem::remove(patchPath());  // gone after the catalogue was built
    // Drops what the set-up logged, so the exact comparison below sees only the messages from Init
    // and Load.
    log_.clear();
    ScriptsLoader::Init();

    ASSERT_TRUE(ScriptsLoader::pack);
    EXPECT_FALSE(ScriptsLoader::pack->patchPack);
    EXPECT_EQ(Str(Load("a")), "base-a");
    // The message says that the file does not exist and names its path. It must be the only error:
    // losing the patch does not count as losing the base.
    EXPECT_EQ(log_.texts(LogLevel::Error), std::vector<std::string>{"文件不存在 " + patchPath()});
}

TEST_F(ScriptsLoaderTest, APatchBuiltAgainstAnotherBaseIsSetAsideWithItsAssets) {
    MakeCodePack(basePath(), {{"a.bytes", "base-a"}});
    const std::string otherBase(32, '0');
    // The catalogue entry written below carries this file's true digest, so the file check passes
    // and only the base digest recorded inside the pack can cause the refusal.
    MakeCodePack(patchPath(), {{"a.bytes", "patch-a"}}, otherBase);
    WriteFile(app("code/ui/logo.png"), "shipped");
    // A second patched asset beside the code pack. It shows that refusing the code patch takes the
    // rest of the patch with it.
    WriteFile(data("Patch/ui/logo.png"), "patched");
    WriteVersion();
    engine_->prefs().SetString("app_git_ver", "g1");
    // Written out here because ui/logo.png must be listed both as shipped and as patched, with a
    // different md5 in each list.
    WriteFile(app("AssetPackInfo.json"), R"({"inAppPacks": ["code"], "packs": [{"name": "code", "type": 1,
                "details": [{"name": "Lua/lua_base.pack", "md5": "B0"}, {"name": "ui/logo.png", "md5": "L0"}]}]})");
    // Asset version 4 belongs to the patch. After the refusal the catalogue must report the
    // shipped 3 again.
    WriteFile(data("Patch/PatchAssetInfo.json"),
              fmt::format(R"({{"assetVersion": 4, "details": [{{"name": "Lua/lua_patch.pack", "md5": "{}"}},
                          {{"name": "ui/logo.png", "md5": "L1"}}]}})",
                          FileMd5(patchPath())));
    AssetFileManager::Init();
    // The patched logo must win at first, or the return to the shipped one checked below would
    // prove nothing.
    ASSERT_EQ(AssetFileManager::GetAssetFile("ui/logo.png")->packName, "Patch");
    log_.clear();
    ScriptsLoader::Init();

    ASSERT_TRUE(ScriptsLoader::pack);
    EXPECT_FALSE(ScriptsLoader::pack->patchPack);
    EXPECT_EQ(Str(Load("a")), "base-a");
    EXPECT_EQ(log_.texts(LogLevel::Error),
              std::vector<std::string>{"基础包MD5与补丁包MD5不匹配 patchBaseMd5: " + otherBase +
                                       " baseMD5: " + FileMd5(basePath())});
    const auto infos = log_.texts(LogLevel::Info);
    // Searched for instead of compared as a whole list, so other information lines may surround
    // it.
    EXPECT_NE(std::find(infos.begin(), infos.end(), "删除Patch目录 Lua/lua_patch.pack与基础包不匹配"), infos.end());

    // Already in this run the catalogue serves the shipped files at the shipped asset version.
    const auto logo = AssetFileManager::GetAssetFile("ui/logo.png");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->path, app("code/ui/logo.png"));
    EXPECT_EQ(logo->packName, "code");
    EXPECT_EQ(logo->location, AssetFileManager::Location::App);
    // The patch pack's own entry goes too, so the catalogue no longer names a pack whose file has
    // been deleted.
    EXPECT_FALSE(AssetFileManager::GetAssetFile(std::string(ScriptsLoader::PATCH_PACK)));
    EXPECT_EQ(AssetFileManager::GetVersion()->assetVersion, 3);
    // Nothing of the patch is left for the next start.
    EXPECT_FALSE(std::filesystem::exists(data("Patch")));
}

// ---- the patch file against its catalogue entry ------------------------------------------

struct EntryCheckCase {
    // Becomes part of the generated test name, so it must be unique in the suite and hold only
    // characters gtest accepts, such as letters and digits.
    const char* name;
    enum { Exact, LowerCase, Empty } recorded;  // the entry's md5 from the intact file's digest
    bool damaged;                               // a script's bytes change after the download
    // The text that Load("a") must give, which also tells the pack it came from: "base-a",
    // "patch-a" or, from the damaged patch, "patch-A".
    const char* served;
};
// gtest finds this by argument-dependent lookup; without it a failure would print the struct as
// raw bytes.
void PrintTo(const EntryCheckCase& c, std::ostream* os) { *os << c.name; }

class PatchEntryCheck : public CodePackTest, public ::testing::WithParamInterface<EntryCheckCase> {};

TEST_P(PatchEntryCheck, UsesThePatchOnlyWhenItsFileMatchesItsEntry) {
    const EntryCheckCase& c = GetParam();
    MakeCodePack(basePath(), {{"a.bytes", "base-a"}});
    MakePatch({{"a.bytes", "patch-a"}});
    // Taken before any damage, because the catalogue entry describes the file as it was published.
    const std::string intact = FileMd5(patchPath());
    std::string recorded = c.recorded == EntryCheckCase::Empty ? "" : intact;
    if (c.recorded == EntryCheckCase::LowerCase)
        for (char& ch : recorded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (c.damaged) {
        std::string raw = ReadFile(patchPath());
        // Both texts have seven bytes, so sizes and offsets in the pack stay valid. The script
        // text must lie uncompressed in the file: if find gave npos, replace would throw
        // std::out_of_range.
        raw.replace(raw.find("patch-a"), 7, "patch-A");  // still a well-formed pack
        WriteFile(patchPath(), raw);
    }
    BuildCatalogue(recorded);
    ScriptsLoader::Init();

    EXPECT_EQ(Str(Load("a")), c.served);
    const auto errors = log_.texts(LogLevel::Error);
    // An error is due only when there is a digest to compare with. With an empty one the damaged
    // patch is served, and "patch-A" comes back without a message.
    if (c.damaged && !recorded.empty()) {
        EXPECT_EQ(errors, std::vector<std::string>{fmt::format(
                              "[ScriptLoader]Lua/lua_patch.pack {} is damaged: file MD5 {} catalogue MD5 {}; "
                              "the base code pack serves alone",
                              patchPath(), FileMd5(patchPath()), intact)});
        EXPECT_FALSE(ScriptsLoader::pack->patchPack);
    } else {
        EXPECT_TRUE(errors.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchEntryCheck,
    ::testing::Values(EntryCheckCase{"Intact", EntryCheckCase::Exact, false, "patch-a"},
                      EntryCheckCase{"LetterCaseIgnored", EntryCheckCase::LowerCase, false, "patch-a"},
                      EntryCheckCase{"Damaged", EntryCheckCase::Exact, true, "base-a"},
                      EntryCheckCase{"EmptyDigestNotChecked", EntryCheckCase::Empty, true, "patch-A"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- lifetime ------------------------------------------------------------------------------

struct ReleaseOrder {
    const char* name;
    // A plain function pointer, which is why the calls are wrapped in the free functions below.
    void (*first)();   // ends the pair
    void (*second)();  // finds no pair and does nothing
};
void PrintTo(const ReleaseOrder& c, std::ostream* os) { *os << c.name; }

void Destroy() { ScriptsLoader::Destroy(); }
// Raises the event alone, without Reloader's scene steps, so the pair must end through what
// listens to the event.
void Reload() { ReloadEvent::Global().Raise(); }

class PairRelease : public CodePackTest, public ::testing::WithParamInterface<ReleaseOrder> {};

TEST_P(PairRelease, TheNextInitReadsThePacksAnew) {
    MakeCodePack(basePath(), {{"a.bytes", "base-a"}});
    BuildCatalogue();
    ScriptsLoader::Init();
    ASSERT_EQ(Str(Load("a")), "base-a");

    GetParam().first();
    EXPECT_FALSE(CodePackParser::instance);
    EXPECT_EQ(Str(Load("a")), "<null>");
    // Runs while no pair exists; after the Init below it would end the new pair instead.
    GetParam().second();

    // A new base and a patch for it arrive before the scripts start again.
    MakeCodePack(basePath(), {{"a.bytes", "base-a2"}, {"b.bytes", "base-b"}});
    MakePatch({{"b.bytes", "patch-b"}});
    // The catalogue is not built again: this notice supplies the patch entry and its digest, and
    // it must come before Init looks for them.
    AssetFileManager::OnPatchAssetFileDownloaded(std::string(ScriptsLoader::PATCH_PACK), FileMd5(patchPath()));
    ScriptsLoader::Init();

    EXPECT_EQ(Str(Load("a")), "base-a2");
    EXPECT_EQ(Str(Load("b")), "patch-b");
    // Both names must refer to one object again, as the first release had emptied the parser's
    // instance.
    EXPECT_EQ(CodePackParser::instance, ScriptsLoader::pack);
    EXPECT_TRUE(log_.texts(LogLevel::Error).empty());
}

INSTANTIATE_TEST_SUITE_P(Orders, PairRelease,
                         ::testing::Values(ReleaseOrder{"DestroyThenReload", Destroy, Reload},
                                           ReleaseOrder{"ReloadThenDestroy", Reload, Destroy}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
