/*
 * Carries out the host program's commands: listing and verifying assets, playing the game, running
 * script tests, drawing a scene's editor view and decoding logs. A run goes from RunGame, which
 * holds the profile session, to RunTraced, which builds the engine, and on to RunFrames, which
 * ticks it; the outcome comes back as a RunResult and a ScriptHostWatch and becomes an exit code.
 * InstallConsole and InstallDebugger take part by wrapping hooks in RunOptions, so they have to be
 * called before RunGame. RunScriptTests uses the same hooks to drive one whole run per test file.
 * The catalogue, open packs, current activity and similar state belong to the process, so
 * WithCatalogue and ReleaseHostState drop them on success and on failure alike.
 */
#include "app/HostCommands.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "app/HostScenes.h"
#include "dev/ProjectBuild.h"
#include "assets/AssetFileManager.h"
#include "assets/AssetVerify.h"
#include "console/Console.h"
#include "debug/DebugServer.h"
#include "pack/QorFilePacker.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/core/OutsideWork.h"
#include "platform/engine/input/ScriptedInput.h"
#include "platform/engine/picture/SceneSnapshot.h"
#include "platform/engine/picture/SvgWriter.h"
#include "platform/engine/scene/EditorDrawing.h"
#include "platform/engine/scene/Engine.h"
#include "platform/java/JavaClass.h"
#include "platform/luart/LuaRuntime.h"
#include "profile/Profile.h"
#include "scripttest/ScriptTest.h"
#include "sdk/SDKCbRecvier.h"
#include "sdk/SDKShell.h"
#include "startup/DontDestroyOnLoadManager.h"
#include "startup/LuaEntry.h"
#include "startup/ScriptsLoader.h"
#include "startup/WinCSLoading.h"
#include "update/PatchUpdater.h"
#include "util/CsUtil.h"
#include "util/Log2File.h"

