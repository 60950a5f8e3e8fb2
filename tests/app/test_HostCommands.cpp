#include <gtest/gtest.h>

#include <fstream>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "support/TestSupport.h"
#include "app/HostCommands.h"
#include "platform/engine/core/Trace.h"
#include "util/Log2File.h"
#include "util/MD5Helper.h"
#include "pack/QorFilePacker.h"

namespace qor::test {
namespace {

// What one command left behind. The streams are kept apart because a failing listing must leave
// out empty and put its single line in err.
struct CommandResult {
    int rc;
    std::string out, err;
};

// Lists the assets of the package under root. Both streams are local, so a second call on the same
// folder starts with empty text and its result holds nothing of the first.
CommandResult Assets(const TempDir& root) {
    std::ostringstream out, err;
    int rc = app::RunAssets({root / "app", root / "data"}, out, err);
    return {rc, out.str(), err.str()};
}

TEST(QorhostAssets, PrintsSortedEntriesThenTheVersion) {
    TempDir root;
    LogCapture quiet;
    // The members stand in another order than the printed version: bigVersion 1, appVersion 2 and
    // assetVersion 4 give 1.2.4, so the asset version comes last.
    WriteFile(root / "app/Version.json",
              R"({"bigVersion":1,"assetVersion":4,"appVersion":2,"appGit":"g","branch":"dev","buildType":"rel"})");
    // Only b.txt is written, yet the listing shows a.txt with location App as well: the entries of
    // an in-app pack of single files are placed without looking for each file.
    WriteFile(root / "app/cfg/b.txt", "b");
    // The manifest names b.txt before a.txt, so the expected output, a.txt first, can only come
    // from sorting.
    WriteFile(root / "app/AssetPackInfo.json", R"({"inAppPacks": ["cfg"], "packs": [
        {"name": "cfg", "type": 1, "details": [{"name": "b.txt", "md5": "MB"}, {"name": "a.txt", "md5": "MA"}]}]})");

    CommandResult r = Assets(root);
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string app = root / "app";
    EXPECT_EQ(r.out, "name:a.txt path:" + app + "/cfg/a.txt packName:cfg type:Single md5:MA location:App offset:0\n" +
                         "name:b.txt path:" + app + "/cfg/b.txt packName:cfg type:Single md5:MB location:App offset:0\n" +
                         "Version 1.2.4 branch:dev buildType:rel\n");
}

