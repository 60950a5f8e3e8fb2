// The demo's hot update end to end, in process: qorpack builds the patch set from demo/patch for
// the built demo package, qorserve serves it on 127.0.0.1, and the demo game (told the server by
// QOR_UPDATE_SERVER) downloads it, reloads and plays on with it; or, when the update fails,
// plays on as shipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/HostCommands.h"
#include "assets/AssetRecords.h"
#include "pack/QorFilePacker.h"
#include "qorpack/Commands.h"
#include "qorserve/StaticServer.h"
#include "support/Ports.h"
#include "support/TestSupport.h"
#include "util/MD5Helper.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

constexpr double kStep = 1.0 / 30;  // the game's fixed step: its 3 s flow takes about 90 frames
// Only a safety net: the downloads progress in real time while fixed-step frames spin, so the
// frames they take vary from run to run (some thousands); the game quits by itself long before.
constexpr std::int64_t kFrameCap = 2'000'000;
constexpr const char* kShippedGreeting = "[demo] hello from the demo (Lua 5.3)";
constexpr const char* kGreeting = "[demo] hello from the demo";

// The patch set of demo/patch for the built demo package, served from a background thread. The
// demo's fight is left out here (its own test is below): these tests follow the update's road.
class DemoUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QOR_DEMO_FIGHT", "0", 1);
        std::ostringstream out, err;
        ASSERT_EQ(qorpack::Run({"patch", "--app", QOR_DEMO_APP, "--changed", QOR_DEMO_PATCH, "--out", served(), "--layout",
                               "flat"},
                              out, err),
                  qorpack::kOk)
            << err.str();
        const auto manifest =
            engine::json::FromJson<PatchAssetInfo>(ReadFile(served() + "/PatchAssetInfo.json"));
        ASSERT_TRUE(manifest);
        manifest_ = *manifest;
        ASSERT_EQ(manifest_.assetVersion, 2);
        ASSERT_EQ(manifest_.details.size(), 2u);  // the patch code pack and the main screen
    }
    void TearDown() override {
        StopServing();
        unsetenv("QOR_DEMO_FIGHT");
    }

    std::string served() const { return tmp_ / "served"; }
    std::string data(std::string_view rel = {}) const { return tmp_ / ("data/" + std::string(rel)); }

    // Serves served() on a free port and names it to the game.
    void Serve() {
        server_ = std::make_unique<qorserve::StaticServer>(served(), serverLog_);
        server_->Bind(0);
        thread_ = std::thread([this] { server_->Run(); });
        setenv("QOR_UPDATE_SERVER", server_->Url().c_str(), 1);
    }
    // Names a server to the game on a port that nothing listens on: one the system handed out
    // to a socket that is closed again without listening.
    void ServeNothing() {
        const int port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        setenv("QOR_UPDATE_SERVER", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    }
    void StopServing() {
        unsetenv("QOR_UPDATE_SERVER");
        if (server_) server_->Stop();
        if (thread_.joinable()) thread_.join();
        server_.reset();
    }

    // Plays the demo from boot to its quit (or the frame cap); the exit code.
    int Play(std::int64_t frameCap = kFrameCap) {
        std::ostringstream err;
        app::RunOptions run{{QOR_DEMO_APP, data()}, frameCap, kStep};
        run.sdkAnswer = java::SdkAnswer::Ok;
        const int rc = app::RunGame(run, err);
        if (rc == app::kRunOk) {
            EXPECT_EQ(err.str(), "");  // every other outcome prints its line
        }
        return rc;
    }

    // The log texts of every level, in order.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const LogLine& line : log_.lines()) texts.push_back(line.text);
        return texts;
    }

    TempDir tmp_;
    LogCapture log_;
    PatchAssetInfo manifest_;
    std::ostringstream serverLog_;  // written by the server's threads; read only after TearDown
    std::unique_ptr<qorserve::StaticServer> server_;
    std::thread thread_;
};

// Expects a line holding each fragment, each after the previous one's; gives the index of the
// first fragment's line (npos when missing).
std::size_t ExpectInOrder(const std::vector<std::string>& texts, const std::vector<std::string>& fragments) {
    std::size_t first = std::string::npos, from = 0;
    for (const std::string& fragment : fragments) {
        std::size_t i = from;
        while (i < texts.size() && texts[i].find(fragment) == std::string::npos) ++i;
        if (i == texts.size()) {
            ADD_FAILURE() << "no line with \"" << fragment << "\" in order in " << ::testing::PrintToString(texts);
            return first;
        }
        if (fragment == fragments.front()) first = i;
        from = i + 1;
    }
    return first;
}

// The files below `dir` (none when it is missing), relative, sorted.
std::vector<std::string> FilesUnder(const std::string& dir) {
    std::vector<std::string> files;
    if (!fs::exists(dir)) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), dir).generic_string());
    std::sort(files.begin(), files.end());
    return files;
}

