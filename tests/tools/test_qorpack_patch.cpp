// qorpack patch: the patch set built from changed files, taken up by the real catalogue and
// script loader, and the inputs it refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <span>

#include "QorpackTest.h"
#include "startup/CodePackFixture.h"
#include "util/BinaryDelta.h"
#include "util/Ed25519.h"
#include "util/MD5Helper.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using SystemExt::MD5Helper;

std::string UtcText(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// Every file below `dir` (relative name -> digest).
std::map<std::string, std::string> Listing(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = MD5Helper::ComputeFileHash(e.path().string());
    return out;
}

// A package source: the base code pack (two scripts), a pack file and single assets, asset version 7.
void WriteAppSource(const std::string& src) {
    WriteFile(src + "/app.json", R"({"version": "Version.json", "packs": [
        {"name": "code", "tag": 0, "type": 1, "inApp": true, "lua": "lua", "asset": "Lua/lua_base.pack"},
        {"name": "ui", "tag": 0, "type": 0, "inApp": true, "folder": "ui"},
        {"name": "cfg", "tag": 0, "type": 1, "inApp": true, "folder": "cfg"}]})");
    WriteFile(src + "/Version.json", R"({"bigVersion": 2, "assetVersion": 7, "assetGit": "a", "appVersion": 3,
        "appGit": "g1", "branch": "main", "buildType": "debug"})");
    WriteFile(src + "/lua/Entry/lua_entry.lua", "base entry");
    WriteFile(src + "/lua/Game/Hello.lua", "base hello");
    WriteFile(src + "/ui/UI/Main.json", "base main");
    WriteFile(src + "/ui/UI/Logo.txt", "base logo");
    WriteFile(src + "/cfg/Cfg/A.json", "base a");
}

// The changed files: one script, an asset of the pack file, an asset the application lacks.
void WriteChanged(const std::string& dir) {
    WriteFile(dir + "/lua/Game/Hello.lua", "patched hello");
    WriteFile(dir + "/UI/Main.json", "patched main");
    WriteFile(dir + "/Cfg/New.json", "new");
}

class QorpackPatch : public CodePackTest {
protected:
    void BuildApp() {
        WriteAppSource(tmp_ / "src");
        Ran r = Qorpack({"app", tmp_ / "src", "--out", app()});
        ASSERT_EQ(r.code, 0) << r.err;
    }

    TempDir tmp_;
};

TEST_F(QorpackPatch, TheCatalogueAndTheScriptLoaderServeThePatchSet) {
    BuildApp();
    WriteChanged(tmp_ / "changed");
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const std::int64_t before = now();
    Ran r = Qorpack({"patch", "--app", app(), "--changed", tmp_ / "changed", "--out", tmp_ / "patch", "--layout", "flat"});
    const std::int64_t after = now();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::string patch = tmp_ / "patch";
    const std::string base = app("code/Lua/lua_base.pack");
    EXPECT_EQ(r.out, "new asset Cfg/New.json: 3 bytes (not in the application's catalogue)\n"
                     "code pack Lua/lua_patch.pack: 1 script, " +
                         std::to_string(fs::file_size(patch + "/Lua/lua_patch.pack")) + " bytes, for the base code pack " +
                         FileMd5(base) +
                         "\n"
                         "asset UI/Main.json: 12 bytes\n"
                         "patch set " + patch + ": 3 files (1 new), asset version 8 over 7\n");

    // The manifest: when it was made, the base code pack it is for, and every written file,
    // sorted by name, with its digest, size and the new version.
    Json details = Json::array();
    for (const char* name : {"Cfg/New.json", "Lua/lua_patch.pack", "UI/Main.json"}) {
        const std::string file = patch + "/" + name;
        details.push_back({{"name", name}, {"md5", FileMd5(file)}, {"size", fs::file_size(file)}, {"ver", 8}});
    }
    const Json manifest = Json::parse(ReadFile(patch + "/PatchAssetInfo.json"));
    ASSERT_TRUE(manifest["madeAt"].is_number_integer()) << manifest;
    const std::int64_t madeAt = manifest["madeAt"];
    EXPECT_TRUE(madeAt >= before && madeAt <= after) << madeAt;
    EXPECT_EQ(manifest, Json({{"bigVersion", 2}, {"assetVersion", 8}, {"madeAt", madeAt}, {"expiresAt", madeAt + 30 * 86400},
                              {"baseCodePackMd5", FileMd5(base)}, {"details", details}}));
    EXPECT_EQ(ReadFile(patch + "/UI/Main.json"), "patched main");

    // Downloaded into the data folder, the patch set is taken up as a whole at the next start.
    fs::copy(patch, data("Patch"), fs::copy_options::recursive);
    engine_->prefs().SetString("app_git_ver", "g1");  // not an overlay install: the patch folder stays
    AssetFileManager::Init();
    for (const char* name : {"UI/Main.json", "Cfg/New.json", "Lua/lua_patch.pack"}) {
        SCOPED_TRACE(name);
        auto entry = AssetFileManager::GetAssetFile(name);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->path, data("Patch/") + name);
        EXPECT_EQ(entry->packName, "Patch");
    }
    EXPECT_EQ(AssetFileManager::GetAssetFile("UI/Logo.txt")->path, app("ui.pack"));
    EXPECT_EQ(AssetFileManager::GetVersion()->assetVersion, 8);
    EXPECT_EQ(AssetFileManager::GetVersionInApp()->assetVersion, 7);

    ScriptsLoader::Init();
    ASSERT_TRUE(ScriptsLoader::pack);
    EXPECT_TRUE(ScriptsLoader::pack->patchPack) << "the base digest matched";
    EXPECT_EQ(Str(Load("game.hello")), "patched hello");
    EXPECT_EQ(Str(Load("Lua/Entry/lua_entry")), "base entry");
    EXPECT_TRUE(log_.texts(engine::LogLevel::Error).empty());
}

