// The commands of the qorhost executable, callable without a process (the tests do).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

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

struct RunOptions {
    HostOptions host;
    std::optional<std::int64_t> frames;  // stop after this many frames; none: until the game quits
    std::optional<double> fixedDt;       // seconds per frame of a fixed-step clock; none: real time
    int screenWidth = 1080;              // pixels
    int screenHeight = 1920;
};

// `qorhost run`: boots the engine on scene 0 (the loading window) and runs frames. Gives 0, or
// 1 with one line on `err` when the engine cannot start.
int RunGame(const RunOptions& options, std::ostream& err);

}  // namespace qor::app
