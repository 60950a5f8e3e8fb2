// Frame cost of the engine core: 10,000 objects, each with one component that has a per-frame
// call. BM_Frame is a whole Tick; BM_PlainVirtualLoop calls the same 10,000 components' OnFrame
// through a plain loop of virtual calls, the limit the frame loop is held against.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"

namespace {

namespace fs = std::filesystem;
using namespace qor::engine;

constexpr int kObjects = 10'000;

struct Spinner : Component {
    void OnFrame() override { angle += 0.5f; }
    float angle = 0;  // changed every frame, so the call cannot be dropped
};

// An engine over a temporary data folder with kObjects spinners, started by one first frame.
struct World {
    World() : dir(qor::bench::MakeTempDir()), engine(EngineConfig{dir, dir + "/data", 1.0 / 30}) {
        for (int i = 0; i < kObjects; ++i)
            spinners.push_back(&engine.CreateObject(fmt::format("o{}", i)).Add<Spinner>());
        engine.Tick();
    }
    ~World() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string dir;
    Engine engine;
    std::vector<Component*> spinners;
};

void Report(benchmark::State& state) {
    state.counters["per_component"] = benchmark::Counter(static_cast<double>(state.iterations()) * kObjects,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Frame(benchmark::State& state) {
    World w;
    for (auto _ : state) w.engine.Tick();
    Report(state);
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

void BM_PlainVirtualLoop(benchmark::State& state) {
    World w;
    for (auto _ : state) {
        for (Component* c : w.spinners) c->OnFrame();
        benchmark::ClobberMemory();
    }
    Report(state);
}
BENCHMARK(BM_PlainVirtualLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
