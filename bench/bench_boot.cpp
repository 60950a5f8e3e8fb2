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

extern char** environ;

namespace {

// Runs `argv` to its end with stdin, stdout and stderr on /dev/null; aborts unless it exits 0.
void RunToEnd(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s (scripts/setup installs it)\n", args[0]);
        std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s did not exit with 0\n", args[0]);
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