TEST(QorhostAssets, FailureIsOneLineNamingTheFile) {
    TempDir root;
    LogCapture quiet;
    // The manifest is there, so the version file is the only start-up file that is absent and the
    // one the error has to name.
    WriteFile(root / "app/AssetPackInfo.json", "{}");
    CommandResult missing = Assets(root);
    EXPECT_EQ(missing.rc, 1);
    EXPECT_TRUE(missing.out.empty());
    EXPECT_NE(missing.err.find("Version.json"), std::string::npos) << missing.err;
    // The first line break being the last character means exactly one finished line. For an empty
    // text both sides would be npos and equal, so the check above for the file name is what rules
    // out an empty error.
    EXPECT_EQ(missing.err.find('\n'), missing.err.size() - 1);

    // The text stops after the key, so the file can be opened but not parsed. This must fail in
    // the same one-line form as the absent file.
    WriteFile(root / "app/Version.json", "{\"appGit\": ");
    CommandResult bad = Assets(root);
    EXPECT_EQ(bad.rc, 1);
    EXPECT_NE(bad.err.find("Version.json"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find('\n'), bad.err.size() - 1);
}

// A tiny package: the version, a manifest naming the base code pack, and the code pack with
// the entry scripts the cases choose from.
void WriteTinyPackage(const TempDir& root, const std::map<std::string, std::string>& moreEntries = {}) {
    WriteFile(root / "app/Version.json", R"({"appGit":"g"})");
    WriteFile(root / "app/AssetPackInfo.json", R"({"inAppPacks": ["code"], "packs": [{"name": "code", "type": 1,
        "details": [{"name": "Lua/lua_base.pack", "md5": ""}]}]})");
    TempDir scripts;
    WriteFile(scripts / "entry/lua_entry.bytes", R"(
        local frames = 0
        return {
            update = function()
                frames = frames + 1
                if frames == 3 then engine.Engine.RequestQuit() end
            end,
            destroy = function() engine.Log.Info("tiny destroy after " .. frames) end,
        })");
    WriteFile(scripts / "entry/idle.bytes", "return { update = function() end }");
    WriteFile(scripts / "entry/broken.bytes", "error('tiny entry broke')");
    WriteFile(scripts / "entry/update_breaks.bytes", R"(
        local frames = 0
        return {
            update = function()
                frames = frames + 1
                if frames == 2 then error('tiny update broke\n\tin frame 2', 0) end
            end,
            destroy = function() engine.Log.Info("tiny destroy after " .. frames) end,
        })");
    WriteFile(scripts / "entry/app_name.bytes", R"(
        engine.Log.Info("app name: " .. SDKShell.getInstance():getAppName())
        engine.Engine.RequestQuit()
        return {})");
    WriteFile(scripts / "entry/input_probe.bytes", R"(
        local es = engine.EventSystem.current
        assert(es and es.object.name == "EventSystem", "the event system of scene 1")
        return {
            update = function()
                local f = engine.Time.frameCount
                if engine.Input.GetMouseButtonDown(0) then
                    local x, y = engine.Input.GetMousePosition()
                    engine.Log.Info(("probe: mouse down at %g %g in frame %d"):format(x, y, f))
                end
                if engine.Input.GetKeyDown("submit") then engine.Log.Info("probe: submit in frame " .. f) end
                if engine.Input.GetKeyDown("quit") then engine.Engine.RequestQuit() end
            end,
        })");
    WriteFile(scripts / "entry/update_error.bytes", R"(
        function error_modify_msg(m) return m end
        local frames = 0
        return { update = function() frames = frames + 1; if frames == 2 then error('update broke') end end })");
    WriteFile(scripts / "entry/timer_error.bytes", R"(
        function error_modify_msg(m) return m end
        LuaTimer.Add(0.05, 0, function() error('timer broke') end)
        return { update = function() end })");
    for (const auto& [name, text] : moreEntries) WriteFile(scripts / ("entry/" + name + ".bytes"), text);
    // os.exit in the second update, with each kind of code.
    for (const auto& [name, code] : {std::pair{"exit_none", ""}, {"exit_true", "true"}, {"exit_false", "false"},
                                     {"exit_3", "3"}})
        WriteFile(scripts / fmt::format("entry/{}.bytes", name), fmt::format(R"(
            local frames = 0
            return {{
                update = function()
                    frames = frames + 1
                    if frames == 2 then
                        os.exit({})
                        engine.Log.Info("tiny os.exit returned")
                    end
                end,
                destroy = function() engine.Log.Info("tiny exit destroy after " .. frames) end,
            }})", code));
    std::filesystem::create_directories(root / "app/code/Lua");
    QorFilePacker::Pack(scripts.path(), root / "app/code/Lua/lua_base.pack");
}

