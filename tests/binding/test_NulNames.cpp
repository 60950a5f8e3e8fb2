// A script's text may hold a NUL byte; a path or name that holds one must never act on the
// shorter name before it ("kept\0x" is not "kept"). Every script-visible operation that takes a
// path, a name or a URL is called with one, from Lua through the real registry: each refuses it
// in its own way (a Lua error with the whole text, nil or -1 with an error log line), and
// nothing that the shorter names point at is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "BindingFixture.h"
#include "assets/AssetFileManager.h"
#include "pack/QorFilePacker.h"

namespace qor::binding::test {
namespace {

namespace fs = std::filesystem;
using AFM = AssetFileManager;

class NulNamesTest : public BindingTest {
protected:
    ~NulNamesTest() override {
        AFM::Destroy();
        QorFilePacker::ReleaseAll();
    }

    // Every entry below `dir` with its contents ("" for a folder), to see that nothing changed.
    static std::set<std::string> Snapshot(const std::string& dir) {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            out.insert(e.path().string() + "=" + (e.is_directory() ? "" : qor::test::ReadFile(e.path().string())));
        return out;
    }
};

// Each row: the operation's name, the function, its arguments (one holds "\0x" after a name that
// exists), and what it must give: an error naming what holds the NUL ("path", "name", ...) with
// the text it was given, or a value with an error log line.
constexpr std::string_view kCases = R"lua(
    local K = DATA .. "/keep"
    local kept, dir, other = K .. "/kept", K .. "/keptdir", K .. "/other"
    local pack = QorFilePacker.FromFile(K .. "/kept.pack")
    assert(pack and pack:GetFile("a.txt") == "alpha")
    local function bad(s) return s .. "\0x" end
    local function refusal(op, what, text)
        return op .. ": " .. what .. " holds a NUL byte: " .. text:gsub("\0", "\\0")
    end
    local function shown(v) return (tostring(v):gsub("\0", "\\0")) end  -- the fixture's error text ends at a NUL
    local MD5 = SystemExt.MD5Helper

