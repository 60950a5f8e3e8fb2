// The script writer's loop on the game `qorhost new` writes, against the limits it must keep:
// - from a save of one of its modules to the first frame of the reloaded game, on the real
//   clock (frames paced as the player sees them): at most 300 ms;
// - what the project build adds to the second start of the unchanged game (the build finds
//   every pack current, and the watcher is set up): at most 100 ms.
// Both are wall-clock medians; the table gives each as a ratio of its limit (1.00 = the limit).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "app/HostCommands.h"
#include "app/HostScenes.h"
#include "dev/FileWatcher.h"
#include "dev/LiveReload.h"
#include "dev/NewGame.h"
#include "dev/ProjectBuild.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "platform/java/DefaultActivity.h"
#include "platform/java/JavaClass.h"
#include "sdk/SDKCbRecvier.h"
#include "startup/WinCSLoading.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kSaveLimitMs = 300, kBootLimitMs = 100;
constexpr int kFrameLimit = 600;  // a start or a reload that takes longer is reported as failed

std::vector<double> saveMs, saveFrames, bootMs;

// The new game, written and built in a folder of its own.
struct NewGame {
    std::string root = qor::bench::MakeTempDir();
    std::string game = root + "/g";
    NewGame() {
        std::ostringstream ignored;
        qor::dev::WriteNewGame(game, ignored);
        qor::dev::BuildProject(game, ignored);
    }
    ~NewGame() { fs::remove_all(root); }
};

// The new game running from its cache with live reload, on the real clock.
struct Running {
    qor::app::ScriptHostWatch watch;
    std::unique_ptr<qor::engine::Engine> engine;
    std::unique_ptr<qor::dev::LiveReload> live;

    explicit Running(const std::string& game) {
        qor::java::DefaultActivityConfig activity{qor::java::SdkAnswer::Ok};
        activity.receiverObject = qor::app::kReceiverObject;
        activity.receiverOperation = qor::SDKCbRecvier::kOperation;
        qor::java::Player::SetCurrentActivity(std::make_shared<qor::java::DefaultActivity>(activity));
        std::ostringstream ignored;
        const qor::dev::BuiltProject built = qor::dev::BuildProject(game, ignored);
        qor::engine::EngineConfig config{built.appDir, built.dataDir};
        config.fonts = {qor::WinCSLoading::kFontName};
        engine = std::make_unique<qor::engine::Engine>(std::move(config));
        qor::app::RegisterHostScenes(*engine, {}, &watch);
        live = std::make_unique<qor::dev::LiveReload>(game);
        engine->LoadScene(0);
        if (FramesUntilStarted() < 0) throw std::runtime_error("the new game did not start");
    }
    ~Running() {
        live.reset();
        engine.reset();
        qor::app::ReleaseHostState();
    }

    // Frames (each followed by the live reload's turn, as qorhost dev runs them) until an entry
    // has started and run its first frame; -1 past the limit.
    int FramesUntilStarted() {
        watch.started = false;
        for (int n = 1; n <= kFrameLimit; ++n) {
            const bool started = watch.started;
            engine->Tick();
            live->betweenFrames();
            if (started) return n;  // this frame was the started game's first
            if (watch.failed) return -1;
        }
        return -1;
    }
};

void BM_SaveToReloadedFrame(benchmark::State& state) {
    qor::engine::Log::SetTerminalOutput(false);
    NewGame made;
    Running game(made.game);
    const std::string module = made.game + "/lua/game/level.lua";
    int round = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            std::ofstream(module + ".new") << "-- round " << ++round << "\nreturn { start = function() end, "
                                           << "spawn_crate = function() return 0 end, update = function() end }\n";
            fs::rename(module + ".new", module);
        }
        const int frames = game.FramesUntilStarted();
        if (frames < 0) {
            state.SkipWithError("the save did not reload the game");
            break;
        }
        saveFrames.push_back(frames);
        saveMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
}

void BM_SecondStartAddedBoot(benchmark::State& state) {
    qor::engine::Log::SetTerminalOutput(false);
    NewGame made;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::ostringstream ignored;
        const qor::dev::BuiltProject built = qor::dev::BuildProject(made.game, ignored);
        qor::dev::FileWatcher watcher(made.game);
        bootMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!built.rebuilt.empty()) {
            state.SkipWithError("the unchanged game was built again");
            break;
        }
    }
}

BENCHMARK(BM_SaveToReloadedFrame)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_SecondStartAddedBoot)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::vector<qor::bench::RatioRow> rows;
    if (!saveMs.empty()) {
        const double m = qor::bench::Median(saveMs);
        rows.push_back({"save to reloaded frame", m, kSaveLimitMs, m / kSaveLimitMs, 1.0});
        std::printf("save to reloaded frame: median %.0f frames\n", qor::bench::Median(saveFrames));
    }
    if (!bootMs.empty()) {
        const double m = qor::bench::Median(bootMs);
        rows.push_back({"second start, added boot", m, kBootLimitMs, m / kBootLimitMs, 1.0});
    }
    qor::bench::PrintRatios("new game (against the limit)", "ms", rows);
    return 0;
}
