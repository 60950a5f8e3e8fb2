// qorhost: the native host of the game. Subcommands select what it runs.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "app/DevCommands.h"
#include "app/HostCommands.h"
#include "binding/ApiPrinter.h"
#include "profile/Profile.h"
#include "util/Log2File.h"

namespace {

// The console's flags, shared by the commands that run the game.
void AddConsoleFlags(CLI::App* cmd, qor::app::ConsoleSettings& console) {
    // Neither option needs the other, so a run may take Lua lines from the terminal, from the port
    // or from both. CLI11 keeps a reference to the bound variable and writes it during the parse,
    // so `console` must live until then; main passes a local of its own.
    cmd->add_flag("--console", console.terminal,
                  "Read Lua lines from the terminal and run each in the game between frames; "
                  "values are printed, errors shown, the game goes on");
    // The range check refuses a port such as 65536 during the parse, before anything is opened.
    cmd->add_option("--console-port", console.port,
                    "The same for one client at a time over TCP on 127.0.0.1:PORT (0: any free port, logged)")
        ->type_name("PORT")
        ->check(CLI::Range(0, 65535));
}

// The debugger's flags, shared by the commands that run the game.
void AddDebugFlags(CLI::App* cmd, qor::app::DebugSettings& debug) {
    // The option is kept in `port` because --debug-wait below is tied to it.
    auto* port = cmd->add_option("--debug", debug.port,
                                 "Serve a debugger (Debug Adapter Protocol) for the scripts on 127.0.0.1:PORT "
                                 "(0: any free port, logged); docs/debugging.md says how to attach an editor")
                     ->type_name("PORT")
                     ->check(CLI::Range(0, 65535));
    // The tie to --debug makes a lone --debug-wait a parse error: without a port the game would be
    // told to wait for a debugger that has nowhere to attach.
    cmd->add_flag("--debug-wait", debug.wait,
                  "With --debug: hold the game before the entry script runs until a debugger has attached "
                  "and sent configurationDone")
        ->needs(port);
}

// `qorhost api`: the API in one of its formats, to stdout or (annotations) into a folder.
int PrintApi(const std::string& format, const std::string& outDir) {
    // Checked before anything is printed: only the luals branch reads outDir, so with another
    // format the folder would be silently ignored. `--format luacheck --out x` therefore prints
    // nothing to stdout and gives 1.
    if (!outDir.empty() && format != "luals") {
        std::cerr << "qorhost api: --out is for --format luals; redirect stdout to write the " << format
                  << " output to a file\n";
        return 1;
    }
    // The --format check admits just three words, which is why the last branch can stand for
    // markdown without a test. The luals case with no folder has to come before the plain luals
    // case.
    if (format == "luacheck") {
        std::cout << qor::binding::ApiLuacheck();
    } else if (format == "luals" && outDir.empty()) {
        std::cout << qor::binding::ApiLualsSingle();
    } else if (format == "luals") {
        // With an error_code the call reports a failure instead of throwing, and a folder that
        // exists already is no error.
        std::error_code ec;
        std::filesystem::create_directories(outDir, ec);
        if (ec) {
            std::cerr << "qorhost api: cannot create " << outDir << ": " << ec.message()
                      << "; give --out a folder that can be written\n";
            return 1;
        }
        // The files are written one after another and the first failure ends the command, so the
        // files before it stay on disk.
        for (const qor::binding::AnnotationFile& f : qor::binding::ApiLuals()) {
            const std::filesystem::path path = std::filesystem::path(outDir) / f.name;
            // Binary mode keeps the line ends of the text as they are on every platform; trunc
            // replaces the file of an earlier run.
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file << f.text;
            // One test covers both failures: a stream that did not open ignores the write and
            // stays failed through the flush, and a write still sitting in the buffer shows its
            // error here.
            if (!file.flush()) {
                std::cerr << "qorhost api: cannot write " << path.string() << "; give --out a folder that can be "
                          << "written\n";
                return 1;
            }
            // Printed after the flush, so stdout lists just the files that were written in full.
            std::cout << path.string() << "\n";
        }
    } else {
        std::cout << qor::binding::ApiMarkdown();
    }
    return 0;
}

// The options of a game's run that `qorhost run` and `qorhost dev` share.
void AddPlayOptions(CLI::App* cmd, qor::app::RunOptions& run, std::string& screen, std::string& sdk) {
    // Zero is refused as well as negative numbers; a run without a cap is asked for by leaving the
    // option out.
    cmd->add_option("--frames", run.frames, "Safety cap: make the game quit in frame N (default: none)")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--fixed-dt", run.fixedDt,
                    "Fixed-step clock: S seconds per frame (default: real time); while downloads, the hot update "
                    "or web requests are pending, frames are paced to S seconds of real time")
        ->type_name("S")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--screen", screen, "Screen size in pixels, WIDTHxHEIGHT")
        ->type_name("WxH")
        ->check([](const std::string& s) -> std::string {
            // The second %c is there to catch trailing text. "1080x1920" fills three fields and
            // leaves `rest` unread; "1080x1920p" fills four, "1080" only one, and "1080,1920"
            // fills three but with ',' in `x`, so the last three are refused.
            int w = 0, h = 0;
            char x = 0, rest = 0;
            if (std::sscanf(s.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || x != 'x' || w < 1 || h < 1)
                return "expected WIDTHxHEIGHT with positive numbers, such as 1080x1920";
            // CLI11 takes an empty string from a check as success and any other text as the error
            // to show.
            return {};
        });
    cmd->add_option("--entry", run.entryScript, "Entry script in Lua/Entry/ (default: lua_entry)")
        ->type_name("NAME")
        ->check([](const std::string& s) -> std::string {
            return s.empty() ? "expected the name of a script in Lua/Entry/" : std::string();
        });
    // main dereferences the result of ParseSdkAnswer without testing it, so a word added to this
    // list must also be one that ParseSdkAnswer knows.
    cmd->add_option("--sdk", sdk, "What the stand-in SDK answers when the host is ready (default: ok)")
        ->check(CLI::IsMember({"ok", "false", "silent"}));
    cmd->add_option("--sdk-values", run.sdkValuesFile,
                    "JSON object of the stand-in SDK's getter answers, e.g. {\"getAppName\": \"Demo\"}")
        ->check(CLI::ExistingFile);

    // The delimiter splits one argument into several values and the check sees each by itself:
    // "60,120" gives two frames, "60,0" is refused.
    cmd->add_option("--snapshot", run.snapshotFrames,
                    "Write a top-down SVG picture of the scene after each of these frames, e.g. 60,120")
        ->type_name("FRAMES")
        ->delimiter(',')
        ->check(CLI::PositiveNumber);
    cmd->add_option("--snapshot-dir", run.snapshotDir,
                    "Folder of the pictures, snapshot-<frame>.svg (created; default: the current folder)")
        ->type_name("DIR");

    cmd->add_option("--input", run.inputFile,
                    "Scripted input: a file of '<frame> <event> [args]' lines, e.g. '12 mouse-down 0' (README)")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    cmd->add_flag("--keep-going", run.keepGoing,
                  "After a script error that stops the game (the error overlay shows it, update runs no more), "
                  "run on as a device would and exit 0 (default: the run ends there with exit 2)");
}

// The subcommand that the command line names: its first argument when that is one of `names`,
// else empty (no subcommand, an option first, or an unknown word).
std::string NamedSubcommand(int argc, char** argv, std::initializer_list<const char*> names) {
    // argv[0] is the program's own name, so the first word of the user needs an argc of at least
    // 2.
    if (argc < 2) return {};
    const std::string first = argv[1];
    // The comparison is exact and looks at the first argument alone: `qorhost run --help` gives
    // "run", while `qorhost --help` matches nothing and gives the empty string.
    for (const char* name : names)
        if (first == name) return first;
    return {};
}

}  // namespace

