// qorpack app: the application package built from a package source folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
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

// Builds application packages with the app command from a small source folder and checks the
// manifest, the pack files and the loose files against each other. WriteSource lays down the
// source, with kVersion and a pack list that a test can replace; ReadJson, PackNamed, Entries and
// FilesUnder read the result back. Tests of refusals also check that no output appears, and
// several count the entries directly in the temporary folder to catch leftovers. Those counts hold
// only while the test itself puts nothing else there, so a new fixture file or folder at that
// level changes the expected number.
constexpr const char* kVersion =
    R"({"bigVersion": 2, "assetVersion": 7, "assetGit": "ab12", "appVersion": 3, "appGit": "cd34",
        "branch": "main", "buildType": "debug"})";

// Type 0 makes one pack file, 1 places the assets singly and 2 does both. The one pack that is not
// in the application stands in the middle, so the tests can tell the source's order in the
// manifest from a list that merely puts such packs last.
constexpr const char* kPacks = R"([
    {"name": "code", "tag": 0, "type": 1, "inApp": true, "lua": "lua", "asset": "Lua/lua_base.pack"},
    {"name": "ui", "tag": 0, "type": 0, "inApp": true, "folder": "assets/ui"},
    {"name": "far", "tag": 1, "type": 2, "inApp": false, "folder": "assets/far"},
    {"name": "cfg", "tag": 0, "type": 1, "inApp": true, "folder": "assets/cfg"}
])";

// A package source: code, an in-application pack file, a remote PackAndSingle pack, single assets.
void WriteSource(const std::string& src, const std::string& packs = kPacks) {
    // The pack list is pasted in as text and not parsed here, so a test can also pass a list that
    // is not valid JSON.
    WriteFile(src + "/app.json", R"({"version": "Version.json", "files": ["art/bg.jpg"], "packs": )" + packs + "}");
    WriteFile(src + "/Version.json", kVersion);
    WriteFile(src + "/art/bg.jpg", "jpeg bytes");
    // The folder names have upper-case letters on purpose: the code pack must store them in lower
    // case, with .lua turned into .bytes.
    WriteFile(src + "/lua/Entry/lua_entry.lua", "return require('game.hello')");
    WriteFile(src + "/lua/Game/Hello.lua", "return {}");
    // Lies among the scripts but must not reach the code pack, whose entry list is compared in
    // full.
    WriteFile(src + "/lua/notes.txt", "not a script");
    WriteFile(src + "/assets/ui/UI/Main.json", R"({"title": "x"})");
    WriteFile(src + "/assets/ui/Logo.txt", "logo");
    WriteFile(src + "/assets/far/Far/Map.json", "[1, 2]");
    WriteFile(src + "/assets/cfg/Cfg/A.json", "{}");
}

// A malformed file makes parse throw, which fails the calling test.
Json ReadJson(const std::string& path) { return Json::parse(ReadFile(path)); }

// Returns a reference into the manifest, so the manifest must outlive it. A caller that passes a
// temporary has to copy the result, or finish using it, within the same statement.
const Json& PackNamed(const Json& manifest, const std::string& name) {
    for (const auto& p : manifest["packs"])
        if (p["name"] == name) return p;
    // Throwing fails the test at once, where there is no pack to return a reference to.
    throw std::runtime_error("no pack " + name);
}