// The default layout: each file under files/<md5>/<name>, listed as its url; resign finds the
// files there; publish copies a version into a tree without removing an older one's files,
// keeps what is there already, and says which cache headers each kind needs.
TEST_F(QorpackPatch, TheContentLayoutIsPublishedBesideEarlierVersions) {
    BuildApp();
    WriteChanged(tmp_ / "changed");
    const std::string key = tmp_ / "keys/release", patch = tmp_ / "patch", tree = tmp_ / "www";
    ASSERT_EQ(Qorpack({"keygen", "--out", key}).code, 0);
    Ran r = Qorpack({"patch", "--app", app(), "--changed", tmp_ / "changed", "--out", patch, "--sign", key});
    ASSERT_EQ(r.code, 0) << r.err;
    const Json manifest = Json::parse(ReadFile(patch + "/PatchAssetInfo.json"));
    std::map<std::string, std::string> expected = {{".qorpack", ""}, {"PatchAssetInfo.json", ""}, {"PatchAssetInfo.json.sig", ""}};
    std::vector<std::string> urls;
    for (const Json& d : manifest["details"]) {
        const std::string url = "files/" + d["md5"].get<std::string>() + "/" + d["name"].get<std::string>();
        EXPECT_EQ(d["url"], url);
        expected[url] = d["md5"];
        urls.push_back(url);
    }
    ASSERT_EQ(urls.size(), 3u);
    auto listing = Listing(patch);
    for (auto& [name, digest] : listing)
        if (!name.starts_with("files/")) digest.clear();
    EXPECT_EQ(listing, expected);
    EXPECT_EQ(ReadFile(patch + "/" + urls[2]), "patched main");  // UI/Main.json, last by name
    ASSERT_EQ(Qorpack({"resign", patch, "--key", key}).code, 0);

    r = Qorpack({"publish", patch, "--to", tree});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "copied " + urls[0] + "\ncopied " + urls[1] + "\ncopied " + urls[2] +
                         "\ncopied PatchAssetInfo.json.sig\ncopied PatchAssetInfo.json\n"
                         "published asset version 8 to " + tree + ": 3 files copied, 0 kept\n"
                         "cache headers:\n"
                         "  files/*  Cache-Control: public, max-age=31536000, immutable\n"
                         "  PatchAssetInfo.json  Cache-Control: public, max-age=60\n"
                         "  PatchAssetInfo.json.sig  Cache-Control: public, max-age=60\n");
    const auto first = Listing(tree);
    EXPECT_EQ(first.size(), 5u);

    // The next version changes one file: the old one stays for devices still on version 8.
    WriteFile(tmp_ / "changed/UI/Main.json", "patched main again");
    ASSERT_EQ(Qorpack({"patch", "--app", app(), "--changed", tmp_ / "changed", "--out", patch, "--asset-version", "9"}).code, 0);
    r = Qorpack({"publish", patch, "--to", tree});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("kept " + urls[0] + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("removed PatchAssetInfo.json.sig (the new manifest is not signed)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": 1 file copied, 2 kept\n"), std::string::npos) << r.out;
    const auto second = Listing(tree);
    for (const std::string& url : urls) EXPECT_EQ(second.at(url), first.at(url)) << url;
    EXPECT_EQ(second.size(), 5u);  // three files, one more of them, the manifest; no signature
    EXPECT_EQ(Json::parse(ReadFile(tree + "/PatchAssetInfo.json"))["assetVersion"], 9);

    // A set whose file was changed after it was built is refused before anything is published.
    const std::string changedUrl = Json::parse(ReadFile(patch + "/PatchAssetInfo.json"))["details"][2]["url"];
    WriteFile(patch + "/" + changedUrl, "tampered main again");
    r = Qorpack({"publish", patch, "--to", tree});
    EXPECT_EQ(r.code, qorpack::kFailed);
    EXPECT_EQ(r.err, "qorpack: a file differs from its size or digest in the manifest (build the patch set again): " + patch +
                         "/" + changedUrl + "\n");
    EXPECT_EQ(Listing(tree), second);

    // A flat set's files are published at their names: no long caching for them.
    ASSERT_EQ(Qorpack({"patch", "--app", app(), "--changed", tmp_ / "changed", "--out", patch, "--asset-version", "10",
                       "--layout", "flat"})
                  .code,
              0);
    r = Qorpack({"publish", patch, "--to", tmp_ / "flat"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("copied UI/Main.json\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("listed files  Cache-Control: public, max-age=60"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(tmp_ / "flat/UI/Main.json"), "patched main again");

    // The order: a publication cut short after the files (here the signature cannot be written)
    // leaves the tree's manifest as it was, the new files already beside the old ones.
    WriteFile(tmp_ / "changed/UI/Main.json", "patched main a third time");
    ASSERT_EQ(Qorpack({"patch", "--app", app(), "--changed", tmp_ / "changed", "--out", patch, "--asset-version", "11",
                       "--sign", key})
                  .code,
              0);
    WriteFile(tree + "/PatchAssetInfo.json.sig/in-the-way", "");
    r = Qorpack({"publish", patch, "--to", tree});
    EXPECT_EQ(r.code, qorpack::kFailed);
    EXPECT_TRUE(r.err.starts_with("qorpack: publishing stopped before the manifest, which is as it was")) << r.err;
    const std::string newUrl = Json::parse(ReadFile(patch + "/PatchAssetInfo.json"))["details"][2]["url"];
    EXPECT_EQ(ReadFile(tree + "/" + newUrl), "patched main a third time");
    EXPECT_EQ(Json::parse(ReadFile(tree + "/PatchAssetInfo.json"))["assetVersion"], 9);
}

// Random letters: a file whose delta is small only because of its earlier version.
std::string Text(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, 'a');
    for (char& c : s) c = static_cast<char>('a' + random() % 26);
    return s;
}

// The new version of `name` that `delta` (at its place in `dir`) makes from `source`.
std::string Applied(const std::string& dir, const Json& delta, const std::string& source, std::uint64_t size) {
    const std::string bytes = ReadFile(dir + "/" + delta["url"].get<std::string>());
    EXPECT_EQ(delta["md5"], MD5Helper::ComputeHash(std::string_view(bytes)));
    EXPECT_EQ(delta["size"], bytes.size());
    EXPECT_EQ(delta["from"], MD5Helper::ComputeHash(std::string_view(source)));
    std::string out;
    size_t at = 0;
    const auto applied = delta::Apply(
        std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()), size,
        [&](std::span<std::uint8_t> into) {
            const size_t n = std::min(into.size(), bytes.size() - at);
            std::copy_n(bytes.data() + at, n, reinterpret_cast<char*>(into.data()));
            at += n;
            return n;
        },
        [&](std::string_view piece) {
            out.append(piece);
            return true;
        });
    EXPECT_EQ(applied.error, "");
    return out;
}

// --delta-from: a delta from each earlier version of a changed file (the application package's
// pack file or single asset, an earlier patch set's file), kept when small enough; resign and
// publish carry the deltas with the files.
TEST_F(QorpackPatch, DeltasFromThePackageAndAnEarlierPatchSet) {
    WriteAppSource(tmp_ / "src");
    const std::string main = Text(40000, 1), a = Text(30000, 2);
    WriteFile(tmp_ / "src/ui/UI/Main.json", main);  // in the pack file
    WriteFile(tmp_ / "src/cfg/Cfg/A.json", a);      // a single asset
    ASSERT_EQ(Qorpack({"app", tmp_ / "src", "--out", app()}).code, 0);
    const std::string main8 = main.substr(0, 20000) + "patched" + main.substr(20000), a8 = a + "more";
    WriteFile(tmp_ / "changed/UI/Main.json", main8);
    WriteFile(tmp_ / "changed/Cfg/A.json", a8);
    WriteFile(tmp_ / "changed/Cfg/New.json", Text(5000, 3));  // no earlier version anywhere
    const std::string p8 = tmp_ / "p8", p9 = tmp_ / "p9";
    Ran r = Qorpack({"patch", "--app", app(), "--changed", tmp_ / "changed", "--out", p8, "--delta-from", app()});
    ASSERT_EQ(r.code, 0) << r.err;
    Json manifest = Json::parse(ReadFile(p8 + "/PatchAssetInfo.json"));
    std::map<std::string, Json> details;
    for (const Json& d : manifest["details"]) details[d["name"]] = d;
    ASSERT_EQ(details.at("UI/Main.json")["deltas"].size(), 1u);
    ASSERT_EQ(details.at("Cfg/A.json")["deltas"].size(), 1u);
    EXPECT_FALSE(details.at("Cfg/New.json").contains("deltas"));
    const Json mainDelta = details.at("UI/Main.json")["deltas"][0];
    EXPECT_EQ(mainDelta["url"], "files/" + mainDelta["md5"].get<std::string>() + "/UI/Main.json.delta");
    EXPECT_LT(mainDelta["size"].get<std::uint64_t>(), 200u);
    EXPECT_TRUE(Applied(p8, mainDelta, main, main8.size()) == main8);
    EXPECT_TRUE(Applied(p8, details.at("Cfg/A.json")["deltas"][0], a, a8.size()) == a8);
    EXPECT_NE(r.out.find("asset UI/Main.json: 40007 bytes\n  delta from " + MD5Helper::ComputeHash(std::string_view(main)) +
                         " (" + app() + "): "),
              std::string::npos)
        << r.out;

    // The next version: deltas from version 8 and from the package; a delta too large is left out.
    const std::string main9 = main8 + "again";
    WriteFile(tmp_ / "changed/UI/Main.json", main9);
    WriteFile(tmp_ / "changed/Cfg/New.json", Text(5000, 4));
    r = Qorpack({"patch", "--app", app(), "--changed", tmp_ / "changed", "--out", p9, "--asset-version", "9",
                 "--delta-from", p8, "--delta-from", app(), "--delta-max-ratio", "0.55"});
    ASSERT_EQ(r.code, 0) << r.err;
    manifest = Json::parse(ReadFile(p9 + "/PatchAssetInfo.json"));
    for (const Json& d : manifest["details"]) details[d["name"]] = d;
    ASSERT_EQ(details.at("UI/Main.json")["deltas"].size(), 2u);
    EXPECT_TRUE(Applied(p9, details.at("UI/Main.json")["deltas"][0], main8, main9.size()) == main9);
    EXPECT_TRUE(Applied(p9, details.at("UI/Main.json")["deltas"][1], main, main9.size()) == main9);
    EXPECT_EQ(details.at("Cfg/A.json")["deltas"].size(), 2u);   // from 8's (the same bytes) and the package's
    EXPECT_FALSE(details.at("Cfg/New.json").contains("deltas"));  // 60% of the file: more than 0.55
    EXPECT_NE(r.out.find("not under 0.55 of the file"), std::string::npos) << r.out;

    // resign keeps the deltas; publish copies them with the files and refuses a changed one.
    const std::string key = tmp_ / "keys/release";
    ASSERT_EQ(Qorpack({"keygen", "--out", key}).code, 0);
    ASSERT_EQ(Qorpack({"resign", p9, "--key", key}).code, 0);
    const std::string mainDelta9 = details.at("UI/Main.json")["deltas"][1]["url"];
    EXPECT_TRUE(fs::is_regular_file(p9 + "/" + mainDelta9));
    r = Qorpack({"publish", p9, "--to", tmp_ / "www"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("copied " + mainDelta9 + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(tmp_ / "www/" + mainDelta9), ReadFile(p9 + "/" + mainDelta9));
    WriteFile(p9 + "/" + mainDelta9, "tampered");
    r = Qorpack({"publish", p9, "--to", tmp_ / "www2"});
    EXPECT_EQ(r.code, qorpack::kFailed);
    EXPECT_NE(r.err.find("a delta the manifest lists is missing or differs from its size or digest"), std::string::npos)
        << r.err;

    // What --delta-from and --delta-max-ratio refuse.
    WriteFile(tmp_ / "neither/x.txt", "x");
    for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--delta-from", tmp_ / "neither"}, "--delta-from takes an earlier patch set"},
             {{"--delta-from", tmp_ / "missing"}, "--delta-from: no such folder"},
             {{"--delta-max-ratio", "0"}, "--delta-max-ratio takes a fraction above 0 and at most 1"}}) {
        std::vector<std::string> line = {"patch", "--app", app(), "--changed", tmp_ / "changed", "--out", tmp_ / "p10"};
        line.insert(line.end(), args.begin(), args.end());
        r = Qorpack(line);
        EXPECT_NE(r.code, 0) << err;
        EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(tmp_ / "p10"));
    }
}

TEST_F(QorpackPatch, ReplacesAnEarlierPatchSetAsAWhole) {
    BuildApp();
    WriteChanged(tmp_ / "changed");
    const std::vector<std::string> args = {"patch", "--app", app(), "--changed", tmp_ / "changed", "--out", tmp_ / "out/patch"};
    ASSERT_EQ(Qorpack(args).code, 0);

    // Assets only, at a given version: the code pack of the earlier set does not linger.
    fs::remove_all(tmp_ / "changed/lua");
    std::vector<std::string> again = args;
    again.insert(again.end(), {"--asset-version", "12"});
    Ran r = Qorpack(again);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(tmp_ / "out/patch/Lua"));
    const Json m = Json::parse(ReadFile(tmp_ / "out/patch/PatchAssetInfo.json"));
    EXPECT_EQ(m["assetVersion"], 12);
    EXPECT_FALSE(m.contains("baseCodePackMd5")) << "assets alone fit any base";
    ASSERT_EQ(m["details"].size(), 2u);
    EXPECT_EQ(m["details"][1]["name"], "UI/Main.json");
    EXPECT_EQ(m["details"][1]["ver"], 12);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp_ / "out"), fs::directory_iterator()), 1) << "nothing left beside it";
}

