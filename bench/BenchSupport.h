// Helpers shared by the benchmark programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace qor::bench {

// A fresh folder under the system's temporary folder; the caller removes it.
inline std::string MakeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qorbench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

// Starts `args` (searched on PATH) with stdin and stderr on /dev/null and stdout on `stdoutFd`
// (-1: /dev/null as well); gives the pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& args, int stdoutFd = -1) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// A child's user and system CPU seconds.
inline double RusageSeconds(const rusage& ru) {
    auto s = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

// Runs `args` as Spawn does, to its end: true when it exited with 0. `ru` (when given) gets its
// resource use, `wallSeconds` the time from its start to its end.
inline bool RunQuiet(const std::vector<std::string>& args, rusage* ru = nullptr, double* wallSeconds = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = Spawn(args);
    int status = 0;
    rusage use{};
    const bool ok = pid > 0 && ::wait4(pid, &status, 0, &use) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (wallSeconds) *wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (ru) *ru = use;
    return ok;
}

// One line of a ratio table: a measured time against its baseline and the limit of the ratio.
struct RatioRow {
    const char* label;
    double measured;  // in the table's unit
    double baseline;
    double ratio;     // measured / baseline, or a ratio computed otherwise (e.g. a median of rounds)
    double limit;
};

// One row to be: a benchmark measured against a baseline benchmark (by their names), and the
// limit of their ratio.
struct RatioLimit {
    const char* label;
    const char* measured;  // benchmark name
    const char* baseline;  // benchmark name
    double limit;
};

// The median of `v` (its middle element once ordered; the upper one of an even count); 0 when empty.
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Times `measured` and `baseline` alternately, round after round (after a warm-up), and gives
// the row of their median rounds, so load that comes and goes during the run hits both sides
// alike. Each round calls its side `calls` times; times are per call, in nanoseconds.
template <class Measured, class Baseline>
RatioRow AlternatedMedians(const char* label, double limit, int calls, Measured&& measured, Baseline&& baseline) {
    constexpr int kRounds = 301;
    const auto time = [calls](auto& body) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int c = 0; c < calls; ++c) body();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / calls;
    };
    std::vector<double> m, b;
    for (int r = 0; r < 20; ++r) time(measured), time(baseline);
    for (int r = 0; r < kRounds; ++r) {
        m.push_back(time(measured));
        b.push_back(time(baseline));
    }
    const double mn = Median(std::move(m)), bn = Median(std::move(b));
    return {label, mn, bn, mn / bn, limit};
}

// Prints the table after the benchmarks, each row marked "ok" or "OVER" against its limit.
inline void PrintRatios(const char* title, const char* unit, const std::vector<RatioRow>& rows) {
    std::printf("\n%-30s %12s %12s %7s %6s\n", title, "measured", "baseline", "ratio", "limit");
    for (const RatioRow& r : rows)
        std::printf("%-30s %10.2f%s %10.2f%s %7.2f %6.2f %s\n", r.label, r.measured, unit, r.baseline, unit, r.ratio,
                    r.limit, r.ratio <= r.limit ? "ok" : "OVER");
}

}  // namespace qor::bench