std::vector<std::string> Entries(const std::string& pack) {
    auto reader = QorFilePacker::FromFile(pack);
    // A pack that cannot be opened gives an empty list, so the caller's comparison fails instead
    // of a null reader being used.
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
    // far is left out because it is not in the application; the others keep the source's order.
    EXPECT_EQ(m["inAppPacks"], Json({"code", "ui", "cfg"}));
    ASSERT_EQ(m["packs"].size(), 4u);
    EXPECT_EQ(m["packs"][2]["name"], "far");  // manifest order is the source's
    EXPECT_EQ(m["packs"][2]["tag"], 1);
    EXPECT_EQ(m["packs"][2]["type"], 2);

    // A pack file: its own digest and size; assets keep their letter case and the pack finds them.
    const Json& ui = PackNamed(m, "ui");
    // The digest is taken over the whole pack file as written, while the digests in details are
    // taken over each asset's own bytes.
    EXPECT_EQ(ui["md5"], MD5Helper::ComputeFileHash(tmp / "app/ui.pack"));
    EXPECT_EQ(ui["size"], fs::file_size(tmp / "app/ui.pack"));
    // The sizes are those of the contents: logo has 4 bytes and the JSON text 14. Names keep the
    // letter case of the source, although the pack's own table is in lower case.
    EXPECT_EQ(ui["details"], Json::parse(R"([{"name": "Logo.txt", "md5": ")" + MD5Helper::ComputeHash("logo") +
                                         R"(", "size": 4}, {"name": "UI/Main.json", "md5": ")" +
                                         MD5Helper::ComputeHash(R"({"title": "x"})") + R"(", "size": 14}])"));
    auto uiPack = QorFilePacker::FromFile(tmp / "app/ui.pack");
    ASSERT_TRUE(uiPack);
    // No contents can start before 20: the header takes 16 bytes and the first record's length
    // another 4.
    EXPECT_GE(uiPack->getFileOffset("UI/Main.json"), 20);
    EXPECT_EQ(uiPack->GetFile("UI/Main.json"), Bytes({'{', '"', 't', 'i', 't', 'l', 'e', '"', ':', ' ', '"', 'x', '"', '}'}));
    uiPack->Release();

    // The code pack: a single asset whose entries are lower-case .bytes script paths.
    const std::string codePack = tmp / "app/code/Lua/lua_base.pack";
    // The path is the pack's name, code, followed by the asset path from app.json. The list is
    // compared whole, which shows that notes.txt was left out.
    EXPECT_EQ(Entries(codePack), (std::vector<std::string>{"entry/lua_entry.bytes", "game/hello.bytes"}));
    const Json& code = PackNamed(m, "code");
    // A pack of type 1 has no pack file of its own, so its digest is empty, and the digest of the
    // one asset stands in details. The size is still filled in, here that of the single asset.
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
    // The size of a pack of single assets comes from its contents, here the 2 bytes of {}.
    EXPECT_EQ(PackNamed(m, "cfg")["size"], 2);
    EXPECT_FALSE(fs::exists(tmp / "app/far.pack"));
    EXPECT_FALSE(fs::exists(tmp / "app/far"));
    // The manifest in the application must describe the very file written under --remote, so the
    // digest is computed from that file.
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

    // Copies the entry, because the manifest it comes from is a temporary that is gone after this
    // statement.
    const Json far = PackNamed(ReadJson(tmp / "app/AssetPackInfo.json"), "far");
    // The digest is there although the pack is not kept anywhere, so the manifest is as complete
    // without --remote as with it.
    EXPECT_TRUE(std::regex_match(far["md5"].get<std::string>(), std::regex("[0-9A-F]{32}")));
    EXPECT_EQ(far["details"][0]["name"], "Far/Map.json");
    for (const auto& e : fs::recursive_directory_iterator(tmp / "app")) {
        EXPECT_FALSE(e.path().filename() == "far.pack") << e.path();
        EXPECT_FALSE(e.path().filename() == "far") << e.path();
    }
    // Counts what lies directly in the test's folder; a working folder left beside the output
    // would make it 3.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(tmp.path()), fs::directory_iterator()).size(), 2u)
        << "only src and app";
}