int CountStartingWith(const std::vector<std::string>& texts, std::string_view prefix) {
    int n = 0;
    for (const std::string& t : texts) n += t.starts_with(prefix);
    return n;
}

TEST_F(DemoUpdate, DownloadsThePatchReloadsAndPlaysOnPatched) {
    Serve();
    ASSERT_EQ(Play(), app::kRunOk);

    const std::vector<std::string> texts = Texts();
    const std::vector<std::string> road = {
        kShippedGreeting, "main screen 'qorhost demo' with 3 buttons", "hot update: asset version 1 -> 2, 2 files",
        "hot update: 2/2 files, 0.5 KiB of 0.5 KiB", "PatchUpdater: switched to asset version 2 (was 1)",
        "hot update: switched to asset version 2; reloading", "PatchUpdater: asset version 2 is on probation (start 1 of 2)",
        "AssetFileManager.Init 15 assets", "patched: asset version 2", "with 4 buttons (pack Patch",
        "PatchUpdater: asset version 2 started well", "hot update: up to date (asset version 2)", "flow: done after",
        "activity call MyStopApp"};
    const std::size_t first = ExpectInOrder(texts, road);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(texts[first], kShippedGreeting);  // before the reload the shipped module greets
    EXPECT_EQ(CountStartingWith(texts, kGreeting), 2) << ::testing::PrintToString(texts);
    EXPECT_FALSE(log_.contains("stopped at the frame cap"));
    EXPECT_TRUE(log_.texts(engine::LogLevel::Error).empty())
        << ::testing::PrintToString(log_.texts(engine::LogLevel::Error));

    EXPECT_EQ(ReadFile(data("Patch/PatchAssetInfo.json")), ReadFile(served() + "/PatchAssetInfo.json"));
    EXPECT_EQ(FilesUnder(data("Patch")), (std::vector<std::string>{"Lua/lua_patch.pack", "PatchAssetInfo.json", "UI/Main.json"}));
    for (const PatchAssetDetail& d : manifest_.details) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(fs::is_regular_file(data("Patch/" + d.name)));
        EXPECT_EQ(SystemExt::MD5Helper::ComputeFileHash(data("Patch/" + d.name)), d.md5);
    }
}

// A player on the shipped version: the changed main screen comes as a delta from the package's
// own (inside its pack file, read where the catalogue reads it), the code pack whole.
TEST_F(DemoUpdate, TheMainScreenComesByDeltaFromTheShippedPackage) {
    std::ostringstream out, err;
    ASSERT_EQ(qorpack::Run({"patch", "--app", QOR_DEMO_APP, "--changed", QOR_DEMO_PATCH, "--out", served(),
                            "--delta-from", QOR_DEMO_APP},
                           out, err),
              qorpack::kOk)
        << err.str();
    ASSERT_NE(out.str().find("  delta from "), std::string::npos) << out.str();
    Serve();
    ASSERT_EQ(Play(), app::kRunOk);
    EXPECT_TRUE(log_.contains("PatchUpdater: UI/Main.json by delta from the shipped file"))
        << ::testing::PrintToString(Texts());
    EXPECT_FALSE(log_.contains("the whole file is fetched"));
    EXPECT_TRUE(log_.contains("with 4 buttons (pack Patch"));
    EXPECT_EQ(FilesUnder(data("Patch")), (std::vector<std::string>{"Lua/lua_patch.pack", "PatchAssetInfo.json", "UI/Main.json"}));
}

