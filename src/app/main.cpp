// qorhost: the native host of the game. Subcommands select what it runs.
#include <iostream>

#include <CLI/CLI.hpp>

#include "app/HostCommands.h"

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

    CLI11_PARSE(cli, argc, argv);

    if (assets->parsed()) return qor::app::RunAssets(options, std::cout, std::cerr);
    return 0;
}