TEST(QorhostRun, EndsWithTheGameAndTellsAFailedStart) {
    TempDir root;
    WriteTinyPackage(root);
    WriteFile(root / "values.json", R"({"getAppName": "Tiny"})");
    struct Case {
        const char* name;
        std::string entry;
        java::SdkAnswer sdk;
        std::string values;   // --sdk-values
        std::int64_t frames;  // the cap
        int rc;
        const char* err;      // fragment of the one error line; "" for none
        const char* log;      // fragment of the log
    };
    const Case cases[] = {
        {"quits by itself", "lua_entry", java::SdkAnswer::Ok, "", 100, 0, "", "tiny destroy after 3"},
        {"runs to the cap", "idle", java::SdkAnswer::Ok, "", 8, 0, "", "qorhost: stopped at the frame cap"},
        {"reads the SDK values", "app_name", java::SdkAnswer::Ok, root / "values.json", 100, 0, "", "app name: Tiny"},
        {"entry fails", "broken", java::SdkAnswer::Ok, "", 100, 2, "the entry script Lua/Entry/broken failed to start",
         "tiny entry broke"},
        {"entry missing", "nothing_here", java::SdkAnswer::Ok, "", 100, 2, "Lua/Entry/nothing_here failed to start",
         "Start cost time"},
        {"a script error stops the game", "update_breaks", java::SdkAnswer::Ok, "", 100, 2,
         "qorhost: a script error stopped the game: tiny update broke  in frame 2\n", "tiny destroy after 2"},
        {"SDK says false", "lua_entry", java::SdkAnswer::False, "", 100, 2, "the SDK failed to initialise",
         "sdk init failed!!!!!!!!!!!!!!"},
        {"SDK says nothing", "lua_entry", java::SdkAnswer::Silent, "", 6, 2, "did not start within 6 frames",
         "activity call SetSDKObjectOk"},
        {"values file missing", "lua_entry", java::SdkAnswer::Ok, root / "none.json", 100, 1, "none.json", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::ostringstream err;
        app::RunOptions run{{root / "app", root / "data"}, c.frames, 1.0 / 30};
        run.entryScript = c.entry;
        run.sdkAnswer = c.sdk;
        run.sdkValuesFile = c.values;
        EXPECT_EQ(app::RunGame(run, err), c.rc) << err.str();
        const std::string e = err.str();
        if (*c.err) {
            EXPECT_NE(e.find(c.err), std::string::npos) << e;
            EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
        } else {
            EXPECT_EQ(e, "");
        }
        if (*c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.log;
        }
        if (c.rc != 1) {
            EXPECT_TRUE(log.contains("scene 1 loaded"));
            EXPECT_TRUE(log.contains("AssetFileManager.Init 1 assets"));
        }
    }
}

// A script error after a good start (in update, in a timer) ends the run with 2; with keepGoing
// the game runs on to the cap, as on a device, and the run exits 0.
TEST(QorhostRun, AScriptErrorEndsTheRunUnlessKeepGoing) {
    TempDir root;
    WriteTinyPackage(root);
    struct Case {
        const char* entry;
        bool keepGoing;
        int rc;
        const char* message;  // the error's message; "" for none
    };
    const Case cases[] = {
        {"update_error", false, app::kRunEntryFailed, "update broke"},
        {"timer_error", false, app::kRunEntryFailed, "timer broke"},
        {"update_error", true, app::kRunOk, "update broke"},
        {"timer_error", true, app::kRunOk, "timer broke"},
        {"idle", true, app::kRunOk, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + (c.keepGoing ? " --keep-going" : ""));
        LogCapture log;
        std::ostringstream err;
        app::RunOptions run{{root / "app", root / "data"}, 20, 1.0 / 30};
        run.entryScript = c.entry;
        run.keepGoing = c.keepGoing;
        EXPECT_EQ(app::RunGame(run, err), c.rc) << err.str();
        EXPECT_EQ(log.contains("qorhost: stopped at the frame cap"), c.keepGoing);
        if (!c.keepGoing) {
            EXPECT_NE(err.str().find(std::string("qorhost: a script error stopped the game: ")), std::string::npos);
            EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        } else {
            EXPECT_EQ(err.str(), "");
            EXPECT_EQ(log.contains("--keep-going ran on"), *c.message != 0);
            if (*c.message) {
                EXPECT_TRUE(log.contains(c.message));
            }
        }
    }
}

// A listening socket on 127.0.0.1 that never accepts: a request to it waits for its answer.
class SilentPort {
public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~SilentPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow.bin"; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A run that the frame cap ends while a download is still on its way says so in the log.
TEST(QorhostRun, TheFrameCapNamesOutsideWorkStillPending) {
    SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    TempDir root;
    WriteTinyPackage(root, {{"downloading", "local d = QorDownloadHttp(); d:Start('" + silent.url() +
                                                "', 0, '', 0)\nreturn { destroy = function() d:Stop() end }"}});
    const std::string warning =
        "qorhost: the frame cap ended the run with outside work still pending (a download); give --frames more "
        "frames to let it finish";
    for (const char* entry : {"downloading", "idle"}) {
        SCOPED_TRACE(entry);
        LogCapture log;
        std::ostringstream err;
        app::RunOptions run{{root / "app", root / "data"}, 8, 1.0 / 30};
        run.entryScript = entry;
        EXPECT_EQ(app::RunGame(run, err), app::kRunOk) << err.str();
        EXPECT_TRUE(log.contains("qorhost: stopped at the frame cap"));
        EXPECT_EQ(log.contains(warning), std::string(entry) == "downloading");
    }
}

TEST(QorhostRun, QuitsInTheFramesItNeedsAndStopsTheSdkLast) {
    TempDir root;
    WriteTinyPackage(root);
    LogCapture log;
    std::ostringstream err;
    // No entry script is set, yet the text of lua_entry is expected below, so this also pins the
    // default entry.
    app::RunOptions run{{root / "app", root / "data"}, 100, 1.0 / 30};
    ASSERT_EQ(app::RunGame(run, err), 0) << err.str();
    // Scene 0, scene 1 (readiness announced), the "ok" starts the script, three updates.
    EXPECT_TRUE(log.contains("qorhost: 6 frames run")) << ::testing::PrintToString(log.texts(engine::LogLevel::Info));
    const auto info = log.texts(engine::LogLevel::Info);
    const auto destroy = std::find(info.begin(), info.end(), "tiny destroy after 3");
    const auto stop = std::find(info.begin(), info.end(), "activity call MyStopApp");
    // find compares whole messages and returns the end when there is none. A missing destroy line
    // would be the end, which is not before anything, so this one check proves both that it exists
    // and that it comes first.
    EXPECT_LT(destroy, stop);
    EXPECT_NE(stop, info.end());
}

// libcrypto is loaded by the first hash: a run of the game that hashes nothing (a boot to its
// entry script) never pays for loading it.
TEST(QorhostRun, TheCryptoLibraryLoadsWithTheFirstHash) {
    const auto loaded = [] {
        void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
        if (lib) dlclose(lib);
        return lib != nullptr;
    };
    TempDir root;
    WriteTinyPackage(root);
    std::ostringstream err;
    app::RunOptions run{{root / "app", root / "data"}, 100, 1.0 / 30};
    ASSERT_EQ(app::RunGame(run, err), 0) << err.str();
    EXPECT_FALSE(loaded());
    EXPECT_EQ(SystemExt::MD5Helper::ComputeHash(std::string_view("abc")), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_TRUE(loaded());
}

// The scripts' os.exit is a clean quit at the end of the frame: destroy runs, the SDK is told
// to stop, the log file gets every line, and the run ends with the code given, read as plain
// Lua reads it.
TEST(QorhostRun, OsExitQuitsThroughTheEngineWithItsCode) {
    TempDir root;
    WriteTinyPackage(root);
    struct Case {
        const char* entry;
        int rc;
    };
    // A code other than 0 first: the C library's exit would end this test process with it.
    for (const Case& c : {Case{"exit_3", 3}, Case{"exit_false", 1}, Case{"exit_true", 0}, Case{"exit_none", 0}}) {
        SCOPED_TRACE(c.entry);
        LogCapture log;
        std::ostringstream err;
        const std::filesystem::path data = root / (std::string("data_") + c.entry);
        app::RunOptions run{{root / "app", data}, 100, 1.0 / 30};
        run.entryScript = c.entry;
        EXPECT_EQ(app::RunGame(run, err), c.rc);
        EXPECT_EQ(err.str(), c.rc == 0 ? "" : fmt::format("qorhost: the scripts quit with exit code {} (os.exit)\n", c.rc));
        const auto info = log.texts(engine::LogLevel::Info);
        const auto returned = std::find(info.begin(), info.end(), "tiny os.exit returned");
        const auto destroy = std::find(info.begin(), info.end(), "tiny exit destroy after 2");
        const auto stop = std::find(info.begin(), info.end(), "activity call MyStopApp");
        EXPECT_LT(returned, destroy);
        EXPECT_LT(destroy, stop);
        EXPECT_NE(stop, info.end());
        // The log file holds every line up to the end: those of the quit's frame and of destroy.
        std::string written;
        for (const auto& file : std::filesystem::directory_iterator(data / "logs")) {
            std::string bytes = ReadFile(file.path());
            Log2File::Scramble({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, Log2File::Keys);
            written += bytes;
        }
        EXPECT_NE(written.find("] tiny os.exit returned\n"), std::string::npos) << written;
        EXPECT_NE(written.find("] tiny exit destroy after 2\n"), std::string::npos) << written;
        EXPECT_NE(written.find("] activity call MyStopApp\n"), std::string::npos) << written;
    }
}

// The loading window's failure ends the run at once, well before the cap: the host could not
// start, and its one line carries the error the overlay shows.
TEST(QorhostRun, ABrokenPackageNeverStartsTheScripts) {
    TempDir root;
    LogCapture log;
    WriteFile(root / "app/AssetPackInfo.json", "{}");  // no Version.json: the loading window stays
    std::ostringstream err;
    app::RunOptions run{{root / "app", root / "data"}, 100, 1.0 / 30};
    EXPECT_EQ(app::RunGame(run, err), app::kRunHostFailed);
    EXPECT_TRUE(log.contains("scene 0 loaded"));
    EXPECT_FALSE(log.contains("scene 1 loaded"));
    EXPECT_FALSE(log.texts(engine::LogLevel::Error).empty());
    EXPECT_TRUE(log.contains("qorhost: 2 frames run")) << ::testing::PrintToString(log.texts(engine::LogLevel::Info));
    const std::string e = err.str();
    // rfind with position 0 can only match at the start, so this is a test for the prefix and not
    // for text somewhere in the line.
    EXPECT_EQ(e.rfind("qorhost: the host could not start: AssetFileManager.Init failed: ", 0), 0u) << e;
    EXPECT_NE(e.find("Version.json"), std::string::npos) << e;
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
}

// Preferences that cannot be written (the temporary file's place is a folder, which stops root
// too) do not hold the start: the overlay-install record is only a warning, and the game runs.
TEST(QorhostRun, UnwritablePreferencesStillStartTheGame) {
    TempDir root;
    WriteTinyPackage(root);
    std::filesystem::create_directories(root / "data/prefs.tsv.tmp");
    LogCapture log;
    std::ostringstream err;
    app::RunOptions run{{root / "app", root / "data"}, 100, 1.0 / 30};
    EXPECT_EQ(app::RunGame(run, err), app::kRunOk) << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(log.contains("tiny destroy after 3"));
    // The record's failure must show as a warning while the error stream stays empty, so the two
    // outputs are checked separately.
    const auto warnings = log.texts(engine::LogLevel::Warning);
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
        return w.find("app_git_ver not recorded") != std::string::npos;
    })) << ::testing::PrintToString(warnings);
}

// Scripted input reaches the scripts at its frames (scene 1 is up from frame 3 on); a bad input
// file stops the run before the engine starts, naming the file and the line.
TEST(QorhostRun, InputFileEventsReachTheScriptsInTheirFrames) {
    TempDir root;
    WriteTinyPackage(root);
    // Each line is a frame, an event and its values; the line with # is skipped. Move and press
    // share frame 12, so the probe, which reads the position in the update that sees the press,
    // must already get 540 960.
    WriteFile(root / "input.txt", "# probe\n12 mouse-move 540 960\n12 mouse-down 0\n13 mouse-up 0\n"
                                  "20 key-down submit\n21 key-up submit\n30 key-down quit\n");
    LogCapture log;
    std::ostringstream err;
    app::RunOptions run{{root / "app", root / "data"}, 100, 1.0 / 30};
    run.entryScript = "input_probe";
    run.inputFile = root / "input.txt";
    ASSERT_EQ(app::RunGame(run, err), app::kRunOk) << err.str();
    EXPECT_TRUE(log.contains("probe: mouse down at 540 960 in frame 12"));
    EXPECT_TRUE(log.contains("probe: submit in frame 20"));
    // The quit key goes down in frame 30 and the run ends with that frame, far below the cap of
    // 100.
    EXPECT_TRUE(log.contains("qorhost: 30 frames run"));

    // The first line is valid and the second lacks its button, so the expected message carries
    // line number 2.
    WriteFile(root / "bad.txt", "12 mouse-down 0\n13 mouse-up\n");
    run.inputFile = root / "bad.txt";
    std::ostringstream err2;
    EXPECT_EQ(app::RunGame(run, err2), app::kRunHostFailed);
    EXPECT_EQ(err2.str(),
              "qorhost: " + (root / "bad.txt") + ":2: mouse-up takes BUTTON (one value), got 0 argument(s)\n");
}

}  // namespace

