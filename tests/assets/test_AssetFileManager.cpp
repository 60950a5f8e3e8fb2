/*
 * Builds the asset catalogue over real files in temporary application and data folders and checks
 * where an asset is served from after a start, a patch, a finished download or an overlay install.
 * The catalogue reads the folders when Init runs, so files are laid out before that call, and
 * later changes reach it through the notification calls or a second Init. Its state is static and
 * outlives a single Init, which is why tests that build more than once call Destroy or clear the
 * log in between. Results are read back through GetAssetFile and the version records, while
 * refusals that return nothing are recognised by their log text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "CatalogueFixture.h"
#include "platform/engine/core/Errors.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using AFM = AssetFileManager;
using engine::ErrorKind;
using engine::LogLevel;

// Reads `n` bytes of `path` at `offset`: what a consumer of a Pack entry does.
std::string ReadAt(const std::string& path, std::uint64_t offset, size_t n) {
    std::string all = ReadFile(path);
    // Near the end of a file substr alone would return a shortened string. In a 10-byte file,
    // offset 5 with n = 7 needs 12 bytes, so the marker comes back and the comparison fails
    // visibly.
    return offset + n <= all.size() ? all.substr(offset, n) : std::string("<out of range>");
}

// There is no SetUp here: a test picks its own layout and calls Init itself, so it can also watch
// Init throw.
class AssetFileManagerTest : public CatalogueTest {
protected:
    // An application "new-build" installed over "old-build", which left a downloaded pack and a
    // patch folder behind.
    void WriteOverlayInstall() {
        // This becomes the appGit of Version.json. Init compares it with the app_git_ver
        // preference set at the end of this helper, and the mismatch is what marks an overlay
        // install.
        WriteVersion("new-build");
        // The pack is a valid one, so if the catalogue later reports "dl" as missing, it is
        // because the folder was cleared and not because the pack failed to open.
        MakePack(data("Pack/dl.pack"), {{"a.txt", "A"}});
        WriteFile(data("Patch/PatchAssetInfo.json"), "{}");
        // The update's staged and previous versions and its switch record, of the old build.
        WriteFile(data("Patch.next/.journal"), "qorstage 1\n");
        WriteFile(data("Patch.prev/PatchAssetInfo.json"), "{}");
        WriteFile(data("Patch.state"), "state=probation\nversion=2\nprev=1\nstarts=1\n");
        WriteFile(app("AssetPackInfo.json"),
                  R"({"packs": [{"name": "dl", "type": 0, "details": [{"name": "a.txt", "md5": "A"}]}]})");
        engine_->prefs().SetString("app_git_ver", "old-build");
    }

    // A manifest exercising every way a pack can be present or absent.
    void WriteFullPackage() {
        WriteVersion();
        // With another build recorded here, Init would clear the Pack folder, and both dl.pack and
        // extra/here.txt would be gone before they could be placed.
        engine_->prefs().SetString("app_git_ver", "g1");  // the same build ran before
        // The pack holds two of the four names the manifest lists for "base". UI/Lost.txt is left
        // out to get an entry whose pack lacks it, and Shared.txt is listed again under "cfg".
        MakePack(app("base.pack"), {{"UI/Main.json", "main-ui"}, {"UI/Icon.txt", "icon"}});
        MakePack(data("Pack/dl.pack"), {{"lvl/a.txt", "level-a"}});
        WriteFile(app("cfg/Config.txt"), "config");
        WriteFile(data("Pack/extra/here.txt"), "here");
        // Types 0 and 2 are expected as one pack file, type 1 as loose files in a folder named
        // after the pack. "gone" and "both" have no file anywhere, and "futureMember" shows that
        // an unknown member does not stop the manifest from loading.
        WriteFile(app("AssetPackInfo.json"), R"({
          "bigVersion": 1, "assetVersion": 3, "appVersion": 2, "futureMember": {"x": 1},
          "inAppPacks": ["base", "cfg"],
          "packs": [
            {"name": "base", "type": 0, "details": [
               {"name": "UI/Main.json", "md5": "M1"}, {"name": "UI/Icon.txt", "md5": "I1"},
               {"name": "UI/Lost.txt", "md5": "L1"}, {"name": "Shared.txt", "md5": "S-old"}]},
            {"name": "dl", "type": 0, "details": [{"name": "lvl/a.txt", "md5": "A1"}]},
            {"name": "gone", "type": 0, "details": [{"name": "gone/x.txt", "md5": "X1"}]},
            {"name": "both", "type": 2, "details": [{"name": "both/y.txt", "md5": "Y1"}]},
            {"name": "extra", "type": 1, "details": [
               {"name": "here.txt", "md5": "H1"}, {"name": "absent.txt", "md5": "B1"}]},
            {"name": "cfg", "type": 1, "details": [
               {"name": "Config.txt", "md5": "C1"}, {"name": "Shared.txt", "md5": "S-new"}]}
          ]})");
    }
};

TEST_F(AssetFileManagerTest, PlacesEveryAssetByWhereItsPackIs) {
    WriteFullPackage();
    AFM::Init();

    struct Case {
        const char* name;
        AFM::FileType type;
        AFM::Location location;
        std::string path;
        const char* packName;
    };
    // Expected paths are made by plain concatenation, so both folder strings have to end with a
    // separator.
    const std::string inst = AFM::INSTALL_DIR(), pack = AFM::PACK_DIR();
    // A pack found nowhere turns its assets into Single entries with location None, under a folder
    // named after the pack: "gone/x.txt" of pack "gone" becomes Pack/gone/gone/x.txt.
    // cfg/Shared.txt is never written, yet it is expected at App, because loose files of an in-app
    // pack are placed without a look at the disk, unlike "absent.txt" of "extra".
    const Case cases[] = {
        {"UI/Main.json", AFM::FileType::Pack, AFM::Location::App, inst + "base.pack", "base"},
        {"lvl/a.txt", AFM::FileType::Pack, AFM::Location::Local, pack + "dl.pack", "dl"},
        {"gone/x.txt", AFM::FileType::Single, AFM::Location::None, pack + "gone/gone/x.txt", "gone"},
        {"both/y.txt", AFM::FileType::Single, AFM::Location::None, pack + "both/both/y.txt", "both"},
        {"here.txt", AFM::FileType::Single, AFM::Location::Local, pack + "extra/here.txt", "extra"},
        {"absent.txt", AFM::FileType::Single, AFM::Location::None, pack + "extra/absent.txt", "extra"},
        {"Config.txt", AFM::FileType::Single, AFM::Location::App, inst + "cfg/Config.txt", "cfg"},
        {"Shared.txt", AFM::FileType::Single, AFM::Location::App, inst + "cfg/Shared.txt", "cfg"},  // later pack wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = AFM::GetAssetFile(c.name);
        // Stops the test on a missing entry, since the checks below dereference it.
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type, c.type);
        EXPECT_EQ(e->location, c.location);
        EXPECT_EQ(e->path, c.path);
        EXPECT_EQ(e->packName, c.packName);
    }
    EXPECT_EQ(AFM::GetAssetFile("Shared.txt")->md5, "S-new");

    // Pack offsets point at the contents inside the pack file.
    auto main = AFM::GetAssetFile("UI/Main.json");
    // Seven is the length of "main-ui" and also of "level-a", so a wrong offset shows up as
    // shifted or foreign bytes.
    EXPECT_EQ(ReadAt(main->path, main->offset, 7), "main-ui");
    auto lvl = AFM::GetAssetFile("lvl/a.txt");
    EXPECT_EQ(ReadAt(lvl->path, lvl->offset, 7), "level-a");

    // An asset the pack lacks stays, with all offset bits set and the reader's error.
    EXPECT_EQ(AFM::GetAssetFile("UI/Lost.txt")->offset, std::numeric_limits<std::uint64_t>::max());
    // The pack reader reports the name in lower case, while the catalogue keeps the manifest's
    // spelling as its key; the failed look-up of "ui/main.json" below depends on that difference.
    EXPECT_TRUE(log_.contains("文件不存在 ui/lost.txt"));

    // Only packs delivered as a pack file and found nowhere must be downloaded.
    EXPECT_EQ(AFM::NotExistPackList(), (std::vector<std::string>{"gone", "both"}));

    // Look-ups are exact; the version record is the application's with no patch folder.
    EXPECT_FALSE(AFM::GetAssetFile("ui/main.json"));
    EXPECT_EQ(AFM::GetVersion()->assetVersion, 3);
    // The two records hold the same values here but must be separate objects: a patch raises the
    // asset version of the first and leaves the application's own at 3.
    EXPECT_NE(AFM::GetVersion(), AFM::GetVersionInApp());
    // The three numbers are bigVersion, appVersion and assetVersion in that order: 1, 2 and 3 from
    // WriteVersion, not the order of the members in the JSON.
    EXPECT_TRUE(log_.contains("VersionInApp 1.2.3 branch:main buildType:debug"));
}

TEST_F(AssetFileManagerTest, EntryTextNamesEnumerationsAndUnsignedOffset) {
    // Aggregate initialisation follows the declaration order of AssetFile, so reordering its
    // members breaks this line or swaps path and packName unnoticed, as both are strings.
    AFM::AssetFile f{"a/b.txt", "/p/x.pack", "base", AFM::FileType::Pack, "MD", AFM::Location::Local,
                     std::numeric_limits<std::uint64_t>::max()};
    // The offset is 2^64 - 1, the value of an asset its pack lacks. Printed through a signed type
    // it would read -1.
    EXPECT_EQ(f.ToString(),
              "name:a/b.txt path:/p/x.pack packName:base type:Pack md5:MD location:Local "
              "offset:18446744073709551615");
}

TEST_F(AssetFileManagerTest, StartUpFilesThatAreMissingOrBrokenFailNamingTheFile) {
    struct Case {
        const char* what;
        bool version;
        const char* manifest;  // null: no manifest file
        bool basePack;
        ErrorKind kind;
        const char* named;
    };
    // A row has one thing wrong. The first supplies a readable manifest so that only the version
    // file can be to blame, and the last lists "base" under inAppPacks without its file, which is
    // fatal, whereas a missing downloaded pack only puts its name on the download list.
    const Case cases[] = {
        {"no version file", false, "{}", false, ErrorKind::NotFound, "Version.json"},
        {"no manifest", true, nullptr, false, ErrorKind::NotFound, "AssetPackInfo.json"},
        {"manifest not JSON", true, "{\"packs\": [", false, ErrorKind::InvalidArgument, "AssetPackInfo.json"},
        {"manifest empty", true, "", false, ErrorKind::InvalidArgument, "AssetPackInfo.json"},
        {"wrong member type", true, R"({"packs": [{"name": 5}]})", false, ErrorKind::InvalidArgument,
         "packs[0].name"},
        {"in-app pack missing", true, R"({"inAppPacks": ["base"], "packs": [{"name": "base", "type": 0}]})",
         false, ErrorKind::NotFound, "base.pack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Files of the previous row would otherwise remain and hide what this row leaves out.
        fs::remove_all(app());
        fs::create_directories(app());
        if (c.version) WriteVersion();
        if (c.manifest) WriteFile(app("AssetPackInfo.json"), c.manifest);
        try {
            AFM::Init();
            // Records the failure without leaving the loop, so the remaining rows still run. An
            // exception of another type is not caught here and ends the test.
            ADD_FAILURE() << "Init succeeded";
        } catch (const engine::PlatformError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            // For a wrong member type the message has to give the place inside the JSON too:
            // "packs[0].name" is the name of the first pack.
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

TEST_F(AssetFileManagerTest, DamagedDownloadedPackCountsAsNotDownloaded) {
    WriteVersion();
    // The file exists but does not open as a pack. Init must not throw for it, as it does for an
    // in-app pack; the pack goes on the download list so that it can be fetched again.
    WriteFile(data("Pack/dl.pack"), "not a pack");
    WriteFile(app("AssetPackInfo.json"),
              R"({"packs": [{"name": "dl", "type": 0, "details": [{"name": "a.txt", "md5": "A"}]}]})");
    AFM::Init();
    EXPECT_EQ(AFM::NotExistPackList(), std::vector<std::string>{"dl"});
    auto e = AFM::GetAssetFile("a.txt");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, AFM::FileType::Single);
    EXPECT_EQ(e->location, AFM::Location::None);
}

TEST_F(AssetFileManagerTest, OverlayInstallClearsBothDownloadFoldersFirst) {
    WriteOverlayInstall();
    AFM::Init();
    EXPECT_FALSE(fs::exists(data("Pack")));
    EXPECT_FALSE(fs::exists(data("Patch")));
    for (const char* gone : {"Patch.next", "Patch.prev", "Patch.state"}) EXPECT_FALSE(fs::exists(data(gone))) << gone;
    // dl.pack was on the device when Init began. Its presence in this list shows that the folders
    // are cleared before packs are looked up, not after.
    EXPECT_EQ(AFM::NotExistPackList(), std::vector<std::string>{"dl"});
    EXPECT_EQ(engine_->prefs().GetString("app_git_ver"), "new-build");
    EXPECT_TRUE(log_.contains("AppGitVer new-build 与 InstallAppGitVer old-build不一致"));
    EXPECT_TRUE(log_.contains("覆盖安装,删除分包目录"));

    // The same build again keeps what was downloaded since.
    AFM::Destroy();
    // The preference now says "new-build", the same as Version.json, so this pack has to survive
    // the second Init.
    MakePack(data("Pack/dl.pack"), {{"a.txt", "A"}});
    // The first Init logged an AppGitVer line, which would make the check for its absence below
    // fail.
    log_.clear();
    AFM::Init();
    EXPECT_TRUE(fs::exists(data("Pack/dl.pack")));
    EXPECT_TRUE(AFM::NotExistPackList().empty());
    EXPECT_FALSE(log_.contains("AppGitVer"));
}

// The patch folder laid over a small catalogue: one in-app pack entry, one entry not on the
// device, and whatever each case puts in the patch folder.
class PatchFolderTest : public CatalogueTest {
protected:
    // Init is left to the tests, because a patch has to be in its folder before the build that
    // applies it.
    void SetUp() override {
        WriteVersion("g1", 3);
        engine_->prefs().SetString("app_git_ver", "g1");  // not an overlay install
        MakePack(app("base.pack"), {{"a.txt", "A"}});
        WriteFile(app("AssetPackInfo.json"), R"({"inAppPacks": ["base"], "packs": [
            {"name": "base", "type": 0, "details": [{"name": "a.txt", "md5": "MA"}]},
            {"name": "far", "type": 1, "details": [{"name": "f.txt", "md5": "MF"}]}]})");
    }
};

TEST_F(PatchFolderTest, AppliesChangedFilesAndRaisesTheAssetVersion) {
    WriteFile(data("Patch/a.txt"), "A2");
    WriteFile(data("Patch/new/n.txt"), "N");
    WriteFile(data("Patch/f.txt"), "F");
    // "f.txt" carries the manifest's digest but is not on the device: it is applied too.
    WriteFile(data("Patch/PatchAssetInfo.json"), R"({"assetVersion": 7, "details": [
        {"name": "a.txt", "md5": "MA2"}, {"name": "new/n.txt", "md5": "MN"}, {"name": "f.txt", "md5": "MF"}]})");
    AFM::Init();

    for (const char* name : {"a.txt", "new/n.txt", "f.txt"}) {
        SCOPED_TRACE(name);
        auto e = AFM::GetAssetFile(name);
        ASSERT_TRUE(e);
        // A patched asset is a loose file, so its path is the patch folder plus the asset name,
        // with subfolders kept, and its contents start at offset 0. This holds for a replaced pack
        // entry, a new name and an asset that was not on the device.
        EXPECT_EQ(e->path, AFM::PATCH_DIR() + name);
        EXPECT_EQ(e->packName, "Patch");
        EXPECT_EQ(e->type, AFM::FileType::Single);
        EXPECT_EQ(e->location, AFM::Location::Local);
        EXPECT_EQ(e->offset, 0u);
    }
    EXPECT_EQ(AFM::GetAssetFile("a.txt")->md5, "MA2");
    // The 7 comes from the patch manifest and replaces the installed 3 in the current record only.
    EXPECT_EQ(AFM::GetVersion()->assetVersion, 7);
    EXPECT_EQ(AFM::GetVersionInApp()->assetVersion, 3);
    EXPECT_TRUE(log_.contains("AssetFileManager.OnPatchAssetFileDownloaded name:a.txt path:" + AFM::PATCH_DIR() +
                              "a.txt packName:Patch type:Single md5:MA2 location:Local offset:0"));
}

// The digest "MA" equals that of the entry served from base.pack, so the detail needs no file:
// Patch/a.txt is never written, and still the folder is kept and the version goes to 5. An equal
// digest is enough only when the asset is on the device, as "f.txt" in the test before shows.
TEST_F(PatchFolderTest, DetailWithTheInstalledDigestIsSkippedAndItsFileNotRequired) {
    WriteFile(data("Patch/PatchAssetInfo.json"), R"({"assetVersion": 5, "details": [{"name": "a.txt", "md5": "MA"}]})");
    AFM::Init();
    EXPECT_EQ(AFM::GetAssetFile("a.txt")->packName, "base");
    EXPECT_EQ(AFM::GetVersion()->assetVersion, 5);
    EXPECT_TRUE(fs::exists(data("Patch")));
}

TEST_F(PatchFolderTest, AnyProblemDeletesTheWholeFolderAndAppliesNothing) {
    struct Case {
        const char* what;
        const char* manifest;  // null: no manifest
        const char* log;
    };
    // The first four rows break the manifest itself, the others a single file name. Where a good
    // "a.txt" stands before the bad name, the row shows that details are not applied one by one: a
    // later problem leaves the earlier one unapplied too.
    const Case cases[] = {
        {"no manifest", nullptr, "删除Patch目录 patchAssetInfo不存在"},
        {"empty manifest", "", "删除Patch目录 patchAssetInfo解析失败"},
        {"not JSON", "{\"details\": [", "删除Patch目录 patchAssetInfo解析失败"},
        {"wrong shape", R"({"details": "a.txt"})", "删除Patch目录 patchAssetInfo解析失败"},
        {"a later file missing", R"({"assetVersion": 9, "details": [
            {"name": "a.txt", "md5": "MA2"}, {"name": "gone.txt", "md5": "G"}]})",
         "删除Patch目录 文件不存在path "},
        {"a name leaving the folder", R"({"assetVersion": 9, "details": [
            {"name": "a.txt", "md5": "MA2"}, {"name": "../outside.txt", "md5": "O"}]})",
         "删除Patch目录 文件不存在path "},
        {"an absolute name", R"({"assetVersion": 9, "details": [{"name": "/etc/hostname", "md5": "O"}]})",
         "删除Patch目录 文件不存在path "},
        // The text before the NUL names a file that is there; the name itself names none.
        {"a name holding a NUL byte", R"({"assetVersion": 9, "details": [
            {"name": "a.txt", "md5": "MA2"}, {"name": "a.txt\u0000x", "md5": "N"}]})",
         "删除Patch目录 文件不存在path "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the entries of the previous row, so that what is checked below comes from this
        // row's Init.
        AFM::Destroy();
        log_.clear();
        // Written again for each row, because the Init of the row before deleted the folder.
        WriteFile(data("Patch/a.txt"), "A2");
        // "../outside.txt" seen from the patch folder leads to this file, so a plain test for
        // existence would accept the name. It must also survive the deletion of the folder.
        WriteFile(data("outside.txt"), "O");  // exists, but outside the patch folder
        if (c.manifest) WriteFile(data("Patch/PatchAssetInfo.json"), c.manifest);
        AFM::Init();
        EXPECT_FALSE(fs::exists(data("Patch")));
        EXPECT_TRUE(fs::exists(data("outside.txt")));
        EXPECT_TRUE(log_.contains(c.log));
        EXPECT_EQ(AFM::GetAssetFile("a.txt")->packName, "base");
        // The broken manifests with details announce version 9; the application's 3 has to stay in
        // force.
        EXPECT_EQ(AFM::GetVersion()->assetVersion, 3);
    }
}

TEST_F(PatchFolderTest, PatchNotificationReplacesOrCreatesTheEntry) {
    AFM::Init();
    // The file is not in the patch folder yet, so the notification is logged and ignored, and the
    // entry from base.pack goes on being served.
    AFM::OnPatchAssetFileDownloaded("a.txt", "MA2");
    EXPECT_TRUE(log_.contains("Patch文件不存在 a.txt"));
    EXPECT_EQ(AFM::GetAssetFile("a.txt")->packName, "base");

    WriteFile(data("Patch/a.txt"), "A2");
    WriteFile(data("Patch/b/new.txt"), "B");
    AFM::OnPatchAssetFileDownloaded("a.txt", "MA2");
    // A second notification for the same name takes the new digest even though the entry already
    // comes from the patch folder.
    AFM::OnPatchAssetFileDownloaded("a.txt", "MA3");
    AFM::OnPatchAssetFileDownloaded("b/new.txt", "MB");
    // The path leads back to an existing file, Patch/a.txt, so the refusal rests on the name
    // stepping out of the folder and not on a missing file.
    AFM::OnPatchAssetFileDownloaded("../Patch/a.txt", "MX");
    EXPECT_EQ(AFM::GetAssetFile("a.txt")->md5, "MA3");
    EXPECT_EQ(AFM::GetAssetFile("a.txt")->packName, "Patch");
    auto b = AFM::GetAssetFile("b/new.txt");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->name, "b/new.txt");
    EXPECT_EQ(b->location, AFM::Location::Local);
    EXPECT_FALSE(AFM::GetAssetFile("../Patch/a.txt"));
    EXPECT_TRUE(log_.contains("Patch文件不存在 ../Patch/a.txt"));
}

TEST_F(PatchFolderTest, DestroyDropsEntriesAndReleasesPacksButKeepsVersions) {
    AFM::Init();
    auto before = QorFilePacker::FromFile(AFM::INSTALL_DIR() + "base.pack");
    auto version = AFM::GetVersion();
    AFM::Destroy();
    EXPECT_FALSE(AFM::GetAssetFile("a.txt"));
    EXPECT_TRUE(AFM::AllAssetFiles().empty());
    EXPECT_NE(QorFilePacker::FromFile(AFM::INSTALL_DIR() + "base.pack"), before);  // no longer cached
    // Compares the record itself, not its values: Destroy neither clears nor replaces it.
    EXPECT_EQ(AFM::GetVersion(), version);
}

}  // namespace
}  // namespace qor::test

namespace qor::test {
namespace {

using AFM = AssetFileManager;

// A catalogue with one in-app pack, one pack to download ("dl", two assets) and a single pack
// not yet on the device ("far").
class DownloadCompletionTest : public CatalogueTest {
protected:
    // Init runs here, before any download exists, so the tests start from a finished catalogue and
    // show how notifications change it in place.
    void SetUp() override {
        WriteVersion("g1", 3);
        engine_->prefs().SetString("app_git_ver", "g1");
        MakePack(app("base.pack"), {{"a.txt", "A"}});
        WriteFile(app("AssetPackInfo.json"), R"({"inAppPacks": ["base"], "packs": [
            {"name": "base", "type": 0, "details": [{"name": "a.txt", "md5": "MA"}]},
            {"name": "dl", "type": 2, "details": [{"name": "Lvl/One.txt", "md5": "M1"}, {"name": "Lvl/Two.txt", "md5": "M2"}]},
            {"name": "far", "type": 1, "details": [{"name": "f.txt", "md5": "MF"}]}]})");
        AFM::Init();
    }
    // Reads an entry the way its type demands: a loose file whole, a pack member from its offset.
    // The name has to be in the catalogue, since the entry is dereferenced unchecked.
    std::string ReadEntry(const std::string& name) {
        auto e = AFM::GetAssetFile(name);
        const std::string all = ReadFile(e->path);
        if (e->type == AFM::FileType::Single) return all;
        // The byte four places before the contents gives their length, 4 for "two!" and 3 for
        // "dos". Only that one byte is read, so contents must stay below 256 bytes; the cast keeps
        // a value above 127 from turning negative.
        const std::uint32_t n = static_cast<std::uint8_t>(all[e->offset - 4]);  // small test files
        return all.substr(e->offset, n);
    }
};

TEST_F(DownloadCompletionTest, SingleMemberSwitchesOnlyEntriesNotServedOtherwise) {
    WriteFile(data("Pack/far/f.txt"), "F");
    // Only the name is passed. The entry has known its path since Init, so the call just has to
    // move its location from None to Local.
    AFM::OnSingleAssetFileDownloaded("f.txt");
    auto f = AFM::GetAssetFile("f.txt");
    EXPECT_EQ(f->location, AFM::Location::Local);
    EXPECT_EQ(f->path, AFM::PACK_DIR() + "far/f.txt");
    EXPECT_TRUE(log_.contains("AssetFileManager.OnSingleAssetFileDownloaded name:f.txt"));

    AFM::OnSingleAssetFileDownloaded("a.txt");  // served from its pack
    EXPECT_TRUE(log_.contains("Pack已经下载好，跳过 a.txt"));
    // From here "f.txt" is served from the patch. A late notice about the downloaded original must
    // not put the older contents back.
    WriteFile(data("Patch/f.txt"), "F2");
    AFM::OnPatchAssetFileDownloaded("f.txt", "MF2");
    AFM::OnSingleAssetFileDownloaded("f.txt");
    EXPECT_TRUE(log_.contains("文件有Patch，跳过 f.txt"));
    EXPECT_EQ(AFM::GetAssetFile("f.txt")->packName, "Patch");
    // An unknown name creates no entry, unlike a patch notification, which may add new assets.
    AFM::OnSingleAssetFileDownloaded("nothing.txt");
    EXPECT_FALSE(AFM::GetAssetFile("nothing.txt"));
}

TEST_F(DownloadCompletionTest, ArrivedPackServesItsEntriesAndLeavesTheList) {
    EXPECT_EQ(AFM::GetNotExistPackList(), std::vector<std::string>{"dl"});
    // Nothing has been written to the Pack folder yet, so the entries have to stay at location
    // None.
    AFM::OnAssetPackDownloaded("dl");  // not there yet
    EXPECT_TRUE(log_.contains("Pack文件不存在 dl"));
    EXPECT_EQ(AFM::GetAssetFile("Lvl/One.txt")->location, AFM::Location::None);

    MakePack(data("Pack/dl.pack"), {{"Lvl/One.txt", "one"}, {"Lvl/Two.txt", "two!"}});
    // The pack file is in place by now, so only the case of the name can keep the entries from
    // switching.
    AFM::OnAssetPackDownloaded("DL");  // pack names are exact
    EXPECT_EQ(AFM::GetAssetFile("Lvl/One.txt")->type, AFM::FileType::Single);
    AFM::OnAssetPackDownloaded("dl");
    for (const char* name : {"Lvl/One.txt", "Lvl/Two.txt"}) {
        auto e = AFM::GetAssetFile(name);
        EXPECT_EQ(e->type, AFM::FileType::Pack) << name;
        EXPECT_EQ(e->location, AFM::Location::Local) << name;
        EXPECT_EQ(e->path, AFM::PACK_DIR() + "dl.pack") << name;
    }
    EXPECT_EQ(ReadEntry("Lvl/Two.txt"), "two!");
    EXPECT_TRUE(AFM::GetNotExistPackList().empty());
    EXPECT_TRUE(log_.contains("AssetFileManager.OnAssetPackDownloaded dl"));

    // Downloaded again with other contents: the new file's table is used, not the cached one.
    MakePack(data("Pack/dl.pack"), {{"Extra.txt", "xxxxxxxxxx"}, {"Lvl/One.txt", "uno"}, {"Lvl/Two.txt", "dos"}});
    // The file has been replaced under the same path. "dos" is read back only if the entry's
    // offset was taken from the new file, so the reader cached for the first download must not be
    // used again.
    AFM::OnAssetPackDownloaded("dl");
    EXPECT_EQ(ReadEntry("Lvl/Two.txt"), "dos");
}

TEST_F(DownloadCompletionTest, APackThatDoesNotOpenOrLeavesItsFolderSwitchesNothing) {
    WriteFile(data("Pack/dl.pack"), "not a pack");
    AFM::OnAssetPackDownloaded("dl");
    EXPECT_EQ(AFM::GetAssetFile("Lvl/One.txt")->type, AFM::FileType::Single);
    // The pack stays on the list and can be downloaded again.
    EXPECT_EQ(AFM::GetNotExistPackList(), std::vector<std::string>{"dl"});
    EXPECT_FALSE(log_.texts(engine::LogLevel::Error).empty());

    // This pack is valid, and "../outside" from the Pack folder leads to it. The name is refused
    // because it leaves the folder.
    MakePack(data("outside.pack"), {{"Lvl/One.txt", "one"}});
    AFM::OnAssetPackDownloaded("../outside");
    EXPECT_TRUE(log_.contains("Pack文件不存在 ../outside"));
}

TEST_F(DownloadCompletionTest, AssetVersionIsRaisedInMemoryAndTheListIsACopy) {
    AFM::UpdateAssetVersion(9);
    EXPECT_EQ(AFM::GetVersion()->assetVersion, 9);
    EXPECT_EQ(AFM::GetVersionInApp()->assetVersion, 3);
    auto list = AFM::GetNotExistPackList();
    // Emptying the returned list must not touch the catalogue's own, which still holds "dl".
    list.clear();
    EXPECT_EQ(AFM::GetNotExistPackList().size(), 1u);
}

// A start that ends after the change is detected, before both folders are gone: the log line
// before each delete stops Init, as a killed process would. The record stays the old build,
// so the next start clears the folders and only then records the new build.
TEST_F(AssetFileManagerTest, OverlayInstallCutShortIsRedoneAtTheNextStart) {
    struct Killed {};  // not a std::exception: the log lets it through to Init's caller
    // These are the messages logged before the two deletes, the update folder first and the Pack
    // folder second. At either point Pack/dl.pack still exists, which is why it is the file
    // checked after the stop.
    for (const char* killedAt : {"覆盖安装,删除更新目录", "覆盖安装,删除分包目录"}) {
        SCOPED_TRACE(killedAt);
        // A previous pass ended with a completed install, so both folders and the old record are
        // set up afresh.
        fs::remove_all(data("Pack"));
        fs::remove_all(data("Patch"));
        WriteOverlayInstall();
        {
            // The hook lives only inside this block. If it were still active, it would stop the
            // second Init below as well.
            engine::ScopedLogHook kill([&](LogLevel, std::string_view message) {
                if (message == killedAt) throw Killed{};
            });
            EXPECT_THROW(AFM::Init(), Killed);
        }
        // Read through a new Prefs object, this is what the disk holds; the next check covers the
        // running engine's copy. A new build recorded in either would make a later Init skip the
        // clearing.
        EXPECT_EQ(engine::Prefs(data()).GetString("app_git_ver"), "old-build");
        EXPECT_EQ(engine_->prefs().GetString("app_git_ver"), "old-build");
        EXPECT_TRUE(fs::exists(data("Pack/dl.pack")));

        // The next start: both folders go, and the record is written once they are gone.
        std::string recordedWhilePresent;
        // Takes the record from disk at the moment before the last delete. Checking only after
        // Init could not tell whether the new build was recorded before or after the folders went.
        engine::ScopedLogHook watch([&](LogLevel, std::string_view message) {
            if (message == "覆盖安装,删除分包目录")
                recordedWhilePresent = engine::Prefs(data()).GetString("app_git_ver");
        });
        // The interrupted Init has already logged the mismatch, so without this the next check
        // would pass even if the second start noticed nothing.
        log_.clear();
        AFM::Init();
        EXPECT_TRUE(log_.contains("AppGitVer new-build 与 InstallAppGitVer old-build不一致"));
        EXPECT_EQ(recordedWhilePresent, "old-build");
        EXPECT_FALSE(fs::exists(data("Pack")));
        EXPECT_FALSE(fs::exists(data("Patch")));
        EXPECT_EQ(engine::Prefs(data()).GetString("app_git_ver"), "new-build");
        AFM::Destroy();
    }
}

// Preferences that cannot be written (a full or read-only data folder; here the temporary file's
// place is taken by a folder, which stops root too): the folders are cleared, the catalogue is
// built, and the missing record is only a warning.
TEST_F(AssetFileManagerTest, OverlayInstallGoesOnWhenTheRecordCannotBeWritten) {
    WriteOverlayInstall();
    // This has to come after WriteOverlayInstall, whose "old-build" must still reach the disk;
    // from here on a write of the preferences fails.
    fs::create_directory(data("prefs.tsv.tmp"));

    AFM::Init();
    EXPECT_FALSE(fs::exists(data("Patch")));
    EXPECT_FALSE(fs::exists(data("Pack")));
    EXPECT_EQ(AFM::NotExistPackList(), std::vector<std::string>{"dl"});
    // The old build is still on disk, so the next start sees the mismatch again and repeats the
    // clearing, as the warning says.
    EXPECT_EQ(engine::Prefs(data()).GetString("app_git_ver"), "old-build");
    const auto warnings = log_.texts(LogLevel::Warning);
    // Stops the test when the count is wrong, because the next check indexes the first warning.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("app_git_ver not recorded, the next start clears the download folders again: "
                               "cannot write preferences"),
              std::string::npos)
        << warnings[0];
}

}  // namespace
}  // namespace qor::test

namespace qor::test {
namespace {

using AFM = AssetFileManager;

TEST_F(PatchFolderTest, ASetAsidePatchLeavesNothingServedFromItInThisRunOrTheNext) {
    AFM::Init();
    // Taken from a build without a patch, this is the value the restored entry must show again.
    const std::uint64_t shippedOffset = AFM::GetAssetFile("a.txt")->offset;
    WriteFile(data("Patch/a.txt"), "A2");
    WriteFile(data("Patch/new/n.txt"), "N");
    WriteFile(data("Patch/PatchAssetInfo.json"), R"({"assetVersion": 7, "details": [
        {"name": "a.txt", "md5": "MA2"}, {"name": "new/n.txt", "md5": "MN"}]})");
    AFM::Init();
    // Makes sure the patch was really applied by the second Init; otherwise the checks after the
    // drop would hold without anything having been undone.
    ASSERT_EQ(AFM::GetAssetFile("a.txt")->packName, "Patch");
    // A script-side notification after the build is set aside too.
    WriteFile(data("Patch/late.txt"), "L");
    // This asset is in no patch manifest, so dropping the folder has to withdraw entries added by
    // notification as well as those the manifest listed.
    AFM::OnPatchAssetFileDownloaded("late.txt", "ML");

    AFM::DropPatchFolder("删除Patch目录 why");

    EXPECT_TRUE(log_.contains("删除Patch目录 why"));
    EXPECT_FALSE(fs::exists(data("Patch")));
    const auto a = AFM::GetAssetFile("a.txt");
    ASSERT_TRUE(a);
    // The shipped entry comes back complete, with pack, digest, type, path and offset. A leftover
    // offset of 0 with the pack's path would read from the start of the pack file.
    EXPECT_EQ(a->packName, "base");
    EXPECT_EQ(a->md5, "MA");
    EXPECT_EQ(a->type, AFM::FileType::Pack);
    EXPECT_EQ(a->path, AFM::INSTALL_DIR() + "base.pack");
    EXPECT_EQ(a->offset, shippedOffset);
    // Names that exist only through the patch have no shipped entry to return to, so they
    // disappear.
    EXPECT_FALSE(AFM::GetAssetFile("new/n.txt"));
    EXPECT_FALSE(AFM::GetAssetFile("late.txt"));
    // The version falls back from 7 to the application's 3, in step with the files now being
    // served.
    EXPECT_EQ(AFM::GetVersion()->assetVersion, 3);

    // Before any build (or after Destroy) only the folder goes; no entries appear.
    AFM::Destroy();
    // With the catalogue destroyed there is nothing to restore. The call must not rebuild it as a
    // side effect, so "a.txt" stays unknown although base.pack is still installed.
    WriteFile(data("Patch/PatchAssetInfo.json"), R"({"details": []})");
    AFM::DropPatchFolder("删除Patch目录 why");
    EXPECT_FALSE(fs::exists(data("Patch")));
    EXPECT_FALSE(AFM::GetAssetFile("a.txt"));
}

}  // namespace
}  // namespace qor::test