TEST(QorpackApp, ReplacesOnlyItsOwnOutput) {
    TempDir tmp;
    WriteSource(tmp / "src");
    // A folder with a file but no marker stands for one that the tool did not make.
    WriteFile(tmp / "app/keep.txt", "someone else's");
    Ran refused = Qorpack({"app", tmp / "src", "--out", tmp / "app"});
    EXPECT_EQ(refused.code, qorpack::kFailed);
    EXPECT_EQ(refused.err, "qorpack: refusing to replace a folder without a .qorpack marker: " + tmp / "app" + "\n");
    EXPECT_EQ(ReadFile(tmp / "app/keep.txt"), "someone else's");

    fs::remove_all(tmp / "app");
    // This run makes the output that the next one is allowed to replace; without it the second run
    // would meet the refusal above.
    ASSERT_EQ(Qorpack({"app", tmp / "src", "--out", tmp / "app"}).code, 0);
    WriteFile(tmp / "app/stale.txt", "left over");
    // With one asset removed and a stale file added, the second run shows that the output is
    // replaced as a whole and not merged with the old one.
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
    // Each list is wrong in one way, and the source around it is the usual one. The two clashes
    // need a second file: names are stored in lower case, so LOGO.TXT and Logo.txt would become
    // the same entry, as would the two spellings of the Hello script. The misspelt member must be
    // reported as unknown, even though inApp is then missing as well.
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
        // A new folder for each case keeps the count below meaningful and the extra file of one
        // case out of the next.
        TempDir tmp;
        WriteSource(tmp / "src", c.packs);
        // The clash cases rely on a file system that tells letter case apart; on one that does
        // not, the extra file would overwrite the existing one and there would be no clash.
        if (!c.extraFile.empty()) WriteFile(tmp / "src/" + c.extraFile, "x");
        Ran r = Qorpack({"app", tmp / "src", "--out", tmp / "app", "--remote", tmp / "remote"});
        EXPECT_EQ(r.code, qorpack::kFailed);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Just src may remain, which rules out the output, the remote folder and any working
        // folder at once.
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(tmp.path()), fs::directory_iterator()).size(), 1u)
            << "only src";
    }

    TempDir tmp;
    WriteSource(tmp / "src");
    // app.json still names Version.json, so the error must give the full path of the file that is
    // gone.
    fs::remove(tmp / "src/Version.json");
    Ran r = Qorpack({"app", tmp / "src", "--out", tmp / "app"});
    EXPECT_EQ(r.code, qorpack::kFailed);
    EXPECT_EQ(r.err, "qorpack: no such file: " + tmp / "src/Version.json" + "\n");
}

// --update-key ships the public key file in the package, checked first: a private key or another
// file is refused before anything is written.
TEST(QorpackApp, TheUpdateKeyGoesIntoThePackageOnlyWhenItIsAPublicKey) {
    TempDir tmp;
    WriteSource(tmp / "src");
    // Writes the pair used below: the private key at the given path and the public one beside it
    // with .pub added.
    ASSERT_EQ(Qorpack({"keygen", "--out", tmp / "keys/update.key"}).code, qorpack::kOk);
    Ran r = Qorpack({"app", tmp / "src", "--out", tmp / "app", "--update-key", tmp / "keys/update.key.pub"});
    ASSERT_EQ(r.code, qorpack::kOk) << r.err;
    // The key is copied byte for byte, under a fixed name in the package that does not depend on
    // the source file's name.
    EXPECT_EQ(ReadFile(tmp / "app/UpdateKey.pub"), ReadFile(tmp / "keys/update.key.pub"));
    EXPECT_NE(r.out.find("update key " + tmp / "keys/update.key.pub" + " -> "), std::string::npos) << r.out;
    ASSERT_EQ(Qorpack({"app", tmp / "src", "--out", tmp / "plain"}).code, qorpack::kOk);
    EXPECT_FALSE(fs::exists(tmp / "plain/UpdateKey.pub"));

    // A private key, a file that is no key and a file that does not exist. The first two can be
    // read and are refused for their contents, the last for being unreadable, hence the two
    // messages.
    for (const std::string bad : {"keys/update.key", "src/Version.json", "keys/missing.pub"}) {
        SCOPED_TRACE(bad);
        Ran refused = Qorpack({"app", tmp / "src", "--out", tmp / "other", "--update-key", tmp / bad});
        EXPECT_EQ(refused.code, qorpack::kFailed);
        EXPECT_NE(refused.err.find(tmp / bad), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find(bad.ends_with("missing.pub") ? "cannot read the update key file"
                                                                : "not a public key file"),
                  std::string::npos)
            << refused.err;
        EXPECT_FALSE(fs::exists(tmp / "other"));
    }
}

// Every regular file under `dir`, by its path below it, with its bytes.
std::map<std::string, std::string> FilesUnder(const std::string& dir) {
    // A map makes the comparison independent of the order in which folders are walked. Folders are
    // not recorded, so an empty one would go unnoticed, and a link to a file counts as that file
    // because is_regular_file follows links.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).generic_string()] = ReadFile(e.path());
    return files;
}