// Pictures after the listed frames, logged with their paths; a folder that cannot be made is one
// error line per picture, the game still runs to its end, and the run reports the failure.
TEST(QorhostRun, SnapshotsAreWrittenAfterTheListedFrames) {
    TempDir root;
    WriteTinyPackage(root);
    LogCapture log;
    std::ostringstream err;
    app::RunOptions run{{root / "app", root / "data"}, 100, 1.0 / 30};
    // The tiny game ends after 6 frames, so 2 and 4 are reached and 500 is not. A listed frame
    // that never comes is no failure: the run still returns 0.
    run.snapshotFrames = {2, 4, 500};
    run.snapshotDir = root / "pictures";
    ASSERT_EQ(app::RunGame(run, err), 0) << err.str();
    EXPECT_TRUE(std::filesystem::exists(root / "pictures/snapshot-2.svg"));
    EXPECT_TRUE(std::filesystem::exists(root / "pictures/snapshot-4.svg"));
    EXPECT_FALSE(std::filesystem::exists(root / "pictures/snapshot-500.svg"));  // the game ended before
    EXPECT_TRUE(log.contains("qorhost: snapshot of frame 4 written to " + (root / "pictures/snapshot-4.svg")));

    // A folder cannot be made below a regular file, so both pictures that come due fail whatever
    // rights the test has.
    WriteFile(root / "blocked", "a file where the folder should be");
    run.snapshotDir = root / "blocked/pictures";
    std::ostringstream err2;
    EXPECT_EQ(app::RunGame(run, err2), app::kRunHostFailed);
    EXPECT_TRUE(log.contains("tiny destroy after 3"));
    const std::string e = err2.str();
    EXPECT_NE(e.find("qorhost: the snapshot of frame 2 could not be written: "), std::string::npos) << e;
    // The total counts the pictures that were due, 2 and 4. Frame 500 was never reached and is not
    // added.
    EXPECT_NE(e.find("qorhost: 2 snapshot(s) could not be written"), std::string::npos) << e;
}

