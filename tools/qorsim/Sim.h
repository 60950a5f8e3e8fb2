// qorsim: one hot-update release to a large population behind a CDN, simulated on a fixed-step
// clock with a seeded random generator (the same scenario always gives the same figures).
//
// The model, in short (docs/update-simulation.md says more):
//   versions    0 is the shipped application, 1 and 2 the two releases before (N-2, N-1), 3 the
//               release N, published at time 0. Each release changes a share of the files.
//   installs    each on 0, 1 or 2 at time 0 (Scenario::startMix), starting the game at random
//               (Poisson, startsPerDay); each start asks its CDN edge for the manifest and, when the
//               manifest offers a newer version the rollout lets it take, fetches what it lacks.
//   the updater fetches only the files whose digest differs from the live ones, keeps staged files
//               across starts, applies a delta only when the live file has the delta's source
//               digest (and falls back to the whole file when the result is wrong), fetches a file
//               whose bytes are another version's three times in all (after the backoff's waits),
//               then ends the start with "try again later" (nothing recorded against the version;
//               the next start tries again).
//   CDN         edges cache each object for its kind's TTL; a miss asks the origin. The flat layout
//               republishes files (and deltas) at the same URLs, so an edge may serve the last
//               release's bytes for a URL the new manifest lists; the content layout names every
//               file by its digest, so only the manifest changes and no edge can serve other bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qor::qorsim {

enum class Layout { Flat, Content };

struct Scenario {
    std::uint64_t installs = 1'000'000;
    double startsPerDay = 3;                // mean game starts of one install a day
    double hours = 48;                      // simulated time from the release
    double stepSeconds = 10;                // the clock's step; the starts of a step happen at its start
    std::array<double, 3> startMix{10, 20, 70};  // percent of installs on shipped, N-2, N-1 at time 0

    int files = 40;                  // files of the game that releases change (at most 64)
    double meanFileMiB = 2.5;        // mean size of one file
    double changedPerRelease = 0.25; // share of the files each release changes
    std::uint64_t manifestBytes = 12 * 1024;  // the manifest and its signature, fetched together

    bool deltas = false;
    double deltaFraction = 0.12;  // a delta's size over its file's, per release between source and target
    double deltaMax = 0.5;        // a delta is published only when smaller than this share of its file
    // The earlier versions deltas are made from, relative to the release: N-1, N-2, the shipped one.
    std::array<bool, 3> deltaFrom{true, true, true};
    double deltaFailure = 0.002;  // share of deltas that fail to apply on the device (damaged source)

    double rolloutPercent = 100;  // share of installs offered release N
    double rampHours = 0;         // > 0: the share grows from 0 at the release to rolloutPercent

    Layout layout = Layout::Content;
    int edges = 100;                 // CDN edges; each install always reaches the same one
    double manifestTtl = 60;         // seconds an edge keeps the manifest and its signature
    double flatFileTtl = 3600;       // seconds an edge keeps a file in the flat layout (URLs reused)
    double contentFileTtl = 31'536'000;  // in the content layout (immutable URLs)
    double warm = 1.0;    // share of the last release's objects each edge holds at the release
    std::vector<double> purges;  // seconds after the release when every edge is emptied
    std::uint64_t seed = 1;
};

struct Result {
    std::uint64_t starts = 0;           // game starts in the simulated time
    std::uint64_t started = 0;          // installs that started at least once
    std::uint64_t updated = 0;          // installs on release N at the end
    std::uint64_t failedStarts = 0;     // starts whose update ended with "try again later"
    std::uint64_t failedPlayers = 0;    // installs with at least one such start
    std::uint64_t retriedPlayers = 0;   // installs that fetched another version's bytes at least once
    std::uint64_t mismatchFetches = 0;  // fetches that returned another version's bytes
    std::uint64_t wholeFetches = 0;
    std::uint64_t deltaFetches = 0;     // deltas applied
    std::uint64_t deltaFallbacks = 0;   // deltas that failed (missing, wrong result): whole file instead
    std::uint64_t edgeRequests = 0;
    std::uint64_t originRequests = 0;
    std::uint64_t originBytes = 0;
    std::uint64_t egressBytes = 0;      // bytes the edges sent to installs
    std::uint64_t updatingPlayers = 0;  // installs that fetched at least one file or delta
    double meanBytes = 0;               // bytes one updating install fetched, mean
    double p95Bytes = 0;                // and 95th percentile
    std::uint64_t releaseBytes = 0;     // bytes of release N's files (the whole content)
};

// Checks the scenario's bounds; throws std::invalid_argument naming the setting and its range.
void Check(const Scenario& s);
// Runs the scenario (Check first).
Result Simulate(const Scenario& s);

// The table of rows as Markdown, with the scenario's settings above it.
struct Row {
    Scenario scenario;
    Result result;
};
std::string FormatTable(const std::vector<Row>& rows);

}  // namespace qor::qorsim
