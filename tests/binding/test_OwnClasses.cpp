// The program's own classes from Lua, one snippet per class: round trips through the real
// classes and pcall-checked failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "BindingFixture.h"
#include "assets/AssetFileManager.h"
#include "pack/QorFilePacker.h"
#include "platform/luart/LuaValue.h"
#include "sdk/SDKShell.h"

namespace qor::binding::test {
namespace {

using AFM = AssetFileManager;

// Fixture for the snippets below. EXPECT_LUA runs a script against the bound classes, and the C++
// lines around it prepare files first or check afterwards that the script's writes reached the
// native objects. Those classes keep static state that outlives one test, so the fixture clears it
// on the way out.
class OwnClassesTest : public BindingTest {
protected:
    // This body runs before the BindingTest destructor, so the statics are cleared while the rest
    // of the fixture still stands. It also runs after a failed check. _assetVersion is put back to
    // 0 by hand because the catalogue test starts by asserting 0 and leaves 42 behind.
    ~OwnClassesTest() override {
        AFM::Destroy();
        AFM::_assetVersion = 0;
        QorFilePacker::ReleaseAll();
    }
};

// The steps share one folder, DATA/io, and later checks count what earlier ones left, so their
// order matters. GetDirDirs must give 4: a, bin, copy and moved. The emptied copy folder still
// counts, and empty is created only after the count. A new step that makes a folder before it
// changes that number.
TEST_F(OwnClassesTest, IOExRoundTripsAndErrors) {
    // Written from C++ into the app folder, which the StreamingAssets calls read by relative path.
    // The missing file next to it must give nil there, whereas isFile on a missing path raises an
    // error.
    qor::test::WriteFile(app("Boot/hello.txt"), "from the package");
    // The binary string has a zero byte at both ends and a 255, so a binding that stopped at the
    // first zero or treated the data as text would fail the comparison. WriteAllBytes also takes a
    // table of byte values: {1, 2, 255} reads back as a three-byte string.
    EXPECT_LUA(R"(
        local d = DATA .. "/io"
        local text = d .. "/a/b.txt"
        IOEx.WriteAllText(text, "h\195\169llo")   -- creates the folders
        IOEx.AppendAllText(text, "!")
        assert(IOEx.ReadAllText(text) == "h\195\169llo!")
        assert(IOEx.isFile(text) and not IOEx.isFile(d) and IOEx.ExistFile(text) and IOEx.ExistDir(d .. "/a"))

        local bin = "\0\1\255" .. string.rep("x", 5000) .. "\0"
        IOEx.WriteAllBytes(d .. "/bin/c.bytes", bin)
        IOEx.WriteAllBytes(d .. "/bin/t.bytes", {1, 2, 255})
        assert(IOEx.ReadAllBytes(d .. "/bin/c.bytes") == bin)
        assert(IOEx.ReadAllBytes(d .. "/bin/t.bytes") == "\1\2\255")
        assert(SystemExt.MD5Helper.ComputeFileHash(d .. "/bin/c.bytes") == SystemExt.MD5Helper.ComputeHash(bin))

        IOEx.FileCopy(text, d .. "/copy/b.txt", false)
        local ok, e = pcall(IOEx.FileCopy, text, d .. "/copy/b.txt", false)
        assert(not ok and e:find("copy/b.txt", 1, true), e)
        IOEx.FileCopy(text, d .. "/copy/b.txt", true)
        IOEx.FileMove(d .. "/copy/b.txt", d .. "/moved/b.txt")
        assert(not IOEx.ExistFile(d .. "/copy/b.txt") and IOEx.isDirEmpty(d .. "/copy"))

        local files = IOEx.GetDirFiles(d, "*.bytes")
        assert(#files == 2 and files[1] == d .. "/bin/c.bytes" and files[2] == d .. "/bin/t.bytes")
        assert(#IOEx.GetDirDirs(d) == 4)
        assert(IOEx.GetFileName(text) == "b.txt" and IOEx.GetFileNameWithoutExtension(text) == "b")
        assert(IOEx.GetExtension(text) == ".txt" and IOEx.GetDirName(text) == d .. "/a")

        IOEx.CreateDir(d .. "/empty")
        IOEx.CreateFile(d .. "/empty/f")
        IOEx.FileDelete(d .. "/empty/f")
        IOEx.FileDelete(d .. "/empty/f")          -- a missing file is no error
        IOEx.DirDelete(d .. "/empty", false)
        assert(not IOEx.ExistDir(d .. "/empty"))

        ok, e = pcall(IOEx.isFile, d .. "/missing")
        assert(not ok and e:find("missing", 1, true), e)
        ok, e = pcall(IOEx.AppendAllText, d .. "/nope/x.txt", "a")
        assert(not ok, "AppendAllText creates no folder")
        ok, e = pcall(IOEx.DirDelete, d, false)
        assert(not ok, "a folder that is not empty")

        assert(IOEx.ReadAllTextFromStreamingAssets("Boot/hello.txt") == "from the package")
        assert(IOEx.ReadAllBytesFromStreamingAssets("Boot/hello.txt") == "from the package")
        assert(IOEx.ReadAllTextFromStreamingAssets("Boot/missing.txt") == nil)
        IOEx.DirDelete(d, true)
        assert(not IOEx.ExistDir(d) and IOEx() ~= nil)
    )");
}

// The work goes back and forth: Lua writes two source files, C++ packs the folder, then Lua reads
// the pack. Pack must come after the first snippet, since that snippet creates the src folder.
TEST_F(OwnClassesTest, QorFilePackerReadsWhatLuaWroteAndTheWriterPacked) {
    EXPECT_LUA(R"(
        IOEx.WriteAllBytes(DATA .. "/src/Entry/Main.bytes", "main\0code")
        IOEx.WriteAllBytes(DATA .. "/src/empty.bytes", "")
    )");
    const std::string ext = "base digest";
    // The span views the characters of ext without copying them, 11 bytes with no terminator, so
    // ext has to live until Pack returns. GetExtData must later give back the same text.
    QorFilePacker::Pack(data("src"), data("code.pack"),
                        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(ext.data()), ext.size()));
    // An empty file and an absent one must stay distinct: GetFile gives "" for the first and nil
    // for the second, while getFileOffset gives -1 for the absent name. Names match without regard
    // to case. The last pcall passes the pack but no file name, so the argument check raises.
    EXPECT_LUA(R"(
        local pack = QorFilePacker.FromFile(DATA .. "/code.pack")
        assert(pack and QorFilePacker.FromFile(DATA .. "/code.pack") == pack)  -- cached by path
        assert(pack:GetFile("Entry/Main.bytes") == "main\0code" and pack:GetFile("entry/main.bytes") == "main\0code")
        assert(pack:GetFile("empty.bytes") == "" and pack:GetFile("absent") == nil)
        assert(pack:GetExtData() == "base digest")
        assert(pack:getFileOffset("empty.bytes") == 20 and math.type(pack:getFileOffset("empty.bytes")) == "integer")
        assert(pack:getFileOffset("absent") == -1)
        assert(pack:GetFile("entry/main.bytes") == "main\0code")  -- reopens after getFileOffset
        assert(QorFilePacker.FromFile(DATA .. "/none.pack") == nil)
        local ok, e = pcall(pack.GetFile, pack)
        assert(not ok and e:find("value expected", 1, true), e)
    )");
}

TEST_F(OwnClassesTest, AssetFileManagerServesTheCatalogueAndItsRecords) {
    // The packaged version has assetVersion 3. UpdateAssetVersion(7) later changes what GetVersion
    // reports, while GetVersionInApp must still say 3.
    qor::test::WriteFile(app("Version.json"),
                         R"({"bigVersion":1,"assetVersion":3,"assetGit":"a","appVersion":2,"appGit":"g",)"
                         R"("branch":"main","buildType":"debug"})");
    // Type 1 makes the file a Single one. The pack is not listed in inAppPacks and nothing is
    // downloaded yet, so the record starts with Location.None.
    qor::test::WriteFile(app("AssetPackInfo.json"),
                         R"({"inAppPacks":[],"packs":[{"name":"ui","type":1,"details":[{"name":"UI/a.json","md5":"M"}]}]})");
    AFM::Init();  // a first run: it clears the download folders
    // This has to follow Init: written earlier, the patched file would be removed with the
    // download folders.
    qor::test::WriteFile(data("Patch/UI/a.json"), "patched");
    // The local f is the catalogue's own record and not a snapshot, so the later download calls
    // show through it. Once patched it has packName "Patch", and neither a single-file nor a pack
    // notification may take it back. Unlike names in a pack, catalogue names are case-sensitive:
    // "ui/a.json" finds nothing.
    EXPECT_LUA(R"(
        local M = AssetFileManager
        assert(M.PATCH_DIR == DATA .. "/Patch/" and M.PACK_DIR == DATA .. "/Pack/" and M.LOCAL_DIR == DATA .. "/")
        assert(M.PACK_FILE_SUFFIX == ".pack" and M.INSTALL_DIR:sub(-1) == "/")
        local ok, e = pcall(function() M.PATCH_DIR = "x" end)
        assert(not ok and e:find("read-only", 1, true), e)
        assert(M._assetVersion == 0)
        M._assetVersion = 42
        ok, e = pcall(function() M._assetVersion = "many" end)
        assert(not ok, "an integer is needed")

        local f = M.GetAssetFile("UI/a.json")
        assert(f.packName == "ui" and f.type == M.FileType.Single and f.location == M.Location.None)
        assert(M.GetAssetFile("ui/a.json") == nil)
        M.OnPatchAssetFileDownloaded("UI/a.json", "P")
        assert(f.path == M.PATCH_DIR .. "UI/a.json" and f.location == M.Location.Local and f.md5 == "P")  -- the same record
        f.md5 = "changed from Lua"

        local v = M.GetVersion()
        assert(v.bigVersion == 1 and v.appVersion == 2 and v.assetVersion == 3 and v.branch == "main")
        assert(M.GetVersionInApp().appGit == "g" and v.nope == nil and Version == nil)
        v.branch = "hotfix"
        ok, e = pcall(function() v.nope = 1 end)
        assert(not ok and e:find("nope", 1, true), e)

        assert(WebRequestHelper.HttpBasicAuth("Aladdin", "open sesame") == "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==")
        M.UpdateAssetVersion(7)
        assert(M.GetVersion().assetVersion == 7 and M.GetVersionInApp().assetVersion == 3)
        local list = M.GetNotExistPackList()
        assert(type(list) == "table" and #list == 0)
        M.OnSingleAssetFileDownloaded("UI/a.json")  -- patched: stays on the patch folder
        assert(f.packName == "Patch")
        M.OnAssetPackDownloaded("ui")  -- no pack file: nothing changes
        assert(f.packName == "Patch")
    )");
    // The value comes from the script's assignment of 42. The rejected assignment of "many" must
    // leave it alone.
    EXPECT_EQ(AFM::_assetVersion, 42);
    EXPECT_EQ(AFM::GetAssetFile("UI/a.json")->md5, "changed from Lua");
    EXPECT_EQ(AFM::GetVersion()->branch, "hotfix");
    // GetVersion and GetVersionInApp must be separate objects: setting the branch to "hotfix"
    // through the first leaves the packaged one at "main".
    EXPECT_EQ(AFM::GetVersionInApp()->branch, "main");
}

// One-line reads through the catalogue, from a pack and from single files; every failure is an
// error naming the asset and saying what to do.
TEST_F(OwnClassesTest, AssetFileManagerReadsAnAssetsTextAndBytesInOneLine) {
    EXPECT_LUA(R"(
        local ok, e = pcall(AssetFileManager.ReadText, "Data/levels.json")
        assert(not ok and e:find("'Data/levels.json'", 1, true) and e:find("not built yet", 1, true), e)
    )");
    qor::test::TempDir src;
    qor::test::WriteFile(src / "Data/levels.json", R"({"levels": 3})");
    QorFilePacker::Pack(src.path(), app("data.pack"));
    qor::test::WriteFile(app("Version.json"), R"({"appGit":"g"})");
    qor::test::WriteFile(app("AssetPackInfo.json"), R"({"inAppPacks": ["data", "files"], "packs": [
        {"name": "data", "type": 0, "details": [{"name": "Data/levels.json", "md5": ""}, {"name": "Data/gone.txt", "md5": ""}]},
        {"name": "files", "type": 1, "details": [{"name": "Text/bom.txt", "md5": ""}, {"name": "Art/logo.bin", "md5": ""},
                                                {"name": "Text/missing.txt", "md5": ""}]}]})");
    qor::test::WriteFile(app("files/Text/bom.txt"), "\xEF\xBB\xBFh\xC3\xA9llo\n");
    qor::test::WriteFile(app("files/Art/logo.bin"), std::string("\x89PNG\0\xFF", 6));
    AFM::Init();
    EXPECT_LUA(R"lua(
        local M = AssetFileManager
        assert(M.ReadText("Data/levels.json") == '{"levels": 3}')
        assert(M.ReadBytes("Data/levels.json") == '{"levels": 3}')
        assert(M.ReadText("Text/bom.txt") == "h\195\169llo\n")          -- the byte-order mark dropped
        assert(M.ReadBytes("Text/bom.txt") == "\239\187\191h\195\169llo\n")
        assert(M.ReadBytes("Art/logo.bin") == "\137PNG\0\255")
        for _, c in ipairs({
            {M.ReadText, "Data/Levels.json", "is not in the asset catalogue"},
            {M.ReadBytes, "nowhere", "`qorhost assets` lists them"},
            {M.ReadText, "Art/logo.bin", "is not UTF-8 text: read it with AssetFileManager.ReadBytes"},
            {M.ReadBytes, "Data/gone.txt", "could not be read from"},
            {M.ReadText, "Text/missing.txt", "(pack files)"},
        }) do
            local ok, e = pcall(c[1], c[2])
            assert(not ok and e:find("asset '" .. c[2] .. "'", 1, true) and e:find(c[3], 1, true), e)
        end
        local ok, e = pcall(M.ReadText)
        assert(not ok and e:find("bad argument #1", 1, true), e)
    )lua");
}

// Every asset type reads through the catalogue's one reader: an asset the catalogue lists but
// whose bytes cannot be read (its pack lacks it, its own file is gone) is the same error for a
// UI package, a prefab and a plain read, naming the asset, its file and why, never "no such
// asset".
TEST_F(OwnClassesTest, AnAssetThatCannotBeReadIsTheSameErrorForEveryAssetType) {
    qor::test::TempDir src;
    qor::test::WriteFile(src / "Data/kept.txt", "kept");
    QorFilePacker::Pack(src.path(), app("data.pack"));
    qor::test::WriteFile(app("Version.json"), R"({"appGit":"g"})");
    qor::test::WriteFile(app("AssetPackInfo.json"), R"({"inAppPacks": ["data", "files"], "packs": [
        {"name": "data", "type": 0, "details": [{"name": "UI/Lost.uipkg", "md5": ""}, {"name": "Role/Lost.json", "md5": ""},
                                               {"name": "Data/Lost.txt", "md5": ""}, {"name": "Data/kept.txt", "md5": ""}]},
        {"name": "files", "type": 1, "details": [{"name": "UI/Gone.uipkg", "md5": ""}, {"name": "Role/Gone.json", "md5": ""},
                                                {"name": "Data/Gone.txt", "md5": ""}]}]})");
    AFM::Init();
    struct Case {
        const char* call;  // the Lua call, ASSET its argument
        const char* asset;
        std::string file;  // the file the error names
        const char* why;   // "" : the system's own words
    };
    const std::string pack = app("data.pack");
    const Case cases[] = {
        {"uikit.Package.Load(ASSET)", "UI/Lost.uipkg", pack, "the pack file does not hold it"},
        {"engine.Prefab.Instantiate(ASSET)", "Role/Lost.json", pack, "the pack file does not hold it"},
        {"AssetFileManager.ReadBytes(ASSET)", "Data/Lost.txt", pack, "the pack file does not hold it"},
        {"uikit.Package.Load(ASSET)", "UI/Gone.uipkg", app("files/UI/Gone.uipkg"), ""},
        {"engine.Prefab.Instantiate(ASSET)", "Role/Gone.json", app("files/Role/Gone.json"), ""},
        {"AssetFileManager.ReadText(ASSET)", "Data/Gone.txt", app("files/Data/Gone.txt"), ""},
    };
    for (const Case& c : cases) {
        SetGlobal("ASSET", c.asset);
        const std::string e = ErrorOf(c.call);
        EXPECT_NE(e.find("asset '" + std::string(c.asset) + "' could not be read from " + c.file), std::string::npos)
            << c.call << " " << c.asset << ": " << e;
        EXPECT_NE(e.find(c.why), std::string::npos) << c.asset << ": " << e;
        EXPECT_NE(e.find("`qorhost assets --verify` checks the files"), std::string::npos) << c.asset << ": " << e;
        EXPECT_EQ(e.find("no package file"), std::string::npos) << c.asset << ": " << e;
    }
    EXPECT_LUA("assert(AssetFileManager.ReadText('Data/kept.txt') == 'kept')");  // the pack itself reads
}