TEST_F(QorpackPatch, SignsTheManifestsExactBytesWithTheKeyGiven) {
    BuildApp();
    WriteChanged(tmp_ / "changed");
    const std::string key = tmp_ / "keys/release", patch = tmp_ / "patch";
    ASSERT_EQ(Qorpack({"keygen", "--out", key}).code, 0);
    const std::string publicKey = ReadFile(key + ".pub").substr(0, 64);
    const std::vector<std::string> args = {"patch", "--app", app(), "--changed", tmp_ / "changed", "--out", patch,
                                           "--layout", "flat"};
    std::vector<std::string> signedArgs = args;
    signedArgs.insert(signedArgs.end(), {"--sign", key});

    Ran r = Qorpack(signedArgs);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with("signed PatchAssetInfo.json with " + key + " (public key " + publicKey + ")\n"
                                "patch set " + patch + ": 3 files (1 new), asset version 8 over 7\n"))
        << r.out;
    const std::string manifest = ReadFile(patch + "/PatchAssetInfo.json");
    const std::string sig = ReadFile(patch + "/PatchAssetInfo.json.sig");
    EXPECT_EQ(sig.size(), 129u);
    EXPECT_TRUE(sig.ends_with('\n'));
    EXPECT_TRUE(ed25519::Verify(publicKey, manifest, sig));
    EXPECT_EQ(Json::parse(manifest)["details"].size(), 3u) << "the signature is not a patched file";

    // A later unsigned build leaves no signature of an earlier manifest behind.
    ASSERT_EQ(Qorpack(args).code, 0);
    EXPECT_FALSE(fs::exists(patch + "/PatchAssetInfo.json.sig"));
}

