// The profiler's cost on the demo's fight: the built demo package played from boot to quit by
// `qorhost run` (RunGame) on the fixed step of 1/30 s, its fight frames timed one by one, with
// no profile, with a profile written (--profile) and with the Lua stacks sampled as well
// (--profile-lua-sample 1). The table after the benchmarks gives the per-frame times of the
// median plays of alternated rounds (so load that comes and goes hits every side alike): the
// profile is held to 10% over none; sampling, a count hook on every Lua thread, to 25%.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "app/HostCommands.h"
#include "platform/engine/core/Log.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFirstFightFrame = 40;  // the menu has been left for the fight by then

enum class Mode { Off, Profile, Sampled };

// One play of the demo; the mean time of its fight frames in microseconds (0: the play failed).
double PlayFightFrame(Mode mode) {
    unsetenv("QOR_UPDATE_SERVER");
    unsetenv("QOR_DEMO_FIGHT");
    const std::string dir = qor::bench::MakeTempDir();
    qor::app::RunOptions run{{QOR_DEMO_APP, dir + "/data"}, 5000, 1.0 / 30};
    if (mode != Mode::Off) run.profileFile = dir + "/fight.json";
    if (mode == Mode::Sampled) run.profileLuaSampleMs = 1;
    int frame = 0;
    double us = 0;
    int timed = 0;
    Clock::time_point last = Clock::now();
    run.betweenFrames = [&] {
        const Clock::time_point now = Clock::now();
        if (++frame >= kFirstFightFrame) {
            us += std::chrono::duration<double, std::micro>(now - last).count();
            ++timed;
        }
        last = now;
    };
    std::ostringstream err;
    const int rc = qor::app::RunGame(run, err);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc == qor::app::kRunOk && timed > 0 ? us / timed : 0;
}

void BM_DemoFightFrame(benchmark::State& state) {
    qor::engine::Log::SetTerminalOutput(false);
    const auto mode = static_cast<Mode>(state.range(0));
    for (auto _ : state) {
        const double us = PlayFightFrame(mode);
        if (us <= 0) {
            state.SkipWithError("the demo did not play to its end");
            break;
        }
        state.SetIterationTime(us / 1e6);
    }
}
BENCHMARK(BM_DemoFightFrame)->Arg(0)->Arg(1)->Arg(2)->ArgName("profile")->UseManualTime()
    ->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qor::engine::Log::SetTerminalOutput(false);
    constexpr int kRounds = 31;
    std::vector<double> off, on, sampled;
    for (int r = 0; r < kRounds; ++r) {
        off.push_back(PlayFightFrame(Mode::Off));
        on.push_back(PlayFightFrame(Mode::Profile));
        sampled.push_back(PlayFightFrame(Mode::Sampled));
    }
    const double offUs = qor::bench::Median(off), onUs = qor::bench::Median(on), sampledUs = qor::bench::Median(sampled);
    qor::bench::PrintRatios("demo fight frame, profiler", "us",
                            {{"--profile against none", onUs, offUs, onUs / offUs, 1.10},
                             {"--profile-lua-sample 1 too", sampledUs, offUs, sampledUs / offUs, 1.25}});
    return 0;
}