namespace qor::app {

namespace {

// Builds the asset catalogue as start-up does, runs `body` (its result is the command's), and
// drops the catalogue; a failure is one line on `err` and 1.
template <typename Body>
int WithCatalogue(const HostOptions& options, std::ostream& err, Body&& body) {
    // The engine lives inside the try, so when something throws it is already destroyed by the
    // time the handler drops the catalogue. On success the catalogue and packs go first, while the
    // engine still exists.
    try {
        engine::Engine engine(engine::EngineConfig{options.appDir, options.dataDir});
        // A listing is not a start: a switch cut short is completed, nothing is counted.
        PatchUpdater::Recover(AssetFileManager::LOCAL_DIR(), PatchUpdater::StartKind::Inspect);
        // Has to follow Recover, so that the catalogue is read after an interrupted switch has
        // been completed and not from a half-switched folder.
        AssetFileManager::Init();
        // Kept in a local because the catalogue must outlive the body, which walks its entries,
        // and must be gone before the result is returned.
        const int rc = body();
        AssetFileManager::Destroy();
        QorFilePacker::ReleaseAll();
        return rc;
    } catch (const std::exception& e) {
        // Reached from a throw at whatever point, even from the engine's constructor before Init
        // has run, so both calls must cope with having nothing to drop.
        AssetFileManager::Destroy();
        QorFilePacker::ReleaseAll();
        err << "qorhost: " << e.what() << '\n';
        return 1;
    }
}

// Where an entry's bytes live, for the verification's lines.
std::string Whereabouts(const AssetFileManager::AssetFile& entry) {
    // Packed entries are named by pack, inner path and offset. The largest 64-bit value serves as
    // the offset of an entry that its pack does not hold, and is left out of the text because it
    // is no real position.
    if (entry.type == AssetFileManager::FileType::Pack) {
        if (entry.offset == std::numeric_limits<std::uint64_t>::max())  // the pack lacks it
            return fmt::format("pack {} ({})", entry.packName, entry.path);
        return fmt::format("pack {} ({} at offset {})", entry.packName, entry.path, entry.offset);
    }
    // Only entries outside packs get here; for these, the pack name "Patch" marks a file in the
    // patch folder, and other names are shown beside the path.
    if (entry.packName == "Patch") return fmt::format("the patch folder ({})", entry.path);
    return fmt::format("{} (pack {})", entry.path, entry.packName);
}

// A size for people: bytes below a MiB, else MiB with one decimal.
std::string SizeText(std::uint64_t bytes) {
    // 1,048,575 prints as "1048575 bytes", 1,048,576 as "1.0 MiB" and 1,572,864 as "1.5 MiB".
    if (bytes < 1024 * 1024) return fmt::format("{} bytes", bytes);
    return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

}  // namespace

int RunAssets(const HostOptions& options, std::ostream& out, std::ostream& err) {
    return WithCatalogue(options, err, [&] {
        for (const auto& entry : AssetFileManager::AllAssetFiles()) out << entry->ToString() << '\n';
        const Version& v = *AssetFileManager::GetVersion();
        out << fmt::format("Version {0}.{1}.{2} branch:{3} buildType:{4}\n", v.bigVersion, v.appVersion,
                           v.assetVersion, v.branch, v.buildType);
        return 0;
    });
}

// Checks the entries one after another, lists the bad ones on `out` as they are found, and closes
// with a summary. Progress goes to `err`, so the report on `out` stays the same however long the
// check takes.
int VerifyAssets(const HostOptions& options, std::ostream& out, std::ostream& err,
                 std::chrono::milliseconds progressEvery) {
    return WithCatalogue(options, err, [&] {
        using Result = AssetCheck::Result;
        const auto entries = AssetFileManager::AllAssetFiles();
        // Indexed by the enumerator's value, so NoDigest must remain the highest one: a result
        // added after it would write past the end unless the bound is changed too.
        std::size_t counts[static_cast<int>(Result::NoDigest) + 1] = {};  // by Result
        std::uint64_t bytes = 0;
        bool badInApp = false, badInData = false;
        auto lastProgress = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const AssetFileManager::AssetFile& entry = *entries[i];
            const AssetCheck check = VerifyAssetFile(entry);
            ++counts[static_cast<int>(check.result)];
            bytes += check.bytes;
            const std::string expected = entry.md5.empty() ? "no digest" : entry.md5;
            switch (check.result) {
                case Result::Damaged:
                    out << fmt::format("damaged {} in {}: expected {}, found {}\n", entry.name, Whereabouts(entry),
                                       expected, check.actual);
                    break;
                case Result::Missing:
                case Result::Unreadable:
                    out << fmt::format("{} {} in {}: {}; expected {}\n",
                                       check.result == Result::Missing ? "missing" : "unreadable", entry.name,
                                       Whereabouts(entry), check.problem, expected);
                    break;
                // Intact files, those not on this device and those without a digest get no line of
                // their own; they appear only in the summary's counts.
                default:
                    break;
            }
            // The conditional picks which of the two flags to set, because a damaged package and
            // damaged data need different advice at the end.
            if (check.result == Result::Damaged || check.result == Result::Missing ||
                check.result == Result::Unreadable) {
                (entry.location == AssetFileManager::Location::App ? badInApp : badInData) = true;
            }
            const auto now = std::chrono::steady_clock::now();
            // The last entry prints no progress, since the summary follows at once. With an
            // interval of zero, three entries give progress lines after the first and the second.
            if (now - lastProgress >= progressEvery && i + 1 < entries.size()) {
                err << fmt::format("qorhost: verified {} of {} assets, {}\n", i + 1, entries.size(), SizeText(bytes));
                err.flush();
                lastProgress = now;
            }
        }
        const auto count = [&](Result r) { return counts[static_cast<int>(r)]; };
        const std::size_t bad = count(Result::Damaged) + count(Result::Missing) + count(Result::Unreadable);
        // Files not on this device are taken off the verified number, while files without a digest
        // stay in it: 10 entries with 2 not on the device read "verified 8 of 10 assets".
        out << fmt::format(
            "verified {} of {} assets ({}): {} intact, {} damaged, {} missing, {} unreadable; "
            "{} not on this device, {} without a digest\n",
            entries.size() - count(Result::NotOnDevice), entries.size(), SizeText(bytes),
            count(Result::Intact), count(Result::Damaged), count(Result::Missing), count(Result::Unreadable),
            count(Result::NotOnDevice), count(Result::NoDigest));
        // Only damaged, missing and unreadable files fail the command; files not on the device or
        // without a digest leave the result at 0.
        if (bad == 0) return 0;
        // Two separate tests, not an either-or: when both places hold bad files, both pieces of
        // advice are printed.
        if (badInApp) {
            err << "qorhost: the application package " << options.appDir
                << " is damaged: build or install it again\n";
        }
        if (badInData) {
            err << "qorhost: files in the data folder " << options.dataDir
                << " are damaged: delete the ones listed and start the game, which fetches them again\n";
        }
        return 1;
    });
}

// Clears what a run leaves in statics, so that a later run in the same process does not start with
// it; RunScriptTests makes one run per test file. RunTraced calls it after the engine's scope has
// closed, so the scripts' destruction calls still find this state in place.
void ReleaseHostState() {
    Log2File::CloseAfterQuit();
    CsUtil::ClearReleasers();
    ScriptsLoader::Destroy();
    DontDestroyOnLoadManager::Clear();
    AssetFileManager::Destroy();
    QorFilePacker::ReleaseAll();
    // A static callback, which would otherwise stay set after the objects of this run are gone.
    LuaEntry::onluaVMReloaded = nullptr;
    SDKShell::ReleaseInstance();
    try {
        java::Player::SetCurrentActivity(nullptr);
    } catch (const std::exception&) {
        // No player class: no activity to forget.
    }
}

namespace {

// How the run went.
struct RunResult {
    // Counts ticks, the one that ends the run included.
    std::int64_t frames = 0;
    bool sdkFailed = false;  // the SDK answered "false"
    bool capped = false;     // the frame cap ended the run
    std::string pendingAtCap;  // outside work pending when the cap's last frame began; empty: none
    int snapshotFailures = 0;
    int exitCode = 0;        // what the scripts gave os.exit; 0: nothing
};

// Writes the picture of the frame just run when it is one of the listed frames.
void TakeSnapshot(engine::Engine& engine, const RunOptions& options, std::ostream& err, RunResult& r) {
    // The listed numbers are compared with the engine's own frame count, not with the tick counter
    // in RunResult.
    const std::int64_t frame = engine.time().frameCount;
    if (std::find(options.snapshotFrames.begin(), options.snapshotFrames.end(), frame) == options.snapshotFrames.end())
        return;
    // Frame 120 goes to snapshot-120.svg in the snapshot folder; a later run with the same folder
    // and frame uses the same name.
    const std::string path = (std::filesystem::path(options.snapshotDir) / fmt::format("snapshot-{}.svg", frame)).string();
    try {
        std::filesystem::create_directories(options.snapshotDir);
        engine::WriteSceneSnapshot(engine, path);
        engine::Log::Info("qorhost: snapshot of frame {} written to {}", frame, path);
    } catch (const std::exception& e) {
        // A failed picture is counted, not thrown, so the game plays on; RunTraced turns the count
        // into a host failure once nothing worse has been found.
        ++r.snapshotFailures;
        err << "qorhost: the snapshot of frame " << frame << " could not be written: " << e.what() << '\n';
    }
}

// Runs frames until the engine quits. The cap, a failed start and a script error that stopped
// the game end it through a quit request, so every object gets its destruction calls (the
// scripts' destroy included).
RunResult RunFrames(engine::Engine& engine, const RunOptions& options, const ScriptHostWatch& host,
                    std::ostream& err) {
    const std::optional<std::int64_t> cap = options.frames;
    RunResult r;
    // Keeps the quit to a single request. It also keeps `capped` false when another cause asked
    // for the quit first, so the cap is not blamed for it.
    bool quitRequested = false;
    for (;;) {
        // Tested before the tick, so the quit falls within the cap's last frame. With a cap of 3
        // the test first holds when two frames are done, and the third tick carries the quit. A
        // cap of 0 or 1 still runs one tick.
        if (cap && !quitRequested && r.frames + 1 >= *cap) {
            engine.RequestQuit();  // the last frame of the cap ends with the quit
            quitRequested = r.capped = true;
            // Read before the tick because that tick handles the quit; afterwards the pending work
            // would no longer be there to describe.
            r.pendingAtCap = engine::OutsideWork::Describe();  // the quit stops it
        }
        const bool alive = engine.Tick();
        ++r.frames;
        // The tick that reports the end takes no picture, so a listed frame that is also the cap's
        // last one yields none when the engine quits in it.
        if (alive && !options.snapshotFrames.empty()) TakeSnapshot(engine, options, err, r);
        // The failure is latched, because the receiver may be gone on a later frame. It is read
        // before the return below so that the final tick's answer counts too.
        if (const SDKCbRecvier* receiver = host.receiver.get()) r.sdkFailed = r.sdkFailed || receiver->sdkFailed();
        // Returning here means the between-frames hook does not run after the final tick.
        if (!alive) return r;
        if (options.betweenFrames) options.betweenFrames();
        // Worked out after the hook has run. keepGoing excuses only a script error that stopped
        // the game; a failed start, an SDK failure or a host error still ends the run.
        const bool stopped = !host.stoppedBy.empty() && !options.keepGoing;
        if ((host.failed || stopped || r.sdkFailed || !host.hostError.empty()) && !quitRequested) {
            engine.RequestQuit();
            quitRequested = true;
        }
    }
}

}  // namespace

namespace {

// Plays the game once and turns the outcome into an exit code. After the run the causes are tested
// in a fixed order and the first that applies decides: host error, failed entry, script error, SDK
// failure, entry not started, the scripts' own exit code, then snapshots. Moving a test changes
// which message and code are given when several apply.
int RunTraced(const RunOptions& options, std::ostream& err) {
    // Declared outside the try because the scenes are given its address: it must outlive the
    // engine, and it is read after the engine is gone.
    ScriptHostWatch host;
    RunResult run;
    try {
        std::vector<engine::InputEvent> input;
        // Loaded ahead of everything else, so an input file that cannot be loaded ends the command
        // before an engine is built.
        if (!options.inputFile.empty()) input = engine::LoadInputScript(options.inputFile);
        java::DefaultActivityConfig activity{options.sdkAnswer};
        if (!options.sdkValuesFile.empty()) activity.values = java::LoadSdkValues(options.sdkValuesFile);
        activity.receiverObject = kReceiverObject;
        activity.receiverOperation = SDKCbRecvier::kOperation;
        // Must be in place before the scenes load, because the receiver asks the current activity
        // when it is created.
        java::Player::SetCurrentActivity(std::make_shared<java::DefaultActivity>(std::move(activity)));

        engine::EngineConfig config{options.host.appDir, options.host.dataDir, options.fixedDt,
                                    options.screenWidth, options.screenHeight};
        config.fonts = {WinCSLoading::kFontName};  // the fonts the game ships
        config.paceOutsideWork = true;  // a fixed step waits for downloads as a device's frames would
        engine::Engine engine(std::move(config));
        // Registered in a process-wide list, which ReleaseHostState empties again so that
        // releasers do not pile up from run to run.
        CsUtil::AddReleaser([] { QorFilePacker::ReleaseUnused(); });  // for the scripts' CsUtil.DoCSGC
        // Comes before LoadScene, which picks a scene by its index. The scenes report through
        // `host`, which RunFrames looks at after each tick.
        RegisterHostScenes(engine, {options.entryScript, options.prepareEntry}, &host);
        if (!options.inputFile.empty()) AddScriptedInput(engine, std::move(input));
        engine.LoadScene(0);
        run = RunFrames(engine, options, host, err);
        // Copied while the engine still exists; the closing brace of the try destroys it.
        run.exitCode = engine.exitCode();
    } catch (const std::exception& e) {
        // Leaving the try has already destroyed the engine, so this path releases the state in the
        // same order as a normal end.
        ReleaseHostState();
        err << "qorhost: " << e.what() << '\n';
        return kRunHostFailed;
    }
    ReleaseHostState();
    engine::Log::Info("qorhost: {} frames run", run.frames);
    // Tested first, since a host that could not start explains whatever else went wrong. The extra
    // hint needs app.json to be there and Version.json to be absent, so a built package does not
    // get it.
    if (!host.hostError.empty()) {
        err << "qorhost: the host could not start: " << host.hostError << '\n';
        // A game's source folder given as the package: `dev` builds and plays it.
        if (std::filesystem::is_regular_file(std::filesystem::path(options.host.appDir) / "app.json") &&
            !std::filesystem::exists(std::filesystem::path(options.host.appDir) / "Version.json"))
            err << "qorhost: " << options.host.appDir << " is a game's source folder (it holds app.json): play it with "
                << "`qorhost dev " << options.host.appDir << "`, or build it with `qorpack app` and run that\n";
        return kRunHostFailed;
    }
    const std::string script = LuaEntry::kScriptFolder + options.entryScript;
    if (host.failed) {
        err << "qorhost: the entry script " << script << " failed to start\n";
        return kRunEntryFailed;
    }
    // With keepGoing the same error becomes a warning further down, and the remaining tests still
    // decide the exit code.
    if (!host.stoppedBy.empty() && !options.keepGoing) {
        err << "qorhost: a script error stopped the game: " << host.stoppedBy << '\n';
        return kRunEntryFailed;
    }
    if (!host.stoppedBy.empty())
        engine::Log::Warning("qorhost: a script error stopped the game's update ({}); --keep-going ran on",
                             host.stoppedBy);
    if (run.sdkFailed) {
        err << "qorhost: the SDK failed to initialise; the entry script " << script << " did not start\n";
        return kRunEntryFailed;
    }
    // Reached when the run ended before start-up got as far as the entry script, for example under
    // a frame cap that is too small.
    if (!host.started) {
        err << "qorhost: the entry script " << script << " did not start within " << run.frames << " frames\n";
        return kRunEntryFailed;
    }
    // The scripts' code is passed on unchanged and ranks above snapshot failures: scripts that
    // quit with 3 give 3 even if a picture could not be written.
    if (run.exitCode != kRunOk) {
        err << "qorhost: the scripts quit with exit code " << run.exitCode << " (os.exit)\n";
        return run.exitCode;
    }
    // Stopping at the cap is a normal end. Outside work still pending adds a warning but leaves
    // the exit code alone.
    if (run.capped) engine::Log::Info("qorhost: stopped at the frame cap");
    if (run.capped && !run.pendingAtCap.empty())
        engine::Log::Warning("qorhost: the frame cap ended the run with outside work still pending ({}); "
                             "give --frames more frames to let it finish",
                             run.pendingAtCap);
    if (run.snapshotFailures > 0) {
        err << "qorhost: " << run.snapshotFailures << " snapshot(s) could not be written\n";
        return kRunHostFailed;
    }
    return kRunOk;
}

}  // namespace

// Puts the profile session around the whole of RunTraced, so start-up and the release of state
// fall within it. Sampling without a profile file is refused before anything starts, because the
// samples would have nowhere to go.
int RunGame(const RunOptions& options, std::ostream& err) {
    if (options.profileLuaSampleMs > 0 && options.profileFile.empty()) {
        err << "qorhost: Lua sampling writes to the profile: give --profile FILE.json with --profile-lua-sample\n";
        return kRunHostFailed;
    }
    // Stays empty when no profile file is given, and Finish is then skipped.
    std::optional<profile::Session> profiling;
    try {
        if (!options.profileFile.empty())
            profiling.emplace(profile::Options{options.profileFile, options.profileLuaSampleMs});
    } catch (const std::exception& e) {
        err << "qorhost: " << e.what() << '\n';
        return kRunHostFailed;
    }
    const int rc = RunTraced(options, err);
    std::string why;
    if (profiling && !profiling->Finish(&why)) {
        err << "qorhost: " << why << '\n';
        // A profile that cannot be finished turns only a successful run into a failure; a run that
        // failed by itself keeps its own code, which says more.
        return rc == kRunOk ? kRunHostFailed : rc;
    }
    return rc;
}

// Returns null and leaves `run` untouched when neither the terminal nor a port is asked for.
// Otherwise the hook and the caller share the console, so it lives until both have let go of it.
std::shared_ptr<console::Console> InstallConsole(RunOptions& run, const ConsoleSettings& settings) {
    if (!settings.terminal && !settings.port) return nullptr;
    console::ConsoleOptions options;
    options.terminal = settings.terminal;
    options.port = settings.port;
    auto console = std::make_shared<console::Console>(std::move(options));
    // The earlier hook is moved into the capture before the new one is assigned, so hooks chain
    // instead of replacing one another. The one installed first runs first.
    run.betweenFrames = [console, before = std::move(run.betweenFrames)] {
        if (before) before();
        // Looked up on each call, not captured, because there may be no runtime before start-up
        // has finished and a reload can put another in its place.
        const luart::LuaRuntime* runtime = luart::LuaRuntime::Current();
        if (runtime && runtime->initialised()) console->RunPending(runtime->state());
    };
    return console;
}

// Wraps two hooks: betweenFrames, to serve the client while the game runs, and prepareEntry, to
// reach each new Lua state before its script starts. Without a port it changes nothing and returns
// null.
std::shared_ptr<debug::DebugServer> InstallDebugger(RunOptions& run, const DebugSettings& settings) {
    if (!settings.port) return nullptr;
    // Gives the server a module's source through the loader the game uses. The chunk name that the
    // loader fills in is not needed here; a module that is not found yields an empty optional.
    auto server = std::make_shared<debug::DebugServer>(*settings.port, [](const std::string& module) {
        std::string chunkName = module;
        std::optional<std::string> text;
        if (const std::optional<Bytes> bytes = ScriptsLoader::LoadScript(module, chunkName))
            text.emplace(bytes->begin(), bytes->end());
        return text;
    });
    run.betweenFrames = [server, before = std::move(run.betweenFrames)] {
        if (before) before();
        const luart::LuaRuntime* runtime = luart::LuaRuntime::Current();
        if (runtime && runtime->initialised()) server->Serve(runtime->state());
    };
    // The hook goes on the new state before its entry script runs, so its first lines can break.
    // --debug-wait holds the first start only: a reload goes on with or without a client.
    auto wait = std::make_shared<bool>(settings.wait);
    run.prepareEntry = [server, wait, before = std::move(run.prepareEntry)](LuaEntry& entry) {
        if (before) before(entry);
        // The entry's earlier bind step is kept and runs first, so a client that stops at the
        // first line finds those bindings already made.
        entry.addBindLists = [server, wait, add = std::move(entry.addBindLists)](luart::LuaRuntime& runtime) {
            if (add) add(runtime);
            // The flag is held by a shared pointer because every prepared entry gets its own
            // closure: clearing it in one clears it for the entries of later reloads.
            if (*wait) {
                *wait = false;
                engine::Log::Info("debugger: waiting for a client on 127.0.0.1:{} to attach (--debug-wait)",
                                  server->port());
                // An hour is only the length of one wait. The loop starts another until the call
                // succeeds, so there is no overall limit.
                while (!server->WaitForConfiguration(runtime.state(), std::chrono::hours(1))) {
                }
            }
            server->Serve(runtime.state());
        };
    };
    return server;
}

namespace {

// A fresh folder under the system's temporary folder, removed with its contents.
class ScratchFolder {
public:
    // Makes the folder or throws, so an existing object always has one. mkdtemp writes the unique
    // name over the six X's in place, which is why it is given the string's own buffer.
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qorhost-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary data folder under " +
                                     std::filesystem::temp_directory_path().string() + ": check TMPDIR");
        path_ = pattern;
    }
    // Errors go into `ec` and are ignored: a file that cannot be deleted should not turn a
    // finished test run into an exception from a destructor.
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the folder while the other object still uses it. Declaring these also
    // keeps the class from being moved.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

// The package the tests run in: --app, else none (a line on `err` says what to do).
std::optional<std::string> TestPackage(const TestOptions& options, std::ostream& err) {
    // An explicit package wins, and a wrong one is an error; it does not fall back to building the
    // source folder.
    if (!options.appDir.empty()) {
        if (std::filesystem::is_directory(options.appDir)) return options.appDir;
        err << "qorhost test: the application package " << options.appDir
            << " is not a folder: build it with `qorpack app` and pass its --out folder as --app\n";
        return std::nullopt;
    }
    if (std::filesystem::is_regular_file(std::filesystem::path(options.sourceDir) / "app.json")) {
        // A source folder with a project file: its package is built (or brought up to date) in
        // its cache, as `qorhost dev` does.
        std::ostringstream log;
        // The build writes to a buffer that is shown only if the build fails, so the test report
        // is not mixed with build lines.
        try {
            return dev::BuildProject(options.sourceDir, log).appDir;
        } catch (const std::exception& e) {
            err << log.str() << "qorhost test: " << e.what() << "\n";
            return std::nullopt;
        }
    }
    err << "qorhost test: no application package: pass the --out folder of `qorpack app` as --app\n";
    return std::nullopt;
}

// The last error lines of a captured log, for a file that could not run.
std::string LastErrors(const std::vector<std::string>& errors) {
    std::string text;
    // Keeps at most five lines: with eight errors the copy starts at index 3. The test also stops
    // the unsigned subtraction from wrapping when there are fewer than five.
    const std::size_t from = errors.size() > 5 ? errors.size() - 5 : 0;
    for (std::size_t i = from; i < errors.size(); ++i) text += "\n" + errors[i];
    return text;
}

}  // namespace