    -- {op, fn, args, what (the error: what holds the NUL; nil: no error), value (when no error)}
    local cases = {
        {"isFile", IOEx.isFile, {bad(kept)}, "path"},
        {"ExistFile", IOEx.ExistFile, {bad(kept)}, "path"},
        {"CreateFile", IOEx.CreateFile, {bad(kept)}, "path"},
        {"GetFileName", IOEx.GetFileName, {bad(kept)}, "path"},
        {"GetFileNameWithoutExtension", IOEx.GetFileNameWithoutExtension, {bad(kept .. ".txt")}, "path"},
        {"GetExtension", IOEx.GetExtension, {bad(kept)}, "path"},
        {"GetDirName", IOEx.GetDirName, {bad(kept)}, "path"},
        {"ReadAllText", IOEx.ReadAllText, {bad(kept)}, "path"},
        {"WriteAllText", IOEx.WriteAllText, {bad(kept), "overwritten"}, "path"},
        {"AppendAllText", IOEx.AppendAllText, {bad(kept), "appended"}, "path"},
        {"ReadAllBytes", IOEx.ReadAllBytes, {bad(kept)}, "path"},
        {"WriteAllBytes", IOEx.WriteAllBytes, {bad(kept), "overwritten"}, "path"},
        {"ReadAllTextFromStreamingAssets", IOEx.ReadAllTextFromStreamingAssets, {bad("Boot/kept.txt")}, "path"},
        {"ReadAllBytesFromStreamingAssets", IOEx.ReadAllBytesFromStreamingAssets, {bad("Boot/kept.txt")}, "path"},
        {"ExistDir", IOEx.ExistDir, {bad(dir)}, "path"},
        {"CreateDir", IOEx.CreateDir, {bad(K .. "/new")}, "path"},
        {"DirDelete", IOEx.DirDelete, {bad(dir), true}, "path"},
        {"FileDelete", IOEx.FileDelete, {bad(kept)}, "path"},
        {"FileMove", IOEx.FileMove, {bad(kept), K .. "/moved"}, "path"},
        {"FileMove", IOEx.FileMove, {other, bad(kept)}, "path"},
        {"FileCopy", IOEx.FileCopy, {other, bad(kept), true}, "path"},
        {"FileCopy", IOEx.FileCopy, {bad(kept), K .. "/copied", false}, "path"},
        {"GetDirFiles", IOEx.GetDirFiles, {bad(dir), "*"}, "path"},
        {"GetDirFiles", IOEx.GetDirFiles, {dir, bad("*.txt")}, "pattern"},
        {"GetDirDirs", IOEx.GetDirDirs, {bad(dir)}, "path"},
        {"isDirEmpty", IOEx.isDirEmpty, {bad(dir)}, "path"},
        {"ComputeFileHash", MD5.ComputeFileHash, {bad(kept)}, "path"},
        {"QorFilePacker.FromFile", QorFilePacker.FromFile, {bad(K .. "/kept.pack")}, nil, nil},
        {"QorFilePacker.GetFile", pack.GetFile, {pack, bad("a.txt")}, nil, nil},
        {"QorFilePacker.getFileOffset", pack.getFileOffset, {pack, bad("a.txt")}, nil, -1},
        {"AssetFileManager.GetAssetFile", AssetFileManager.GetAssetFile, {bad("kept")}, nil, nil},
        {"AssetFileManager.OnPatchAssetFileDownloaded", AssetFileManager.OnPatchAssetFileDownloaded,
         {bad("kept"), "MD5"}, nil, nil},
        {"AssetFileManager.OnSingleAssetFileDownloaded", AssetFileManager.OnSingleAssetFileDownloaded,
         {bad("kept")}, nil, nil},
        {"AssetFileManager.OnAssetPackDownloaded", AssetFileManager.OnAssetPackDownloaded, {bad("kept")}, nil, nil},
    }
    local wrong = {}
    local function check(ok, message) if not ok then wrong[#wrong + 1] = message end end
    for i, c in ipairs(cases) do
        local op, fn, args, what, value = c[1], c[2], c[3], c[4], c[5]
        local text
        for _, a in ipairs(args) do
            if type(a) == "string" and a:find("\0", 1, true) then text = a end
        end
        local ok, result = pcall(fn, table.unpack(args))
        local row = op .. " (row " .. i .. ")"
        if what then
            check(not ok and result == refusal(op, what, text), row .. " gave " .. shown(result))
        else
            check(ok and result == value, row .. " gave " .. shown(result))
            check(LOGGED(refusal(op, "name", text)) or LOGGED(refusal(op, "path", text)), row .. ": no error log line")
        end
    end
    assert(#wrong == 0, table.concat(wrong, "\n"))

    -- A transfer reports its failure through `error`, at once; curl never sees a shorter URL.
    local d = QorDownloadHttp()
    d:Start(bad("http://127.0.0.1:1/kept"), 0, "", 0)
    assert(d.isError and d.error == refusal("QorDownloadHttp", "url", bad("http://127.0.0.1:1/kept")), shown(d.error))
    d:Stop()
    -- The authorization value is a credential: refused without being shown.
    d = QorDownloadHttp()
    d:Start("http://127.0.0.1:1/kept", 0, bad("Basic c2VjcmV0"), 0)
    assert(d.isError and d.error == "QorDownloadHttp: the authorization value holds a NUL byte", shown(d.error))
    d:Stop()
)lua";

int Logged(lua_State* L) {
    auto* self = static_cast<qor::test::LogCapture*>(lua_touserdata(L, lua_upvalueindex(1)));
    std::size_t n = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    lua_pushboolean(L, self->contains(std::string_view(s, n)));
    return 1;
}

TEST_F(NulNamesTest, EveryScriptVisibleOperationRefusesAPathOrNameHoldingNul) {
    const std::string keep = data("keep");
    qor::test::WriteFile(keep + "/kept", "precious");
    qor::test::WriteFile(keep + "/other", "other");
    qor::test::WriteFile(keep + "/keptdir/inside.txt", "inside");
    qor::test::WriteFile(keep + "/src/a.txt", "alpha");
    QorFilePacker::Pack(keep + "/src", keep + "/kept.pack");
    qor::test::WriteFile(app("Boot/kept.txt"), "package");
    qor::test::WriteFile(data("Patch/kept"), "patch");  // OnPatchAssetFileDownloaded("kept\0x")
    fs::create_directories(data("Pack"));
    fs::copy_file(keep + "/kept.pack", data("Pack/kept"));  // OnAssetPackDownloaded("kept\0x"): "kept\0x.pack"
    const auto before = Snapshot(data());
    const auto packageBefore = Snapshot(app());

    lua_pushlightuserdata(L, &log_);
    lua_pushcclosure(L, &Logged, 1);
    lua_setglobal(L, "LOGGED");
    EXPECT_LUA(kCases);

    QorFilePacker::ReleaseAll();
    EXPECT_EQ(Snapshot(data()), before);
    EXPECT_EQ(Snapshot(app()), packageBefore);
    EXPECT_TRUE(AFM::AllAssetFiles().empty());
    EXPECT_FALSE(log_.contains("AssetFileManager.OnAssetPackDownloaded kept"));
}

}  // namespace
}  // namespace qor::binding::test
