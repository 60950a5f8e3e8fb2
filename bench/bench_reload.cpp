// A full reload of the demo game: from Reloader::DoReload to the new entry's start completing
// (its table returned), over the host's scenes and the built demo package, with a fixed step of
// 1/30 s. Reported per reload: frames and wall-clock milliseconds of host work (the fixed step
// does not pace, so the milliseconds are what the frames cost, not game time), against one
// frame of the running game as the peer measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <stdexcept>

#include "BenchSupport.h"
#include "app/HostCommands.h"
#include "app/HostScenes.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "platform/java/DefaultActivity.h"
#include "platform/java/JavaClass.h"
#include "sdk/SDKCbRecvier.h"
#include "startup/Reloader.h"
#include "startup/WinCSLoading.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kStep = 1.0 / 30;
constexpr int kFrameLimit = 600;  // a reload or a start that takes longer is reported as failed

// Figures of this run, for the summary after the benchmarks.
struct Figures {
    double reloadFrames = 0;  // per reload
    double reloadMs = 0;      // per reload, wall clock
    double frameMs = 0;       // per frame of the running game
};
Figures figures;

// The demo game booted to its first started entry, on a data folder of its own.
struct DemoGame {
    std::string data = qor::bench::MakeTempDir();
    qor::app::ScriptHostWatch watch;
    std::unique_ptr<qor::engine::Engine> engine;

    DemoGame() {
        unsetenv("QOR_UPDATE_SERVER");  // no update check: the entry goes straight to its flow
        qor::java::DefaultActivityConfig activity{qor::java::SdkAnswer::Ok};
        activity.receiverObject = qor::app::kReceiverObject;
        activity.receiverOperation = qor::SDKCbRecvier::kOperation;
        qor::java::Player::SetCurrentActivity(std::make_shared<qor::java::DefaultActivity>(activity));
        qor::engine::EngineConfig config{QOR_DEMO_APP, data, kStep};
        config.fonts = {qor::WinCSLoading::kFontName};
        engine = std::make_unique<qor::engine::Engine>(std::move(config));
        qor::app::RegisterHostScenes(*engine, {}, &watch);
        engine->LoadScene(0);
        if (FramesUntilStarted() < 0) throw std::runtime_error("the demo entry did not start");
    }
    ~DemoGame() {
        engine.reset();
        qor::app::ReleaseHostState();
        fs::remove_all(data);
    }

    // Frames until the entry has started again; -1 past the limit.
    int FramesUntilStarted() {
        watch.started = false;
        for (int n = 1; n <= kFrameLimit; ++n) {
            engine->Tick();
            if (watch.started) return n;
            if (watch.failed) return -1;
        }
        return -1;
    }
};

void BM_DemoReload(benchmark::State& state) {
    qor::engine::Log::SetTerminalOutput(false);
    DemoGame game;
    double frames = 0, ms = 0;
    int reloads = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        qor::Reloader::DoReload();
        const int n = game.FramesUntilStarted();
        if (n < 0) {
            state.SkipWithError("the reload did not complete");
            break;
        }
        ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        frames += n;
        ++reloads;
    }
    if (reloads == 0) return;
    state.counters["frames"] = frames / reloads;
    figures.reloadFrames = frames / reloads;
    figures.reloadMs = ms / reloads;
}

// One frame of the game between reloads: the peer that tells how many frames' worth of work a
// reload is.
void BM_DemoFrame(benchmark::State& state) {
    qor::engine::Log::SetTerminalOutput(false);
    DemoGame game;
    int sinceReload = 0;
    double ms = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        game.engine->Tick();
        ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (++sinceReload == 60) {  // stay well inside the demo's few seconds of flow
            state.PauseTiming();
            qor::Reloader::DoReload();
            game.FramesUntilStarted();
            sinceReload = 0;
            state.ResumeTiming();
        }
    }
    if (state.iterations() > 0) figures.frameMs = ms / static_cast<double>(state.iterations());
}

BENCHMARK(BM_DemoReload)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DemoFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (figures.reloadMs > 0 && figures.frameMs > 0)
        std::printf("\nreload of the demo: %.1f frames, %.2f ms of host work (%.0f frames' worth of a running "
                    "frame at %.2f us); at 30 frames per second it spans %.0f ms of game time\n",
                    figures.reloadFrames, figures.reloadMs, figures.reloadMs / figures.frameMs, figures.frameMs * 1000,
                    figures.reloadFrames * kStep * 1000);
    return 0;
}