// Plays the game once per test file, each time with a new data folder, and steps the tests from
// the between-frames hook. The results of all files are gathered for the summary, the exit code
// and the JUnit report.
int RunScriptTests(const TestOptions& options, std::ostream& out, std::ostream& err) {
    const std::vector<std::string> files = scripttest::FindTestFiles(options.sourceDir);
    if (files.empty()) {
        err << "qorhost test: no test files under " << (std::filesystem::path(options.sourceDir) / "tests").string()
            << ": name them tests/<what>_test.lua (any depth below tests/)\n";
        return 1;
    }
    // Asked for only once test files are known to exist, because it may build the whole project.
    const std::optional<std::string> app = TestPackage(options, err);
    if (!app) return 1;

    std::vector<scripttest::TestResult> results;
    // The terminal setting belongs to the process, so it is remembered here and put back after the
    // last file.
    const bool terminalWas = engine::Log::TerminalOutput();
    if (!options.showLog) engine::Log::SetTerminalOutput(false);
    for (const std::string& file : files) {
        std::vector<std::string> errors;  // the game's error lines while this file ran
        std::mutex errorsLock;
        // Declared after the list and its mutex, so it is destroyed before them. The lock covers
        // lines logged from other threads.
        engine::ScopedLogHook hook([&](engine::LogLevel level, std::string_view text) {
            if (level == engine::LogLevel::Info || level == engine::LogLevel::Warning) return;
            std::lock_guard lock(errorsLock);
            errors.emplace_back(text);
        });
        scripttest::TestFileRun tests({options.sourceDir, file, options.filter, options.frameBudget},
                                      [&out](const scripttest::TestResult& r) {
                                          out << scripttest::FormatResult(r) << '\n';
                                          out.flush();
                                      });
        std::ostringstream runErr;
        // Starts as a failure because making the scratch folder can throw before RunGame gives a
        // code.
        int rc = kRunHostFailed;
        try {
            // One folder per file, so nothing saved by one test file is seen by the next. It is
            // removed when the try block ends, after RunGame has returned.
            ScratchFolder data;
            // The cap set below limits the budget before multiplying: a budget of 600 gives
            // 6,010,000 frames, and the largest possible cap is 10,000,010,000, which fits in 64
            // bits.
            RunOptions run{{*app, data.path()}, std::nullopt, 1.0 / 30};
            // A safety cap: the budget ends every test, so only a broken entry runs this long.
            run.frames = std::min<std::int64_t>(options.frameBudget, 1'000'000) * 10'000 + 10'000;
            run.entryScript = scripttest::TestFileRun::kEntryScript;
            // Script loading is sent through the test file's loader, and the test bindings are
            // added after the entry's own. The references to `tests` hold because it outlives the
            // RunGame call.
            run.prepareEntry = [&tests](LuaEntry& entry) {
                entry.scriptSource = [&tests](const std::string& fn, std::string& absoluteFn) {
                    return tests.LoadScript(fn, absoluteFn);
                };
                entry.addBindLists = [bind = entry.addBindLists, &tests](luart::LuaRuntime& runtime) {
                    if (bind) bind(runtime);
                    tests.AddTo(runtime);
                };
            };
            // The tests advance between frames: what a frame's scripts reported is taken before
            // the next frame's entry sees it, so a script error ends the test, not the game.
            run.betweenFrames = [&tests] { tests.Step(); };
            // Messages go to a buffer instead of `err`, so that they can become the reason
            // recorded for tests that did not finish.
            rc = RunGame(run, runErr);
        } catch (const std::exception& e) {
            runErr << "qorhost: " << e.what() << '\n';
        }
        // If the tests finished, their results alone count and the game's exit code is not looked
        // at. Otherwise Abort records the reason, with the last error lines added.
        if (!tests.finished()) {
            std::lock_guard lock(errorsLock);
            std::string why = runErr.str();
            while (!why.empty() && why.back() == '\n') why.pop_back();
            // Covers a game that ended without a message, such as scripts that quit normally: "the
            // game ended (exit 0) before the tests did".
            if (why.empty()) why = fmt::format("the game ended (exit {}) before the tests did", rc);
            tests.Abort(why + LastErrors(errors));
        }
        results.insert(results.end(), tests.results().begin(), tests.results().end());
    }
    engine::Log::SetTerminalOutput(terminalWas);

    out << scripttest::Summary(results, files.size()) << '\n';
    int rc = 0;
    // Pending tests do not fail the command; an outcome other than passed or pending does.
    for (const scripttest::TestResult& r : results)
        if (r.outcome != scripttest::Outcome::Passed && r.outcome != scripttest::Outcome::Pending) rc = 1;
    if (!options.junitFile.empty()) {
        std::ofstream junit(options.junitFile, std::ios::binary | std::ios::trunc);
        junit << scripttest::JUnitXml(files, results);
        // One test after the flush is enough: a file that could not be opened leaves the stream
        // failed, so this catches that as well as a failed write.
        if (!junit.flush()) {
            err << "qorhost test: cannot write the JUnit report " << options.junitFile
                << ": check that its folder exists and is writable\n";
            rc = 1;
        }
    }
    return rc;
}

