// qorsim: prints the table of a simulated release to many installs behind a CDN (Sim.h).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "qorsim/Sim.h"

// Binds the options to one Scenario, then runs a copy of it for each wanted pair of layout and
// delta setting and prints the results as one table. With both left at "both" that makes four
// rows: flat without and with deltas, then content without and with deltas. Returns 0 after the
// table and 2 when a run throws; a request for help or a command line that does not parse ends
// earlier with CLI11's own code.
int main(int argc, char** argv) {
    using namespace qor::qorsim;
    Scenario s;
    std::string layout = "both", deltas = "both";
    std::vector<double> mix;
    std::vector<std::string> deltaFrom;

    CLI::App app{"qorsim: simulates one hot-update release to a population of installs behind a CDN and prints "
                 "origin requests and bytes, CDN egress, bytes per updating player and the share of players who "
                 "failed or retried. Deterministic: the same options give the same table."};
    // capture_default_str records the bound variable's value at the moment of the call, so the
    // help shows Scenario's own defaults as long as s is not changed before these lines.
    app.add_option("--installs", s.installs, "Installs of the game")->capture_default_str();
    app.add_option("--starts-per-day", s.startsPerDay, "Mean game starts of one install a day")->capture_default_str();
    app.add_option("--hours", s.hours, "Simulated hours from the release")->capture_default_str();
    app.add_option("--step", s.stepSeconds, "Seconds of one step of the simulated clock")->capture_default_str();
    // Read into a vector that stays empty when the option is left out, so that Scenario's default
    // mix survives; expected(3) is what makes mix[0] to mix[2] valid further down.
    app.add_option("--start-mix", mix, "Percent of installs on the shipped version, N-2 and N-1 (default 10 20 70)")
        ->expected(3);
    app.add_option("--files", s.files, "Files that releases change (1 to 64)")->capture_default_str();
    app.add_option("--file-mib", s.meanFileMiB, "Mean size of one file in MiB")->capture_default_str();
    app.add_option("--changed", s.changedPerRelease, "Share of the files each release changes")->capture_default_str();
    app.add_option("--layout", layout, "flat (files republished at their names), content (digest-named URLs) or both")
        ->check(CLI::IsMember({"flat", "content", "both"}))
        ->capture_default_str();
    app.add_option("--deltas", deltas, "Publish deltas: off, on or both")
        ->check(CLI::IsMember({"off", "on", "both"}))
        ->capture_default_str();
    app.add_option("--delta-from", deltaFrom, "Earlier versions deltas are made from (default n-1 n-2 shipped)")
        ->check(CLI::IsMember({"n-1", "n-2", "shipped"}));
    app.add_option("--delta-size", s.deltaFraction, "A delta's size over its file's, per release between")
        ->capture_default_str();
    app.add_option("--delta-max", s.deltaMax, "A delta is published only below this share of its file")
        ->capture_default_str();
    app.add_option("--delta-failure", s.deltaFailure, "Share of deltas that fail to apply on the device")
        ->capture_default_str();
    app.add_option("--rollout", s.rolloutPercent, "Percent of installs offered release N")->capture_default_str();
    app.add_option("--ramp-hours", s.rampHours, "Grow the rollout from 0 to --rollout over these hours (0: at once)")
        ->capture_default_str();
    app.add_option("--edges", s.edges, "CDN edges")->capture_default_str();
    app.add_option("--manifest-ttl", s.manifestTtl, "Seconds an edge keeps the manifest")->capture_default_str();
    app.add_option("--flat-ttl", s.flatFileTtl, "Seconds an edge keeps a file of the flat layout")
        ->capture_default_str();
    app.add_option("--content-ttl", s.contentFileTtl, "Seconds an edge keeps a file of the content layout")
        ->capture_default_str();
    app.add_option("--warm", s.warm, "Share of the last release's objects each edge holds at the release")
        ->capture_default_str();
    app.add_option("--purge-at", s.purges, "Seconds after the release when every edge is purged (one or more)");
    app.add_option("--seed", s.seed, "Seed of the random generator")->capture_default_str();
    app.footer("Example: qorsim --installs 1000000 --rollout 10. The model and its assumptions: "
               "docs/update-simulation.md.");
    // On a parse error or a help request this macro returns from main, so the code below sees a
    // fully parsed command line.
    CLI11_PARSE(app, argc, argv);

    if (!mix.empty()) s.startMix = {mix[0], mix[1], mix[2]};
    // Naming any source replaces the whole default set instead of adding to it: "--delta-from n-2"
    // gives {false, true, false}. The indexes follow the order of Scenario::deltaFrom, and a
    // source named twice changes nothing.
    if (!deltaFrom.empty()) {
        s.deltaFrom = {false, false, false};
        for (const std::string& d : deltaFrom) s.deltaFrom[d == "n-1" ? 0 : (d == "n-2" ? 1 : 2)] = true;
    }
    try {
        std::vector<Row> rows;
        for (Layout l : {Layout::Flat, Layout::Content}) {
            if (layout != "both" && layout != (l == Layout::Flat ? "flat" : "content")) continue;
            for (bool d : {false, true}) {
                if (deltas != "both" && deltas != (d ? "on" : "off")) continue;
                // Each run gets its own copy, so the rows differ in layout and deltas alone and
                // share the seed and all other settings.
                Scenario c = s;
                c.layout = l;
                c.deltas = d;
                rows.push_back({c, Simulate(c)});
            }
        }
        // Printed after the last run has ended, so a run that throws leaves standard output empty.
        std::cout << FormatTable(rows);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "qorsim: " << e.what() << " (see --help)\n";
        return 2;
    }
}