// A profile of the run: written when asked for; one that cannot be written, or sampling without
// a file to sample into, is one line saying how to mend it, and the game does not run.
TEST(QorhostRun, AProfileIsWrittenOnlyWhenAskedForAndCanBeWritten) {
    TempDir root;
    WriteTinyPackage(root);
    LogCapture log;
    app::RunOptions run{{root / "app", root / "data"}, 100, 1.0 / 30};
    std::ostringstream err;
    ASSERT_EQ(app::RunGame(run, err), app::kRunOk) << err.str();
    EXPECT_FALSE(engine::trace::on());

    run.profileFile = root / "run.json";
    ASSERT_EQ(app::RunGame(run, err), app::kRunOk) << err.str();
    EXPECT_NE(ReadFile(root / "run.json").find("\"name\":\"Frame\""), std::string::npos);
    EXPECT_FALSE(engine::trace::on());

    struct Case {
        std::string file;
        double sampleMs;
        std::string says;
    };
    const Case cases[] = {
        {root / "missing/run.json", 0, "qorhost: cannot write the profile " + (root / "missing/run.json") +
                                           ": check that its folder exists and is writable\n"},
        {"", 5, "qorhost: Lua sampling writes to the profile: give --profile FILE.json with --profile-lua-sample\n"},
    };
    for (const Case& c : cases) {
        LogCapture caseLog;
        run.profileFile = c.file;
        run.profileLuaSampleMs = c.sampleMs;
        std::ostringstream caseErr;
        EXPECT_EQ(app::RunGame(run, caseErr), app::kRunHostFailed);
        EXPECT_EQ(caseErr.str(), c.says);
        EXPECT_FALSE(caseLog.contains("tiny destroy after")) << "the game ran";
    }
}