TEST_F(DemoUpdate, AFailedUpdateLeavesTheGameAsShipped) {
    struct Case {
        const char* name;
        void (*spoil)(const std::string& served);  // what goes wrong in the served set; null:
                                                   // a port that nothing listens on
        std::vector<std::string> errors;           // fragments of the error lines, in order
        std::vector<std::string> kept;             // the files left in Patch/
    };
    static const std::string corrupt = "UI/Main.json";  // the manifest's second file
    const std::string stopped = "hot update: stopped (";
    const Case cases[] = {
        {"no server", nullptr, {"PatchUpdater: http://127.0.0.1:", stopped}, {}},
        {"a corrupt file",
         [](const std::string& served) {
             // Same size, other bytes: every try downloads it whole and fails on the digest.
             const std::string path = served + "/" + corrupt;
             WriteFile(path, std::string(fs::file_size(path), 'x'));
         },
         {"PatchUpdater: http://127.0.0.1:", stopped},
         {}},  // the verified code pack waits in Patch.next/ for a later resume
        {"a name that leaves the patch folder",
         [](const std::string& served) {
             const std::string path = served + "/PatchAssetInfo.json";
             std::string text = ReadFile(path);
             const std::size_t at = text.find("\"" + corrupt + "\"");
             text.replace(at + 1, corrupt.size(), "../Main.json");
             WriteFile(path, text);
         },
         {"the name '../Main.json' is not one the patch folder can hold", stopped},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StopServing();
        fs::remove_all(data());
        log_.clear();
        if (c.spoil) {
            c.spoil(served());
            Serve();
        } else {
            ServeNothing();
        }
        ASSERT_EQ(Play(), app::kRunOk);

        const std::vector<std::string> texts = Texts();
        const std::vector<std::string> errors = log_.texts(engine::LogLevel::Error);
        ASSERT_EQ(errors.size(), c.errors.size()) << ::testing::PrintToString(errors);
        for (std::size_t i = 0; i < errors.size(); ++i) EXPECT_NE(errors[i].find(c.errors[i]), std::string::npos) << errors[i];
        ExpectInOrder(texts, {kShippedGreeting, "with 3 buttons", c.errors.back(), "flow: done after", "activity call MyStopApp"});
        if (std::string_view(c.name) == "a corrupt file") {
            EXPECT_EQ(FilesUnder(data("Patch.next")), (std::vector<std::string>{".journal", "Lua/lua_patch.pack", "UI/Main.json"}));
        }
        EXPECT_EQ(CountStartingWith(texts, kGreeting), 1);
        EXPECT_FALSE(log_.contains("reloading"));
        EXPECT_FALSE(log_.contains("stopped at the frame cap"));

        EXPECT_EQ(FilesUnder(data("Patch")), c.kept);
        EXPECT_FALSE(fs::exists(data("Patch.state")));
    }
}

TEST_F(DemoUpdate, APatchBuiltAgainstAnotherBaseIsSetAsideAndTheShippedGameRuns) {
    ServeNothing();
    ASSERT_EQ(Play(), app::kRunOk);  // a first start on this device: the build is recorded
    ASSERT_FALSE(fs::exists(data("Patch")));

    // The served patch set as if it had been downloaded for another build: its code pack
    // records another base digest (the same length, so the pack stays well formed).
    fs::copy(served(), data("Patch"), fs::copy_options::recursive);
    const std::string codePack = data("Patch/Lua/lua_patch.pack");
    const std::string oldPackMd5 = SystemExt::MD5Helper::ComputeFileHash(codePack);
    {
        const auto ext = QorFilePacker::FromFile(codePack)->GetExtData();
        ASSERT_TRUE(ext);
        QorFilePacker::FromFile(codePack)->Release();
        const std::string recorded(ext->begin(), ext->end());
        std::string bytes = ReadFile(codePack);
        const std::size_t at = bytes.find(recorded);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, recorded.size(), std::string(recorded.size(), '0'));
        WriteFile(codePack, bytes);
    }
    std::string manifest = ReadFile(data("Patch/PatchAssetInfo.json"));
    const std::size_t at = manifest.find(oldPackMd5);
    ASSERT_NE(at, std::string::npos);
    manifest.replace(at, oldPackMd5.size(), SystemExt::MD5Helper::ComputeFileHash(codePack));
    WriteFile(data("Patch/PatchAssetInfo.json"), manifest);
    log_.clear();

    ASSERT_EQ(Play(), app::kRunOk);
    const std::vector<std::string> texts = Texts();
    ExpectInOrder(texts, {"基础包MD5与补丁包MD5不匹配 patchBaseMd5: " + std::string(32, '0'),
                          "删除Patch目录 Lua/lua_patch.pack与基础包不匹配", kShippedGreeting, "with 3 buttons",
                          "flow: done after", "activity call MyStopApp"});
    EXPECT_FALSE(log_.contains("cannot find script"));
    EXPECT_FALSE(log_.contains("with 4 buttons"));
    EXPECT_EQ(FilesUnder(data("Patch")), std::vector<std::string>{});
}

// The served patch set as if it had been made for another build: its code pack records another
// base digest (the same length, so the pack stays well formed) and the manifest lists that pack.
// The manifest's own base member is set to `base`, or dropped (a set made before the manifest
// named its base) when `base` is empty.
void MadeForAnotherBase(const std::string& dir, const std::string& base) {
    const std::string codePack = dir + "/Lua/lua_patch.pack";
    const std::string oldPackMd5 = SystemExt::MD5Helper::ComputeFileHash(codePack);
    const auto ext = QorFilePacker::FromFile(codePack)->GetExtData();
    ASSERT_TRUE(ext);
    QorFilePacker::FromFile(codePack)->Release();
    const std::string recorded(ext->begin(), ext->end());
    std::string bytes = ReadFile(codePack);
    bytes.replace(bytes.find(recorded), recorded.size(), std::string(recorded.size(), '0'));
    WriteFile(codePack, bytes);

    std::string manifest = ReadFile(dir + "/PatchAssetInfo.json");
    manifest.replace(manifest.find(oldPackMd5), oldPackMd5.size(), SystemExt::MD5Helper::ComputeFileHash(codePack));
    const std::string member = "\"baseCodePackMd5\": \"" + recorded + "\",";
    const std::size_t at = manifest.find(member);
    ASSERT_NE(at, std::string::npos) << manifest;
    manifest.replace(at, member.size(), base.empty() ? "" : "\"baseCodePackMd5\": \"" + base + "\",");
    WriteFile(dir + "/PatchAssetInfo.json", manifest);
}

