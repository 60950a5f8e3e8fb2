// The commands of the qorhost executable, callable without a process (the tests do).
#pragma once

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

}  // namespace qor::app