// What the manifest offers (expiry, rollout, revoked versions), and resign: the same files signed
// again, by another key here, with a new making time and expiry, the offer changed only as told.
TEST_F(QorpackPatch, WritesTheOfferAndResignRenewsItWithTheFilesUnchanged) {
    BuildApp();
    WriteChanged(tmp_ / "changed");
    const std::string oldKey = tmp_ / "keys/old", newKey = tmp_ / "keys/new", patch = tmp_ / "patch";
    ASSERT_EQ(Qorpack({"keygen", "--out", oldKey}).code, 0);
    ASSERT_EQ(Qorpack({"keygen", "--out", newKey}).code, 0);
    auto publicOf = [](const std::string& key) { return ReadFile(key + ".pub").substr(0, 64); };
    auto manifest = [&] { return Json::parse(ReadFile(patch + "/PatchAssetInfo.json")); };
    auto verifies = [&](const std::string& key) {
        return ed25519::Verify(publicOf(key), ReadFile(patch + "/PatchAssetInfo.json"),
                               ReadFile(patch + "/PatchAssetInfo.json.sig"));
    };
    Ran r = Qorpack({"patch", "--app", app(), "--changed", tmp_ / "changed", "--out", patch, "--sign", oldKey, "--expires",
                     "12h", "--rollout", "10", "--ramp", "2d", "--revoke", "5", "--revoke", "4"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Json built = manifest();
    const std::int64_t madeAt = built["madeAt"];
    EXPECT_EQ(built["expiresAt"], madeAt + 12 * 3600);
    EXPECT_EQ(built["rollout"], Json({{"percent", 10.0}, {"startAt", madeAt}, {"rampHours", 48.0}}));
    EXPECT_EQ(built["revoked"], Json({4, 5}));
    const auto files = Listing(patch);

    r = Qorpack({"resign", patch, "--key", newKey, "--expires", "7d", "--revoke", "6"});
    ASSERT_EQ(r.code, 0) << r.err;
    Json renewed = manifest();
    const std::int64_t remade = renewed["madeAt"];
    EXPECT_GE(remade, madeAt);
    EXPECT_EQ(r.out, "re-signed PatchAssetInfo.json of " + patch + " with " + newKey + " (public key " + publicOf(newKey) +
                         ")\n" + "asset version 8, made at " + UtcText(remade) + ", expires at " +
                         UtcText(remade + 7 * 86400) + ", revokes 4, 5, 6\n");
    EXPECT_EQ(renewed["expiresAt"], remade + 7 * 86400);
    EXPECT_EQ(renewed["rollout"], built["rollout"]) << "kept without --rollout";
    EXPECT_EQ(renewed["revoked"], Json({4, 5, 6}));
    for (const char* member : {"bigVersion", "assetVersion", "baseCodePackMd5", "details"})
        EXPECT_EQ(renewed[member], built[member]) << member;
    EXPECT_TRUE(verifies(newKey));
    EXPECT_FALSE(verifies(oldKey));
    auto unchanged = Listing(patch);
    for (const char* own : {"PatchAssetInfo.json", "PatchAssetInfo.json.sig"}) {
        EXPECT_NE(unchanged[own], files.at(own)) << own;
        unchanged[own] = files.at(own);
    }
    EXPECT_EQ(unchanged, files);

    // Widened: the ramp goes, the share is the one given.
    ASSERT_EQ(Qorpack({"resign", patch, "--key", newKey, "--rollout", "50"}).code, 0);
    EXPECT_EQ(manifest()["rollout"], Json({{"percent", 50.0}}));
    EXPECT_EQ(manifest()["expiresAt"], manifest()["madeAt"].get<std::int64_t>() + 30 * 86400);
}

TEST_F(QorpackPatch, ResignRefusesAChangedVersionAndBadDurations) {
    BuildApp();
    WriteChanged(tmp_ / "changed");
    const std::string key = tmp_ / "keys/release", patch = tmp_ / "patch";
    ASSERT_EQ(Qorpack({"keygen", "--out", key}).code, 0);
    ASSERT_EQ(
        Qorpack({"patch", "--app", app(), "--changed", tmp_ / "changed", "--out", patch, "--sign", key, "--layout", "flat"}).code,
        0);
    WriteFile(patch + "/UI/Main.json", "patched mainX");
    const auto before = Listing(patch);
    Ran r = Qorpack({"resign", patch, "--key", key});
    EXPECT_EQ(r.code, qorpack::kFailed);
    EXPECT_EQ(r.err, "qorpack: a file differs from its size or digest in the manifest (build the patch set again): " + patch +
                         "/UI/Main.json\n");
    EXPECT_EQ(Listing(patch), before);

    fs::create_directories(tmp_ / "plain");
    WriteFile(tmp_ / "plain/PatchAssetInfo.json", "{}");
    r = Qorpack({"resign", tmp_ / "plain", "--key", key});
    EXPECT_EQ(r.code, qorpack::kFailed);
    EXPECT_NE(r.err.find("not a patch set qorpack patch wrote (no .qorpack marker)"), std::string::npos) << r.err;

    for (const char* duration : {"0d", "12", "5w", "d", "-1h", "99999999999d"}) {
        SCOPED_TRACE(duration);
        r = Qorpack({"resign", patch, "--key", key, "--expires", duration});
        EXPECT_EQ(r.code, qorpack::kUsage);
        EXPECT_EQ(r.err, std::string("qorpack: --expires takes a duration such as 90s, 12h or 7d (a whole number above 0 and "
                                     "s, m, h or d): ") +
                             duration + "\n");
    }
    r = Qorpack({"patch", "--app", app(), "--changed", tmp_ / "changed", "--out", patch, "--rollout", "101"});
    EXPECT_EQ(r.code, qorpack::kUsage);
    EXPECT_EQ(Listing(patch), before);
}

TEST_F(QorpackPatch, RefusesBadInputsAndKeepsTheEarlierPatchSet) {
    BuildApp();
    WriteChanged(tmp_ / "good");
    const std::string out = tmp_ / "out/patch";
    ASSERT_EQ(Qorpack({"patch", "--app", app(), "--changed", tmp_ / "good", "--out", out}).code, 0);
    const std::string earlier = ReadFile(out + "/PatchAssetInfo.json");

    using Files = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* label;
        Files changed;                     // under the changed folder
        std::vector<std::string> extra;    // more arguments
        int code;
        std::string message;               // the one error line, after "qorpack: "
        std::string appDir = {};           // the application folder; empty: the one built above
        Files appFiles = {};               // written into appDir
        std::string linkToKey = {};        // a changed file made a link to good.key
    };
    const std::string dir = tmp_ / "changed";
    const std::string pem = ed25519::Generate().privatePem;
    WriteFile(tmp_ / "not.key", "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
    WriteFile(tmp_ / "good.key", pem);
    WriteFile(out + "/kept.key", pem);  // inside the earlier patch set, which a build replaces
    const std::vector<Case> cases = {
        {"version not above the application's", {{"UI/Main.json", "x"}}, {"--asset-version", "7"}, qorpack::kUsage,
         "--asset-version must be greater than the application's asset version 7: 7"},
        {"unsafe name", {{"UI/a\\b.json", "x"}}, {}, qorpack::kFailed,
         "unsafe asset name (a backslash): " + dir + "/UI/a\\b.json"},
        {"non-ASCII name", {{"UI/\xc3\xa9.json", "x"}}, {}, qorpack::kFailed,
         "unsafe asset name (not ASCII): " + dir + "/UI/\xc3\xa9.json"},
        {"the manifest's name", {{"patchassetinfo.json", "{}"}}, {}, qorpack::kFailed,
         "the patch set's manifest name is taken by a changed file: " + dir + "/patchassetinfo.json"},
        {"a folder of the manifest's name", {{"PatchAssetInfo.json/a.txt", "x"}}, {}, qorpack::kFailed,
         "the patch set's manifest name is taken by a changed file: " + dir + "/PatchAssetInfo.json/a.txt"},
        {"the signature's name", {{"PatchAssetInfo.json.SIG", "x"}}, {}, qorpack::kFailed,
         "the patch set's signature name is taken by a changed file: " + dir + "/PatchAssetInfo.json.SIG"},
        {"a missing key", {{"UI/Main.json", "x"}}, {"--sign", tmp_ / "none.key"}, qorpack::kFailed,
         "no such file: " + tmp_ / "none.key"},
        {"a key folder", {{"UI/Main.json", "x"}}, {"--sign", tmp_ / "out"}, qorpack::kFailed,
         "not a file: " + tmp_ / "out"},
        {"not a private key", {{"UI/Main.json", "x"}}, {"--sign", tmp_ / "not.key"}, qorpack::kFailed,
         "not an Ed25519 private key: " + tmp_ / "not.key"},
        {"a key among the changed files", {{"UI/Main.json", "x"}, {".release.key", pem}}, {"--sign", dir + "/.release.key"},
         qorpack::kFailed, "the signing key lies inside the changed folder: " + dir + "/.release.key"},
        {"a link to the key among the changed files", {{"UI/Main.json", "x"}}, {"--sign", tmp_ / "good.key"},
         qorpack::kFailed, "the signing key is a changed file: " + dir + "/UI/key.txt", {}, {}, "UI/key.txt"},
        {"a key inside the patch folder", {{"UI/Main.json", "x"}}, {"--sign", out + "/kept.key"}, qorpack::kFailed,
         "the signing key lies inside the patch folder: " + out + "/kept.key"},
        {"a good key and a refused name", {{"PatchAssetInfo.json.sig", "x"}}, {"--sign", tmp_ / "good.key"},
         qorpack::kFailed, "the patch set's signature name is taken by a changed file: " + dir + "/PatchAssetInfo.json.sig"},
        {"the code pack's name", {{"lua/a.lua", "x"}, {"Lua/lua_patch.pack", "x"}}, {}, qorpack::kFailed,
         "the patch code pack made from lua/ would replace a changed file: " + dir + "/Lua/lua_patch.pack"},
        {"empty folder", {{".hidden", "x"}}, {}, qorpack::kFailed, "nothing to patch in: " + dir},
        {"missing application", {{"UI/Main.json", "x"}}, {}, qorpack::kFailed, "no such folder: " + tmp_ / "none",
         tmp_ / "none"},
        {"base code pack inside a pack file", {{"lua/a.lua", "x"}}, {}, qorpack::kFailed,
         "Lua/lua_base.pack lies inside the pack file code.pack, not as a file of its own: " + tmp_ / "fake/AssetPackInfo.json",
         tmp_ / "fake",
         {{"Version.json", R"({"bigVersion": 1, "assetVersion": 1})"},
          {"AssetPackInfo.json", R"({"inAppPacks": ["code"], "packs": [{"name": "code", "type": 0,
              "details": [{"name": "Lua/lua_base.pack"}]}]})"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto& [name, contents] : c.changed) WriteFile(dir + "/" + name, contents);
        if (!c.linkToKey.empty()) fs::create_symlink(tmp_ / "good.key", dir + "/" + c.linkToKey);
        for (const auto& [name, contents] : c.appFiles) WriteFile(c.appDir + "/" + name, contents);

        std::vector<std::string> args = {"patch", "--app", c.appDir.empty() ? app() : c.appDir, "--changed", dir, "--out", out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Ran r = Qorpack(args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, "qorpack: " + c.message + "\n");
        EXPECT_EQ(ReadFile(out + "/PatchAssetInfo.json"), earlier);
        EXPECT_FALSE(fs::exists(out + "/PatchAssetInfo.json.sig"));
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp_ / "out"), fs::directory_iterator()), 1) << "nothing left beside it";
    }
}

}  // namespace
}  // namespace qor::test
