// qorhost: the native host of the game. Subcommands select what it runs.
#include <cstdio>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "app/HostCommands.h"
#include "binding/ApiPrinter.h"

int main(int argc, char** argv) {
    CLI::App cli{"qorhost: native host of the game: serves its assets and runs its scripts"};
    cli.require_subcommand(1);

    qor::app::HostOptions options;
    auto* assets = cli.add_subcommand(
        "assets", "Build the asset catalogue as start-up does and print every entry, then the version");
    assets->add_option("--app", options.appDir, "Application package folder (streaming assets)")
        ->required()
        ->check(CLI::ExistingDirectory);
    assets->add_option("--data", options.dataDir, "Per-user data folder (created when missing)")->required();

    qor::app::RunOptions run;
    std::string screen = "1080x1920";
    auto* runCmd = cli.add_subcommand(
        "run", "Boot the game on scene 0 (the loading window), start its scripts in scene 1, run until it quits");
    runCmd->add_option("--app", run.host.appDir, "Application package folder (streaming assets)")
        ->required()
        ->check(CLI::ExistingDirectory);
    runCmd->add_option("--data", run.host.dataDir, "Per-user data folder (created when missing)")->required();
    runCmd->add_option("--frames", run.frames, "Safety cap: make the game quit in frame N (default: none)")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    runCmd->add_option("--fixed-dt", run.fixedDt, "Fixed-step clock: S seconds per frame (default: real time)")
        ->type_name("S")
        ->check(CLI::PositiveNumber);
    runCmd->add_option("--screen", screen, "Screen size in pixels, WIDTHxHEIGHT")
        ->type_name("WxH")
        ->check([](const std::string& s) -> std::string {
            int w = 0, h = 0;
            char x = 0, rest = 0;
            if (std::sscanf(s.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || x != 'x' || w < 1 || h < 1)
                return "expected WIDTHxHEIGHT with positive numbers, such as 1080x1920";
            return {};
        });
    runCmd->add_option("--entry", run.entryScript, "Entry script in Lua/Entry/ (default: lua_entry)")
        ->type_name("NAME")
        ->check([](const std::string& s) -> std::string {
            return s.empty() ? "expected the name of a script in Lua/Entry/" : std::string();
        });
    std::string sdk = "ok";
    runCmd->add_option("--sdk", sdk, "What the stand-in SDK answers when the host is ready (default: ok)")
        ->check(CLI::IsMember({"ok", "false", "silent"}));
    runCmd->add_option("--sdk-values", run.sdkValuesFile,
                       "JSON object of the stand-in SDK's getter answers, e.g. {\"getAppName\": \"Demo\"}")
        ->check(CLI::ExistingFile);

    runCmd->add_option("--snapshot", run.snapshotFrames,
                       "Write a top-down SVG picture of the scene after each of these frames, e.g. 60,120")
        ->type_name("FRAMES")
        ->delimiter(',')
        ->check(CLI::PositiveNumber);
    runCmd->add_option("--snapshot-dir", run.snapshotDir,
                       "Folder of the pictures, snapshot-<frame>.svg (created; default: the current folder)")
        ->type_name("DIR");

    runCmd->add_option("--input", run.inputFile,
                       "Scripted input: a file of '<frame> <event> [args]' lines, e.g. '12 mouse-down 0' (README)")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);

    auto* api = cli.add_subcommand("api", "Print the script-visible API as Markdown (docs/lua-api.md)");

    CLI11_PARSE(cli, argc, argv);

    if (assets->parsed()) return qor::app::RunAssets(options, std::cout, std::cerr);
    if (api->parsed()) {
        std::cout << qor::binding::ApiMarkdown();
        return 0;
    }
    if (runCmd->parsed()) {
        std::sscanf(screen.c_str(), "%dx%d", &run.screenWidth, &run.screenHeight);
        run.sdkAnswer = *qor::java::ParseSdkAnswer(sdk);  // checked above
        return qor::app::RunGame(run, std::cerr);
    }
    return 0;
}