// Works in three stages: declare the subcommands with their options bound to locals, parse once,
// then run the one subcommand that was parsed and return its status. The locals stand outside the
// `if (whole(...))` blocks because the parse writes to them after those blocks have ended, and the
// dispatch reads them later still.
int main(int argc, char** argv) {
    CLI::App cli{"qorhost: native host of the game: serves its assets and runs its scripts"};
    // Exactly one subcommand: none or two is a parse error, which the dispatch at the end relies
    // on.
    cli.require_subcommand(1);
    // Only the named subcommand gets its options; the others are declared by name and summary,
    // which is all that the listing and the parse of another subcommand read. A start then does
    // not build some sixty options it never looks at. Without a known subcommand first, every
    // subcommand is declared whole.
    const std::string named = NamedSubcommand(
        argc, argv, {"assets", "run", "dev", "new", "profile-summary", "gizmos", "log-decode", "test", "api"});
    // For `qorhost run ...` this is true for "run" and false for the rest; for `qorhost --help`
    // `named` is empty and it is true for all. A new subcommand that is missing from the list
    // above still works, since its name then leaves `named` empty and everything is declared
    // whole.
    const auto whole = [&named](const char* name) { return named.empty() || named == name; };

    qor::app::HostOptions options;
    auto* assets = cli.add_subcommand(
        "assets", "Build the asset catalogue as start-up does and print every entry, then the version");
    bool verify = false;
    if (whole("assets")) {
        assets->add_option("--app", options.appDir, "Application package folder (streaming assets)")
            ->required()
            ->check(CLI::ExistingDirectory);
        // No check that the folder exists, unlike --app, because a missing data folder is created.
        assets->add_option("--data", options.dataDir, "Per-user data folder (created when missing)")->required();
        assets->add_flag("--verify", verify,
                         "Instead of the listing, check every file on this device against the catalogue's digests: "
                         "list the damaged and missing ones, exit 1 if there are any");
    }

    qor::app::RunOptions run;
    // Shared by run and dev, of which just one can be parsed. They stay text through the parse, so
    // that the checks can name a bad value, and are converted in the branch that runs. The
    // defaults do not pass through the checks and must be valid by themselves.
    std::string screen = "1080x1920", sdk = "ok";
    auto* runCmd = cli.add_subcommand(
        "run", "Boot the game on scene 0 (the loading window), start its scripts in scene 1, run until it quits");
    if (whole("run")) {
        runCmd->add_option("--app", run.host.appDir, "Application package folder (streaming assets)")
            ->required()
            ->check(CLI::ExistingDirectory);
        runCmd->add_option("--data", run.host.dataDir, "Per-user data folder (created when missing)")->required();
        AddPlayOptions(runCmd, run, screen, sdk);
        runCmd->footer(
            "Exit status: 0 the game quit or ran to --frames; 1 the host could not start (package, SDK values, input "
            "file, snapshot); 2 the entry script failed to start, the SDK refused, or a script error stopped the game "
            "(unless --keep-going); the scripts' os.exit(N): N.");
    }

    qor::app::DevOptions dev;
    bool noReload = false;
    auto* devCmd = cli.add_subcommand(
        "dev", "Build the game of a source folder (its app.json) into DIR/.qorhost/ and run it; a saved file "
               "rebuilds what changed and reloads the game");
    if (whole("dev")) {
        // A positional argument that may be left out: the check runs on a value that was given,
        // and otherwise `dev.sourceDir` keeps its initial value.
        devCmd->add_option("DIR", dev.sourceDir,
                           "The game's source folder, holding app.json (default: the current folder)")
            ->check(CLI::ExistingDirectory);
        devCmd->add_option("--data", dev.dataDir, "Per-user data folder (default: DIR/.qorhost/data)")
            ->type_name("DIR");
        // The flag is kept so that --hotswap can exclude it: swapping acts on saved files, and
        // with --no-reload nobody watches for them.
        auto* noReloadFlag = devCmd->add_flag("--no-reload", noReload, "Do not watch the folder: build once and run");
        devCmd->add_flag("--hotswap", dev.hotswap,
                         "Swap a saved module's functions into the running game instead of reloading it, so its "
                         "state lives on; what cannot be swapped reloads, with a line saying why")
            ->excludes(noReloadFlag);
        AddPlayOptions(devCmd, dev.run, screen, sdk);
    }

    // As with `screen`, one settings object serves both commands. These calls need runCmd and
    // devCmd, so they come after both are created.
    qor::app::ConsoleSettings console;
    if (whole("run")) AddConsoleFlags(runCmd, console);
    if (whole("dev")) AddConsoleFlags(devCmd, console);
    qor::app::DebugSettings debug;
    if (whole("run")) AddDebugFlags(runCmd, debug);
    if (whole("dev")) AddDebugFlags(devCmd, debug);

    std::string newName;
    auto* newCmd = cli.add_subcommand(
        "new", "Write a small working game into the new folder NAME (then: qorhost dev NAME, qorhost test NAME)");
    if (whole("new"))
        newCmd->add_option("NAME", newName, "The folder to create; an existing one must be empty")->required();

    if (whole("run")) {
        // Kept for --profile-lua-sample, whose samples go into the trace: without a trace file the
        // parse refuses it.
        auto* profileOpt = runCmd->add_option("--profile", run.profileFile,
                                              "Write a trace of the run (Chrome trace JSON: chrome://tracing, "
                                              "Perfetto): every frame's steps, the calls between Lua and the host, GC "
                                              "steps, the hot update's threads")
                               ->type_name("FILE.json");
        runCmd->add_option("--profile-lua-sample", run.profileLuaSampleMs,
                           "With --profile: sample the Lua stacks every MS milliseconds (module:line names)")
            ->type_name("MS")
            ->check(CLI::PositiveNumber)
            ->needs(profileOpt);
    }

    std::string summaryFile;
    // The help text of --top repeats this default in words; change both together.
    std::size_t summaryTop = 15;
    auto* summaryCmd = cli.add_subcommand(
        "profile-summary", "Print a trace's top spans by self time and its slowest frames (qorhost run --profile)");
    if (whole("profile-summary")) {
        summaryCmd->add_option("FILE.json", summaryFile, "The trace written by qorhost run --profile")
            ->required()
            ->check(CLI::ExistingFile);
        summaryCmd->add_option("--top", summaryTop, "How many spans and frames to list (default: 15)")
            ->type_name("N")
            ->check(CLI::PositiveNumber);
    }

    qor::app::GizmosOptions gizmos;
    auto* gizmosCmd = cli.add_subcommand(
        "gizmos", "Open a scene as the editor view does and write one editor drawing pass as an SVG picture");
    if (whole("gizmos")) {
        gizmosCmd->add_option("--app", gizmos.host.appDir, "Application package folder (streaming assets)")
            ->required()
            ->check(CLI::ExistingDirectory);
        gizmosCmd->add_option("--data", gizmos.host.dataDir, "Per-user data folder (created when missing)")->required();
        gizmosCmd->add_option("--scene", gizmos.scene, "Build index of the scene (default: 2, the map editor preview)")
            ->type_name("N");
        gizmosCmd->add_option("--out", gizmos.out, "The SVG file written")->type_name("FILE.svg")->required();
    }

    qor::app::LogDecodeOptions decode;
    // The default is held as text like a typed key, so that one conversion after the parse serves
    // both.
    std::string key = std::to_string(qor::Log2File::Keys);
    auto* logDecode = cli.add_subcommand(
        "log-decode", "Descramble log files written by the game (the data folder's logs/log-*.txt) to stdout; a file that is "
        "not such a log, or was scrambled with another key, is refused (exit 1)");
    if (whole("log-decode")) {
        logDecode->add_option("FILE", decode.files, "Log files, decoded in order")->required();
        logDecode->add_option("--key", key, "Scrambling key, one byte: 0xNN or 0..255 (default: this build's)")
            ->type_name("K")
            ->check([](const std::string& s) -> std::string {
                // Base 0 lets the prefix choose the notation: "0xA7" and "167" give the same key,
                // and a leading 0 means octal, so "010" is 8. `used` must reach the end, which
                // refuses "12z", and "-1" wraps to a huge number that fails the range. Text with
                // no number or one too large throws, and falls through to the same message.
                try {
                    std::size_t used = 0;
                    const unsigned long v = std::stoul(s, &used, 0);
                    if (used == s.size() && v <= 255) return {};
                } catch (const std::exception&) {
                }
                return "expected one byte, such as 0xA7 or 167";
            });
        logDecode->add_flag("--follow", decode.follow, "Keep printing what is appended to the last file (Ctrl-C ends)");
    }

    qor::app::TestOptions test;
    auto* testCmd = cli.add_subcommand(
        "test",
        "Run the game's script tests (DIR/tests/**/*_test.lua), each file in a fresh game: one line per test, "
        "a summary, exit 1 when any failed, errored or hung");
    if (whole("test")) {
        testCmd->add_option("DIR", test.sourceDir, "The game's source folder (default: the current folder)")
            ->check(CLI::ExistingDirectory);
        testCmd->add_option("--app", test.appDir, "Application package folder the tests run in (qorpack app's --out)")
            ->check(CLI::ExistingDirectory);
        testCmd->add_option("--filter", test.filter, "Only the tests whose file or full name contains TEXT")
            ->type_name("TEXT");
        testCmd->add_option("--junit", test.junitFile, "Also write the results as JUnit XML to FILE")
            ->type_name("FILE");
        // Both bounds are std::int64_t, so the check reads and compares the value in that type.
        testCmd->add_option("--frame-budget", test.frameBudget,
                            "Frames one test may run before it is ended as a hang (default: 1800, a minute at 1/30 s)")
            ->type_name("N")
            ->check(CLI::Range(std::int64_t{1}, std::int64_t{1'000'000}));
        testCmd->add_flag("--log", test.showLog, "Show the game's log on the terminal (default: hidden)");
    }

    auto* api = cli.add_subcommand(
        "api", "Print the script-visible API: as Markdown (docs/lua-api.md), as a luacheck configuration or as "
               "annotations for the Lua language server (README: editor setup)");
    // This initial value is what PrintApi gets when --format is absent, and its last branch prints
    // it.
    std::string apiFormat = "markdown";
    std::string apiOut;
    if (whole("api")) {
        api->add_option("--format", apiFormat,
                        "markdown (default): the API page; luacheck: a .luacheckrc that flags misspelt classes and "
                        "members; luals: the language server's annotation files")
            ->check(CLI::IsMember({"markdown", "luacheck", "luals"}));
        // The parser does not tie --out to luals; PrintApi refuses the other formats.
        api->add_option("--out", apiOut,
                        "With --format luals: write the annotation files into DIR (created) instead of one file to "
                        "stdout")
            ->type_name("DIR");
    }

    // On a parse error the macro prints the message and returns from main with CLI11's exit code;
    // --help leaves by the same way with 0. Past this line every given option has passed its
    // checks, so the conversions below do not test again.
    CLI11_PARSE(cli, argc, argv);

    // Since one subcommand at most is parsed, the order of these branches has no effect.
    if (assets->parsed()) {
        return verify ? qor::app::VerifyAssets(options, std::cout, std::cerr)
                      : qor::app::RunAssets(options, std::cout, std::cerr);
    }
    if (logDecode->parsed()) {
        // The cast drops no bits, since the check held the value to 255, and base 0 must match the
        // base used there: read as decimal, "0xA7" would end at the x and give 0.
        decode.key = static_cast<std::uint8_t>(std::stoul(key, nullptr, 0));  // checked above
        return qor::app::DecodeLogs(decode, std::cout, std::cerr);
    }
    if (summaryCmd->parsed()) return qor::profile::PrintSummary(summaryFile, summaryTop, std::cout, std::cerr);
    if (gizmosCmd->parsed()) return qor::app::DrawGizmos(gizmos, std::cout, std::cerr);
    if (api->parsed()) return PrintApi(apiFormat, apiOut);
    if (testCmd->parsed()) return qor::app::RunScriptTests(test, std::cout, std::cerr);
    if (runCmd->parsed()) {
        // The count that sscanf returns can be ignored: the text is the default or has passed the
        // --screen check, so both numbers are there. "1080x1920" gives a width of 1080 and a
        // height of 1920.
        std::sscanf(screen.c_str(), "%dx%d", &run.screenWidth, &run.screenHeight);
        run.sdkAnswer = *qor::java::ParseSdkAnswer(sdk);  // checked above
        // Declared outside the try block so that the console and the debugger live until RunGame
        // has returned; inside it they would be released before the game began.
        std::shared_ptr<qor::console::Console> shell;
        std::shared_ptr<qor::debug::DebugServer> debugger;
        // Both are installed into `run` before RunGame reads it. A failure here, for example of a
        // port, ends the command with the host's own failure status before the game starts.
        try {
            shell = qor::app::InstallConsole(run, console);
            debugger = qor::app::InstallDebugger(run, debug);
        } catch (const std::exception& e) {
            std::cerr << "qorhost: " << e.what() << '\n';
            return qor::app::kRunHostFailed;
        }
        return qor::app::RunGame(run, std::cerr);
    }
    // The same steps as for run, applied to the RunOptions inside `dev`.
    if (devCmd->parsed()) {
        std::sscanf(screen.c_str(), "%dx%d", &dev.run.screenWidth, &dev.run.screenHeight);
        dev.run.sdkAnswer = *qor::java::ParseSdkAnswer(sdk);  // checked above
        // The flag is worded as a negative and the option as a positive: without --no-reload the
        // folder is watched.
        dev.watch = !noReload;
        std::shared_ptr<qor::console::Console> shell;
        std::shared_ptr<qor::debug::DebugServer> debugger;
        try {
            shell = qor::app::InstallConsole(dev.run, console);
            debugger = qor::app::InstallDebugger(dev.run, debug);
        } catch (const std::exception& e) {
            std::cerr << "qorhost: " << e.what() << '\n';
            return qor::app::kRunHostFailed;
        }
        return qor::app::RunDev(dev, std::cerr);
    }
    if (newCmd->parsed()) return qor::app::NewGame(newName, std::cout, std::cerr);
    // Each declared subcommand has returned by now; this line only gives main a value on its last
    // path.
    return 0;
}