// The refused assignments cover different checks: a file type past Single (1), a negative
// location, an offset with a fraction, a table where a string is needed, and a member that does
// not exist. Each must raise, not store something converted.
TEST_F(OwnClassesTest, AssetFilesAreMadeReadAndWrittenFromLua) {
    EXPECT_LUA(R"(
        local M = AssetFileManager
        local f = M.AssetFile()
        assert(f.name == "" and f.path == "" and f.md5 == "" and f.offset == 0)
        assert(f.type == M.FileType.Pack and f.location == M.Location.None)
        f.name, f.path, f.packName, f.md5 = "n", "p", "k", "m"
        f.type, f.location, f.offset = M.FileType.Single, M.Location.App, -1
        assert(f.name == "n" and f.path == "p" and f.packName == "k" and f.md5 == "m")
        assert(f.type == 1 and f.location == 1 and f.offset == -1)
        for _, bad in ipairs({ function() f.type = 2 end, function() f.location = -1 end,
                               function() f.offset = 1.5 end, function() f.name = {} end,
                               function() f.size = 1 end }) do
            assert(not pcall(bad))
        end
        F = f
    )");
    // The script's local f ends with its chunk. The global F keeps the object reachable, so the
    // collector cannot free it while C++ holds a reference into it.
    lua_getglobal(L, "F");
    const AFM::AssetFile& f = luart::Check<AFM::AssetFile>(L, -1);
    // Lua integers are signed and offset is an unsigned 64-bit field, so -1 wraps to 2^64 - 1 here
    // and reads back in Lua as -1.
    EXPECT_EQ(f.offset, std::numeric_limits<std::uint64_t>::max());
    // ToString prints the enumerations by name, so the 1 stored in type shows as Single and the 1
    // in location as App, while the offset appears in its unsigned form.
    EXPECT_EQ(f.ToString(), "name:n path:p packName:k type:Single md5:m location:App offset:18446744073709551615");
    lua_pop(L, 1);
}

