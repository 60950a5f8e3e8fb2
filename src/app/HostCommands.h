// The commands of the qorhost executable, callable without a process (the tests do).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/java/DefaultActivity.h"

namespace qor {
class LuaEntry;
}

namespace qor::console {
class Console;
}

namespace qor::debug {
class DebugServer;
}

namespace qor::app {

// Where the host finds the application package and keeps its per-user data.
struct HostOptions {
    std::string appDir;   // the application package's streaming assets
    std::string dataDir;  // the per-user data folder (created when missing)
};

// `qorhost assets`: builds the asset catalogue as start-up does and prints one line per entry
// (sorted by name), then the current version. A failure prints one line naming the file to
// `err` and returns 1.
int RunAssets(const HostOptions& options, std::ostream& out, std::ostream& err);

// `qorhost assets --verify`: builds the catalogue the same way and checks every entry on this
// device against its manifest digest (pack entries, single files, patch files). Prints one line
// on `out` per damaged, missing or unreadable file (name, where it lives, expected and found
// digest or what is wrong), then a summary with the counts; on `err` a progress line at most
// once per `progressEvery`, and for damage a line on how to mend it. 0 when nothing is damaged,
// 1 otherwise (or when the catalogue cannot be built).
int VerifyAssets(const HostOptions& options, std::ostream& out, std::ostream& err,
                 std::chrono::milliseconds progressEvery = std::chrono::seconds(1));

struct RunOptions {
    HostOptions host;
    std::optional<std::int64_t> frames;  // safety cap: the game is made to quit in this frame;
                                         // none: until the game quits
    std::optional<double> fixedDt;       // seconds per frame of a fixed-step clock; none: real time.
                                         // While a download, the hot update or a web request is
                                         // pending, each frame lasts at least this in real time
    int screenWidth = 1080;              // pixels
    int screenHeight = 1920;
    std::string entryScript = "lua_entry";               // the entry script in "Lua/Entry/"
    java::SdkAnswer sdkAnswer = java::SdkAnswer::Ok;     // the stand-in SDK's answer to readiness
    std::string sdkValuesFile{};                         // its getters' answers (JSON); empty: none
    std::vector<std::int64_t> snapshotFrames{};          // frames after which a picture is written
    std::string snapshotDir = ".";                       // where: "snapshot-<frame>.svg" (created)
    std::string inputFile{};                             // scripted input (ScriptedInput.h); empty: none
    bool keepGoing = false;  // a script error that stops the game neither ends the run nor
                             // changes its exit code (the game runs on as on a device)
    std::string profileFile{};        // the run's trace (profile/Profile.h) written here; empty: none
    double profileLuaSampleMs = 0;    // with a trace: Lua stacks sampled every this many ms; 0: none
    // Adjusts scene 1's entry after the host has composed it (ScriptHostSetup::prepareEntry).
    std::function<void(LuaEntry&)> prepareEntry{};
    std::function<void()> betweenFrames;   // called on the main thread after each frame; empty: none
};

// Exit codes of `qorhost run`. A game that quits through the scripts' os.exit(code) ends with
// that code instead (after the failures below), with one line on `err` when it is not 0.
inline constexpr int kRunOk = 0;             // the game quit, or ran to the frame cap
inline constexpr int kRunHostFailed = 1;     // the engine, the SDK stand-in or the loading window
                                             // (the asset catalogue) could not start, or
                                             // the input file is bad, or the console
                                             // cannot listen on its port
inline constexpr int kRunEntryFailed = 2;    // the entry script failed to start, or never
                                             // started, or a script error stopped the game

// `qorhost run`: installs the stand-in SDK activity as the player's "currentActivity", boots the
// engine on scene 0 (the loading window, then the script host in scene 1) and runs frames until
// the game quits, the frame cap, a failed start, or a script error that stops the started game
// (the error handler reported it: update runs no more and the overlay shows it; the game is
// then made to quit at the end of the next frame; with keepGoing it runs on, logged). An input
// file is read first: a bad line ends the run with kRunHostFailed and one line naming the file
// and the line. Prints one line on `err` for every outcome but kRunOk. After each frame listed
// in snapshotFrames a top-down picture of the scene is written (SceneSnapshot.h) and logged; a
// picture that cannot be written is an error line, the game runs on, and the run then ends
// with kRunHostFailed if nothing else failed. betweenFrames runs after every frame but the last.
// A run that the cap ends while outside work is pending logs a warning naming it.
// With profileFile, the whole run is traced to that file; a trace that cannot be opened or
// completed is one line on `err` and kRunHostFailed.
int RunGame(const RunOptions& options, std::ostream& err);

// The console of a run: `--console` reads Lua lines from the terminal, `--console-port PORT`
// from one client at a time on 127.0.0.1:PORT (0: any free port, logged).
struct ConsoleSettings {
    bool terminal = false;
    std::optional<int> port;  // none: no TCP console
};

// Starts the console `settings` ask for and adds to run.betweenFrames (after what is there) the
// running of its lines in the game's Lua state (once the scripts' state is up; until then the
// lines wait). Gives the console, which must outlive the run; null when none was asked.
// Throws std::runtime_error saying what to change when the port cannot be listened on.
std::shared_ptr<console::Console> InstallConsole(RunOptions& run, const ConsoleSettings& settings);

// The debugger of a run: `--debug PORT` serves one Debug Adapter Protocol client on
// 127.0.0.1:PORT (0: any free port, logged); `--debug-wait` holds the game before the entry
// script runs until a client has connected and sent configurationDone.
struct DebugSettings {
    std::optional<int> port;  // none: no debugger
    bool wait = false;
};

// Starts the debugger `settings` ask for: its requests are served after every frame (adds to
// run.betweenFrames) and, with `wait`, before the entry script runs (adds to run.prepareEntry).
// Sources come from the code packs. Gives the server, which must outlive the run; null when
// none was asked. Throws std::runtime_error saying what to change when the port cannot be
// listened on.
std::shared_ptr<debug::DebugServer> InstallDebugger(RunOptions& run, const DebugSettings& settings);

struct TestOptions {
    std::string sourceDir = ".";      // the game's source folder: its tests/**/*_test.lua run
    std::string appDir;               // the built application package the tests run in
    std::string filter;               // only tests whose file or full name contains this; empty: all
    std::string junitFile;            // JUnit XML written here; empty: none
    std::int64_t frameBudget = 1800;  // frames one test may run before it is ended as a hang
    bool showLog = false;             // the game's log on the terminal (default: hidden)
};

// `qorhost test`: runs each test file of `sourceDir` in a fresh game: the package booted as
// `qorhost run` boots it, on the fixed-step clock (1/30 s) with a fresh data folder, with the
// test entry in place of the game's entry script. Prints one line per test on `out` as it ends
// (PASS, FAIL, ERROR, HANG, SKIP, with the message's lines indented below), then the summary
// line. 0 when no test failed, errored or hung; 1 otherwise, and when there is nothing to run or
// the package is missing (one line on `err` saying how to mend it).
int RunScriptTests(const TestOptions& options, std::ostream& out, std::ostream& err);

struct GizmosOptions {
    HostOptions host;
    int scene = 2;        // the build index of the scene drawn
    std::string out;      // the SVG file written
};

// `qorhost gizmos`: boots an engine in the editor view over the host's folders, opens scene
// `scene` the way an editor does (its builder runs and its components are created; no frame
// runs, so nothing starts and no script runs), makes one editor drawing pass and writes it to
// `out` as SVG titled "scene N, editor view". Prints "scene N: K shapes, D dropped -> FILE" on
// `out`; a scene that is not registered or a picture that cannot be written is one line on `err`
// and the result is 1.
int DrawGizmos(const GizmosOptions& options, std::ostream& out, std::ostream& err);

struct LogDecodeOptions {
    std::vector<std::string> files;
    std::uint8_t key = 0;  // the scrambling key (qorhost's default: the build's, Log2File::Keys)
    bool follow = false;   // keep printing what is appended to the last file
};

// `qorhost log-decode`: writes each log file descrambled to `out` (with several files, each
// after a line "==> FILE <=="). With follow, then keeps reading the last file as it grows, every
// quarter second, while keepFollowing() says so (until interrupted when it is empty). A file that
// cannot be read, or whose start does not decode to a log line (not one of our logs, or another
// key: Log2File::StartsLikeALogLine), is a line on `err` and nothing of it is printed; the others
// are still decoded, and the result is 1.
int DecodeLogs(const LogDecodeOptions& options, std::ostream& out, std::ostream& err,
               const std::function<bool()>& keepFollowing = {});

// What outlives the engine in static state (the catalogue, the pack cache, the code pack pair,
// the persistent-object registry, the SDK shell, the player's activity, the log file a quit
// left open): dropped when a run ends, so a later run (or test) in the same process starts
// clean.
void ReleaseHostState();

}  // namespace qor::app