TEST(QorpackApp, AddedFilesGiveThePackageTheyWouldGiveInThePacksFolder) {
    // Added files that sort among the folder's own: a file before its folders, one into an
    // existing sub-folder, a nested path; a hidden one that stays out.
    const std::vector<std::pair<std::string, std::string>> gen = {
        {"M.txt", "m"}, {"UI/Gen.json", "[]"}, {"Z/Deep/Pkg.json", R"({"k": 1})"}};
    // A second folder for the same pack, with a file that sorts before everything else in it, so
    // added files cannot simply be appended in the order given.
    const std::vector<std::pair<std::string, std::string>> gen2 = {{"A.txt", "a"}};
    const std::vector<std::pair<std::string, std::string>> cfg = {{"Cfg/Sub/B.json", "{}"}};

    TempDir tmp;
    WriteSource(tmp / "added");
    for (const auto& [rel, bytes] : gen) WriteFile(tmp / "gen/" + rel, bytes);
    for (const auto& [rel, bytes] : gen2) WriteFile(tmp / "gen2/" + rel, bytes);
    for (const auto& [rel, bytes] : cfg) WriteFile(tmp / "gen3/" + rel, bytes);
    // Has no counterpart in the reference source, so the comparisons below fail if it gets into
    // the package.
    WriteFile(tmp / "gen/.hidden", "left out");
    // The two folders for ui are separated by one for cfg, so repeated options must be gathered
    // per pack and not only when adjacent.
    Ran r = Qorpack({"app", tmp / "added", "--out", tmp / "app-added", "--remote", tmp / "remote-added", "--add",
                     "ui=" + tmp / "gen", "--add", "cfg=" + tmp / "gen3", "--add", "ui=" + tmp / "gen2"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    TempDir ref;  // the same files placed in the packs' folders
    WriteSource(ref / "src");
    for (const auto& [rel, bytes] : gen) WriteFile(ref / "src/assets/ui/" + rel, bytes);
    for (const auto& [rel, bytes] : gen2) WriteFile(ref / "src/assets/ui/" + rel, bytes);
    for (const auto& [rel, bytes] : cfg) WriteFile(ref / "src/assets/cfg/" + rel, bytes);
    ASSERT_EQ(Qorpack({"app", ref / "src", "--out", ref / "app", "--remote", ref / "remote"}).code, 0);

    // The manifest, the pack files (entry order included) and the single assets are the same.
    EXPECT_EQ(FilesUnder(tmp / "app-added"), FilesUnder(ref / "app"));
    // far gets no added files; its remote output must be the same in both runs.
    EXPECT_EQ(FilesUnder(tmp / "remote-added"), FilesUnder(ref / "remote"));

    const Json m = ReadJson(tmp / "app-added/AssetPackInfo.json");
    std::vector<std::string> details;
    for (const auto& d : PackNamed(m, "ui")["details"]) details.push_back(d["name"]);
    // Files from three places come out as one sorted list: UI/Gen.json from an added folder stands
    // before UI/Main.json from the pack's own.
    EXPECT_EQ(details, (std::vector<std::string>{"A.txt", "Logo.txt", "M.txt", "UI/Gen.json", "UI/Main.json",
                                                 "Z/Deep/Pkg.json"}));
    auto uiPack = QorFilePacker::FromFile(tmp / "app-added/ui.pack");
    ASSERT_TRUE(uiPack);
    EXPECT_EQ(uiPack->GetFile("Z/Deep/Pkg.json"), Bytes({'{', '"', 'k', '"', ':', ' ', '1', '}'}));
    uiPack->Release();
    EXPECT_EQ(ReadFile(tmp / "app-added/cfg/Cfg/Sub/B.json"), "{}");
    // FilesUnder reads through links, so a link into gen3 would pass the comparison above; the
    // package must hold a real copy.
    EXPECT_FALSE(fs::is_symlink(tmp / "app-added/cfg/Cfg/Sub/B.json"));
    // The six are added, gen, gen2, gen3, app-added and remote-added; the reference lives in a
    // folder of its own and does not count.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(tmp.path()), fs::directory_iterator()).size(), 6u)
        << "no temporary folders left beside the output";
}

TEST(QorpackApp, RejectsBadAddedFoldersWithoutWritingAnything) {
    struct Case {
        const char* label;
        std::vector<std::string> add;  // PACK=DIR, DIR below the test's folder (none: as given)
        std::string message;           // the one error line, after "qorpack: " (@: the test's folder)
        std::vector<std::string> files = {};  // more files to write below the test's folder
        int code = qorpack::kFailed;
    };
    // gen/Gen/New.json exists in every case, so gen is a sound folder until a case adds a file
    // that clashes. A clash names both sources, and one folder given twice clashes with itself. In
    // the file-and-folder case, gen/UI is a file where the pack already has a folder UI. The last
    // two cases are malformed options and end in a usage error instead of a failure.
    const std::vector<Case> cases = {
        {"not a pack", {"nope=gen"}, "--add: not a pack of app.json: nope"},
        {"a code pack", {"code=gen"}, "--add: a pack of lua sources takes no added files: code"},
        {"missing folder", {"ui=nowhere"}, "--add: no such folder for pack ui: @/nowhere"},
        {"not a folder", {"ui=gen/Gen/New.json"}, "--add: not a folder for pack ui: @/gen/Gen/New.json"},
        {"a name the folder has", {"ui=gen"},
         "asset Logo.txt of pack ui is given twice: @/src/assets/ui/Logo.txt and @/gen/Logo.txt", {"gen/Logo.txt"}},
        {"a name two folders give", {"cfg=gen", "cfg=gen2"},
         "asset Gen/New.json of pack cfg is given twice: @/gen/Gen/New.json and @/gen2/Gen/New.json",
         {"gen2/Gen/New.json"}},
        {"one folder twice", {"far=gen", "far=gen"},
         "asset Gen/New.json of pack far is given twice: @/gen/Gen/New.json and @/gen/Gen/New.json"},
        {"a file and a folder", {"ui=gen"},
         "asset UI of pack ui is also a folder: @/gen/UI and @/src/assets/ui/UI/Main.json", {"gen/UI"}},
        {"letter case clash", {"ui=gen"},
         "Logo.txt and logo.txt of pack ui differ only in letter case: @/src/assets/ui", {"gen/logo.txt"}},
        {"a name that is not ASCII", {"ui=gen"}, "asset name must be a relative ASCII path: @/gen/\xC3\xA9.txt",
         {"gen/\xC3\xA9.txt"}},
        {"the output inside", {"ui=."}, "the output and the added folders overlap: @/app and @/."},
        {"no PACK=", {"ui"}, "--add: expects PACK=DIR, got ui", {}, qorpack::kUsage},
        {"no DIR", {"ui="}, "--add: expects PACK=DIR, got ui=", {}, qorpack::kUsage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        WriteSource(tmp / "src");
        WriteFile(tmp / "gen/Gen/New.json", "{}");
        for (const auto& f : c.files) WriteFile(tmp / f, "x");
        std::vector<std::string> args = {"app", tmp / "src", "--out", tmp / "app", "--remote", tmp / "remote"};
        for (const auto& a : c.add) {
            const size_t eq = a.find('=');
            args.push_back("--add");
            // Turns ui=gen into ui= plus the path of gen below the test's folder, and leaves ui
            // and ui= as they are. The test for npos has to come first: npos + 1 wraps round to 0,
            // which would pass the size check.
            const bool hasDir = eq != std::string::npos && eq + 1 < a.size();
            args.push_back(hasDir ? a.substr(0, eq + 1) + tmp / a.substr(eq + 1) : a);
        }
        const Ran r = Qorpack(args);
        EXPECT_EQ(r.code, c.code);
        // For usage errors only a fragment is compared; for the other cases the whole error text
        // must match, with @ replaced by this test's folder.
        if (c.code == qorpack::kUsage) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "qorpack: " + std::regex_replace(c.message, std::regex("@"), tmp.path()) + "\n");
        }
        EXPECT_FALSE(fs::exists(tmp / "app"));
        EXPECT_FALSE(fs::exists(tmp / "remote"));
        // src and gen are always there, and gen2 only in the case that writes a file into it, so
        // anything beyond 2 or 3 was left by the command.
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(tmp.path()), fs::directory_iterator()).size(),
                  fs::exists(tmp / "gen2") ? 3u : 2u)
            << "only the sources";
    }
}

}  // namespace
}  // namespace qor::test