// The editor view of a scene as a picture: the preview scene's grids, cover, marker and volumes,
// an empty picture for a scene without gizmos (whose scripts never start), and the failures.
TEST(QorhostGizmos, WritesOneEditorDrawingPassOfTheSceneAsSvg) {
    TempDir root;
    WriteTinyPackage(root);
    LogCapture log;
    struct Case {
        int scene;
        int lines, polygons, circles, paths;  // the picture's elements
    } cases[] = {
        {2, 30, 2, 1, 2},  // 9 + 7 straight and 7 + 7 oblique grid lines; cover and marker; volumes
        {1, 0, 0, 0, 0},
        {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        const std::string file = root / ("scene-" + std::to_string(c.scene) + ".svg");
        std::ostringstream out, err;
        ASSERT_EQ(app::DrawGizmos({{root / "app", root / "data"}, c.scene, file}, out, err), 0) << err.str();
        // Each grid line has its label; the two barrier gizmos label their objects.
        const int shapes = c.lines * 2 + c.polygons + c.circles + c.paths + (c.scene == 2 ? 2 : 0);
        // For scene 2 the sum is 30 lines with 30 labels, 2 polygons, 1 circle, 2 paths and 2
        // object labels: 67 shapes. The other scenes give 0 and must still write a file.
        EXPECT_EQ(out.str(), fmt::format("scene {}: {} shapes, 0 dropped -> {}\n", c.scene, shapes, file));
        const std::string svg = ReadFile(file);
        // Counts opening tags by searching on from one character after the last hit. The callers
        // end the tag with a blank so that a longer element name starting with the same letters is
        // not counted.
        auto count = [&svg](const std::string& tag) {
            std::size_t n = 0;
            for (std::size_t at = svg.find(tag); at != std::string::npos; at = svg.find(tag, at + 1)) ++n;
            return static_cast<int>(n);
        };
        EXPECT_NE(svg.find(fmt::format("<title>scene {}, editor view</title>", c.scene)), std::string::npos);
        EXPECT_EQ(count("<line "), c.lines);
        EXPECT_EQ(count("<polygon "), c.polygons);
        EXPECT_EQ(count("<circle "), c.circles);
        EXPECT_EQ(count("<path "), c.paths);
    }
    EXPECT_FALSE(log.contains("tiny destroy"));  // no script ran
    // Checked before the two failing calls below, so it speaks only for the drawings that
    // succeeded.
    EXPECT_TRUE(log.texts(engine::LogLevel::Error).empty());

    std::ostringstream out, err;
    EXPECT_EQ(app::DrawGizmos({{root / "app", root / "data"}, 7, root / "x.svg"}, out, err), 1);
    EXPECT_EQ(err.str(), "qorhost: no scene 7 to draw\n");
    std::ostringstream out2, err2;
    // The folder missing/dir does not exist and the command does not make it. The summary goes to
    // out only after the picture is written, so out2 stays empty.
    EXPECT_EQ(app::DrawGizmos({{root / "app", root / "data"}, 2, root / "missing/dir/x.svg"}, out2, err2), 1);
    EXPECT_NE(err2.str().find("cannot write picture"), std::string::npos) << err2.str();
    EXPECT_TRUE(out2.str().empty());
}

// The log files read back: each file descrambled in order (a header before each when there are
// several), a missing one reported while the others are still decoded, and --follow printing
// what is appended meanwhile.
TEST(QorhostLogDecode, DescramblesFilesAndFollowsTheLastOne) {
    TempDir root;
    // Takes the text by value and scrambles that copy in place, so the literal at the call stays
    // readable and the result can go straight to a file.
    const auto scrambled = [](std::string text, std::uint8_t key) {
        Log2File::Scramble({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}, key);
        return text;
    };
    WriteFile(root / "a.txt", scrambled("[12/31/2023 23:59:07] one\n", Log2File::Keys));
    WriteFile(root / "b.txt", scrambled("[12/31/2023 23:59:08] two\n", 0x11));
    std::ostringstream out, err;
    // One file and no follow flag: the text comes out without a header.
    app::LogDecodeOptions decode{{root / "a.txt"}, Log2File::Keys};
    EXPECT_EQ(app::DecodeLogs(decode, out, err), 0);
    EXPECT_EQ(out.str(), "[12/31/2023 23:59:07] one\n");

    // Only out is emptied. err is kept and compared as a whole at the end, so that comparison also
    // covers the first call.
    out.str("");
    // b.txt is listed first and last. Only the last file is followed, so the line appended later
    // must show up under the second header alone.
    decode = {{root / "b.txt", root / "missing.txt", root / "b.txt"}, 0x11, true};
    int calls = 0;
    // Answers true, true, false, so following ends at the third call. The append happens in the
    // first call, after the file's old contents were there to be read. The new text is scrambled
    // by itself, so decoding it must not depend on what precedes it in the file.
    const auto keepFollowing = [&] {
        if (++calls == 1) {
            std::ofstream append(root / "b.txt", std::ios::binary | std::ios::app);
            append << scrambled("[12/31/2023 23:59:09] three\n", 0x11);
        }
        return calls < 3;
    };
    // The missing file makes the result 1, although the files around it are decoded and followed
    // as usual.
    EXPECT_EQ(app::DecodeLogs(decode, out, err, keepFollowing), 1);
    const std::string b = root / "b.txt";
    EXPECT_EQ(out.str(), "==> " + b + " <==\n[12/31/2023 23:59:08] two\n==> " + root / "missing.txt" + " <==\n==> " + b +
                             " <==\n[12/31/2023 23:59:08] two\n[12/31/2023 23:59:09] three\n");
    EXPECT_EQ(err.str(), "qorhost: cannot read " + root / "missing.txt" + "\n");
}

// A file that does not decode to our line form (not a log, or another key) is refused with a
// line saying so and nothing of it printed; an empty or cut-short log is still a log.
TEST(QorhostLogDecode, RefusesFilesThatAreNotOurLogsOrHaveAnotherKey) {
    TempDir root;
    const auto scrambled = [](std::string text, std::uint8_t key) {
        Log2File::Scramble({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}, key);
        return text;
    };
    const std::string line = "[01/02/2024 10:11:12] started\nsecond line of it\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool refused;
        std::string printed;
    };
    const Case cases[] = {
        {"a log", scrambled(line, Log2File::Keys), false, line},
        {"an empty log", "", false, ""},
        {"a log cut short", scrambled("[01/02/20", Log2File::Keys), false, "[01/02/20"},
        {"another key", scrambled(line, 0x11), true, ""},
        {"a picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), true, ""},
        {"plain text", "[not a log] at all\n", true, ""},
        {"a log not scrambled", line, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = root / "f.txt";
        WriteFile(file, c.bytes);
        std::ostringstream out, err;
        EXPECT_EQ(app::DecodeLogs({{file}, Log2File::Keys}, out, err), c.refused ? 1 : 0);
        EXPECT_EQ(out.str(), c.printed);
        if (c.refused) {
            EXPECT_EQ(err.str(), fmt::format("qorhost: {} is not a log of this game, or was scrambled with another key "
                                             "than 0x{:02X}: its decoded text does not begin with a "
                                             "\"[MM/DD/YYYY hh:mm:ss] \" line; give the build's key with --key\n",
                                             file, Log2File::Keys));
        } else {
            EXPECT_EQ(err.str(), "");
        }
    }
}

}  // namespace qor::test