// Loads one scene and draws its editor view without ticking the engine. The shapes are collected
// in a DebugDraw and then written out as one SVG.
int DrawGizmos(const GizmosOptions& options, std::ostream& out, std::ostream& err) {
    // Filled while the engine and the drawing exist, and printed only after the state has been
    // released, so a failure leaves nothing on `out`.
    std::string summary;
    try {
        // Scene 1's receiver asks the activity at its creation; the stand-in answers nothing more.
        java::DefaultActivityConfig activity{java::SdkAnswer::Silent};
        activity.receiverObject = kReceiverObject;
        activity.receiverOperation = SDKCbRecvier::kOperation;
        java::Player::SetCurrentActivity(std::make_shared<java::DefaultActivity>(std::move(activity)));
        engine::EngineConfig config{options.host.appDir, options.host.dataDir};
        config.fonts = {WinCSLoading::kFontName};
        config.editorView = true;
        engine::Engine engine(std::move(config));
        RegisterHostScenes(engine);
        if (!engine.LoadSceneNow(options.scene)) {
            ReleaseHostState();
            err << "qorhost: no scene " << options.scene << " to draw\n";
            return 1;
        }
        engine::DebugDraw draw;
        engine::RunEditorDrawingPass(engine, draw);
        engine::SvgOptions svg;
        svg.title = fmt::format("scene {}, editor view", options.scene);
        svg.background = {0.19f, 0.19f, 0.19f, 1};  // the editor view's dark page: the translucent colours show
        engine::SvgWriter::WriteFile(options.out, draw.shapes(), svg);
        summary = fmt::format("scene {}: {} shapes, {} dropped -> {}", options.scene, draw.shapes().size(),
                              draw.dropped(), options.out);
    } catch (const std::exception& e) {
        ReleaseHostState();
        err << "qorhost: " << e.what() << '\n';
        return 1;
    }
    ReleaseHostState();
    out << summary << '\n';
    return 0;
}