// Reading a collection member gives a new table, so changing an entry has no effect until the
// whole table is assigned back. The list keeps duplicates and order. The array accepts a hole,
// which stays nil at its index, but a table of four entries is refused. Map keys must be integers
// and list values must be scene objects.
TEST_F(OwnClassesTest, ComplexToLuaTypeTestCopiesCollectionsBothWays) {
    EXPECT_LUA(R"(
        local c = ComplexToLuaTypeTest()
        assert(next(c.map) == nil and #c.list == 0 and next(c.array) == nil)
        local a, b = engine.SceneObject("a"), engine.SceneObject("b")
        c.map = {[1] = a, [7] = b}
        c.list = {a, b, a}
        c.array = {a, nil, b}
        assert(c.map[1] == a and c.map[7] == b)
        assert(#c.list == 3 and c.list[2] == b and c.list[3] == a)
        local arr = c.array
        assert(arr[1] == a and arr[2] == nil and arr[3] == b)
        arr[2] = a                       -- a copy: the object is unchanged until assigned
        assert(c.array[2] == nil)
        c.array = arr
        assert(c.array[2] == a)
        for _, bad in ipairs({ function() c.array = {a, b, a, b} end, function() c.map = {x = a} end,
                               function() c.list = {1} end, function() c.map = 5 end }) do
            assert(not pcall(bad))
        end
    )");
}

TEST_F(OwnClassesTest, AssetDataBaseWrapFindsNothing) {
    EXPECT_LUA(R"(
        assert(AssetDataBaseWrap.LoadAssetAtPath("Assets/a.prefab", engine.SceneObject) == nil)
        assert(AssetDataBaseWrap.LoadAssetAtPath("Assets/a.prefab", "engine.SceneObject") == nil)
        assert(not pcall(AssetDataBaseWrap.LoadAssetAtPath, "Assets/a.prefab", 3))
    )");
}

TEST_F(OwnClassesTest, SDKShellIsReachedThroughGetInstanceOnly) {
    EXPECT_LUA(R"(
        local shell = SDKShell.getInstance()
        assert(shell == SDKShell.getInstance())
        -- No activity here: every operation logs its failure and gives its neutral result.
        assert(shell:isLogin() == false and shell:getAppName() == "" and shell:getSdkVersion() == "")
        shell:login("id-1")
        shell:OpenWebPage("https://example.invalid", "id-2")
        shell:SetSDKObjectOk(true)
        assert(not pcall(shell.login, shell) and not pcall(shell.SetSDKObjectOk, shell, "yes"))
        assert(not pcall(SDKShell))
    )");
    EXPECT_FALSE(Errors().empty());
    SDKShell::ReleaseInstance();
}

}  // namespace
}  // namespace qor::binding::test