// The scripts update at every start: a version set aside for another base used to be fetched,
// switched in and reloaded again and again. Now a manifest that names another base is refused
// before any file is fetched, and one that does not is set aside once and not fetched again.
TEST_F(DemoUpdate, APatchForAnotherBaseIsFetchedAtMostOnceAndTheShippedGameRuns) {
    const std::string pristine = tmp_ / "pristine";
    fs::copy(served(), pristine, fs::copy_options::recursive);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "the manifest names the base" : "the manifest does not name the base");
        StopServing();
        fs::remove_all(data());
        fs::remove_all(served());
        fs::copy(pristine, served(), fs::copy_options::recursive);
        MadeForAnotherBase(served(), named ? std::string(32, '0') : "");
        Serve();
        log_.clear();
        // A few thousand frames: the loop there was reloaded about every ten.
        ASSERT_EQ(Play(20000), app::kRunOk);

        const std::vector<std::string> texts = Texts();
        EXPECT_FALSE(log_.contains("stopped at the frame cap"));
        EXPECT_FALSE(log_.contains("started well"));
        EXPECT_FALSE(log_.contains("with 4 buttons"));
        if (named) {
            ExpectInOrder(texts, {kShippedGreeting, "this patch is for another build of the game", "hot update: stopped (",
                                  "flow: done after", "activity call MyStopApp"});
            EXPECT_FALSE(log_.contains("reloading"));
            EXPECT_FALSE(log_.contains("基础包MD5与补丁包MD5不匹配"));
        } else {
            ExpectInOrder(texts, {kShippedGreeting, "hot update: switched to asset version 2; reloading",
                                  "基础包MD5与补丁包MD5不匹配 patchBaseMd5: " + std::string(32, '0'),
                                  "asset version 2 is for another build of the game; it is not fetched again",
                                  "删除Patch目录 Lua/lua_patch.pack与基础包不匹配", kShippedGreeting, "with 3 buttons",
                                  "this patch is for another build of the game; waiting for another version",
                                  "hot update: up to date (asset version 1)", "flow: done after", "activity call MyStopApp"});
            EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                                    [](const std::string& t) { return t.find("reloading") != std::string::npos; }),
                      1);
        }
        EXPECT_EQ(FilesUnder(data("Patch")), std::vector<std::string>{});

        // The next start does not fetch it either.
        log_.clear();
        ASSERT_EQ(Play(20000), app::kRunOk);
        EXPECT_FALSE(log_.contains("reloading"));
        EXPECT_FALSE(log_.contains("hot update: asset version 1 -> 2"));
    }
}

// A patched entry that raises at start: the version stays on probation through two failed
// starts, the third start restores the shipped version, and the server's offer of that version
// is not taken again.
TEST_F(DemoUpdate, APatchThatFailsToStartTwiceIsRolledBack) {
    const std::string broken = tmp_ / "broken";
    fs::copy(QOR_DEMO_PATCH, broken, fs::copy_options::recursive);
    WriteFile(broken + "/lua/Entry/lua_entry.lua", "error(\"the patched entry is broken\")\n");
    std::ostringstream out, err;
    ASSERT_EQ(qorpack::Run({"patch", "--app", QOR_DEMO_APP, "--changed", broken, "--out", served()}, out, err),
              qorpack::kOk)
        << err.str();
    Serve();

    EXPECT_EQ(Play(), app::kRunEntryFailed);  // updated, reloaded, and the patched entry raises
    EXPECT_TRUE(log_.contains("PatchUpdater: asset version 2 is on probation (start 1 of 2)"));
    log_.clear();
    EXPECT_EQ(Play(), app::kRunEntryFailed);
    EXPECT_TRUE(log_.contains("PatchUpdater: asset version 2 is on probation (start 2 of 2)"));
    log_.clear();
    EXPECT_EQ(Play(), app::kRunOk);
    ExpectInOrder(Texts(), {"PatchUpdater: asset version 2 failed to start twice; the version before it is restored",
                            kShippedGreeting, "with 3 buttons",
                            "PatchUpdater: asset version 2 was rolled back after failing to start",
                            "hot update: up to date (asset version 1)", "flow: done after"});
    EXPECT_EQ(FilesUnder(data("Patch")), std::vector<std::string>{});
}

}  // namespace
}  // namespace qor::test