namespace {

// Descrambles and prints the bytes of `in` from its current position to its end.
void DecodeFrom(std::ifstream& in, std::uint8_t key, std::ostream& out) {
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // A short last read marks the stream as failed but still reports its bytes, so the count
        // decides, not the stream's state. A file of 150,000 bytes comes as 65,536, 65,536 and
        // 18,928, and then 0 ends the loop.
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        // No file offset is passed, so chunk borders and text appended later decode properly only
        // as long as the scramble does not depend on a byte's position.
        Log2File::Scramble({reinterpret_cast<std::uint8_t*>(chunk.data()), static_cast<std::size_t>(got)}, key);
        out.write(chunk.data(), got);
    }
    out.flush();
    in.clear();  // at the end: ready to read what is appended later
}

}  // namespace

// Decodes the files in order; one that is unreadable or refused sets the result to 1 and the rest
// are still printed. Following applies to the last file only.
int DecodeLogs(const LogDecodeOptions& options, std::ostream& out, std::ostream& err,
               const std::function<bool()>& keepFollowing) {
    int rc = 0;
    // Stays closed when the last file was unreadable or refused, which is how the code below knows
    // there is nothing to follow.
    std::ifstream last;
    for (const std::string& file : options.files) {
        if (options.files.size() > 1) out << "==> " << file << " <==\n";
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            err << "qorhost: cannot read " << file << "\n";
            rc = 1;
            continue;
        }
        // A file that does not descramble to our line form (another file, another key) would
        // print as garbage: refused before anything of it is printed.
        std::string start(64, '\0');
        in.read(start.data(), static_cast<std::streamsize>(start.size()));
        // A file shorter than 64 bytes is cut to what was read, so the zero padding is not
        // descrambled and judged as text.
        start.resize(static_cast<std::size_t>(in.gcount()));
        Log2File::Scramble({reinterpret_cast<std::uint8_t*>(start.data()), start.size()}, options.key);
        if (!Log2File::StartsLikeALogLine(start)) {
            err << fmt::format("qorhost: {} is not a log of this game, or was scrambled with another key than 0x{:02X}: "
                               "its decoded text does not begin with a \"[MM/DD/YYYY hh:mm:ss] \" line; give the "
                               "build's key with --key\n",
                               file, options.key);
            rc = 1;
            continue;
        }
        // Reading a file of under 64 bytes leaves the stream failed, and the seek would then do
        // nothing. Going back to 0 prints the bytes used for the check as well.
        in.clear();
        in.seekg(0);
        DecodeFrom(in, options.key, out);
        // Compares addresses, not names, so a file listed twice is kept only at its last place.
        // The moved stream keeps its position at the end, so following prints only new text.
        if (&file == &options.files.back()) last = std::move(in);
    }
    if (!options.follow || !last.is_open()) return rc;
    // An empty callback means there is no stop condition, and the loop then runs until the process
    // is ended.
    while (!keepFollowing || keepFollowing()) {
        DecodeFrom(last, options.key, out);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // One more pass picks up what was written during the last sleep, before the callback said to
    // stop.
    DecodeFrom(last, options.key, out);
    return rc;
}

}  // namespace qor::app
