// Boot to the entry script: qorhost run of the built demo package, stopped by the frame cap in
// frame 3 (its entry script has run by then), against `lua5.3 -e ''` started the same way. Both
// are child processes with their output dropped; the closing table gives the medians of
// alternated runs.
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"


namespace {

// Runs `argv` to its end with its input and output on /dev/null; aborts unless it exits 0.
void RunToEnd(const std::vector<std::string>& argv) {
    if (!qor::bench::RunQuiet(argv)) {
        std::fprintf(stderr, "%s did not run or did not exit with 0 (scripts/setup installs it)\n", argv[0].c_str());
        std::abort();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::printf("usage: %s\nTimes the boot of qorhost to the demo's entry script against lua5.3 -e ''.\n", argv[0]);
        return 0;
    }
    unsetenv("QOR_UPDATE_SERVER");  // no update check
    const std::string data = qor::bench::MakeTempDir();
    const std::vector<std::string> host = {QOR_HOST_BIN, "run",       "--app",      QOR_DEMO_APP, "--data",
                                           data,         "--frames",  "3",          "--fixed-dt", "0.0333"};
    const std::vector<std::string> lua = {"lua5.3", "-e", ""};
    const auto row = qor::bench::AlternatedMedians("boot to the entry vs lua5.3", 3.0, 1, [&] { RunToEnd(host); },
                                                   [&] { RunToEnd(lua); });
    qor::bench::PrintRatios("boot (median of runs)", "us", {{row.label, row.measured / 1000, row.baseline / 1000, row.ratio, row.limit}});
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    return 0;
}
