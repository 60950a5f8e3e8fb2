// Cost of the physics step: an arena of attack volumes (triggers on "AtkBox") and hurt volumes
// (solid, on "HitBox"), each on a kinematic body that circles its home spot through
// MovePosition, at a density where each volume touches a few others. BM_Step is a whole frame at
// 100, 1,000 and 10,000 volumes; the ratio table sets the sweep against testing all pairs on the
// 2,000-volume arena (1,000 of each).
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/engine/physics/Physics.h"
#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"

namespace {

namespace fs = std::filesystem;
using namespace qor::engine;

constexpr float kAreaPerVolume = 6.0f;  // square units of floor per volume

// Circles its home spot, one step per frame.
struct Mover {
    RigidBody* body;
    glm::vec3 home;
    float phase;
};

struct Arena {
    explicit Arena(int volumes) : dir(qor::bench::MakeTempDir()), engine(EngineConfig{dir, dir + "/data", 1.0 / 30}) {
        const float side = std::sqrt(kAreaPerVolume * static_cast<float>(volumes));
        std::mt19937 random(1);
        std::uniform_real_distribution<float> spot(0, side), turn(0, 360), extent(0.6f, 1.6f), phase(0, 6.28f);
        for (int i = 0; i < volumes; ++i) {
            const bool attack = i % 2 == 0;
            SceneObject& o = engine.CreateObject(fmt::format("v{}", i));
            o.SetLayer(NameToLayer(attack ? "AtkBox" : "HitBox"));
            o.transform().SetLocalEuler({0, turn(random), 0});
            auto& box = o.Add<BoxCollider>();
            box.isTrigger = attack;
            box.size = {extent(random), 1.8f, extent(random)};
            auto& body = o.Add<RigidBody>();
            body.isKinematic = true;
            body.useGravity = false;
            body.constraints = RigidBodyConstraints::FreezeAll;
            movers.push_back({&body, {spot(random), 0.9f, spot(random)}, phase(random)});
        }
        Frame();
    }
    ~Arena() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Frame() {
        t += 0.05f;
        for (const Mover& m : movers)
            m.body->MovePosition(m.home + 1.5f * glm::vec3(std::cos(m.phase + t), 0, std::sin(m.phase + t)));
        engine.Tick();
    }

    std::string dir;
    Engine engine;
    std::vector<Mover> movers;
    float t = 0;
};

// Counts the entries, so the reports cannot be dropped and the scene shows it is busy.
struct EntryCount : Component {
    void OnTriggerEnter(Collider&) override { ++entries; }
    static inline long long entries = 0;
};

void BM_Step(benchmark::State& state) {
    Arena arena(static_cast<int>(state.range(0)));
    for (auto _ : state) arena.Frame();
    state.counters["per_volume"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Step)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (std::getenv("QOR_BENCH_NO_RATIOS")) return 0;  // profiling the steps alone

    std::vector<qor::bench::RatioRow> rows;
    {
        Arena arena(2'000);
        for (std::size_t i = 0; i < arena.movers.size(); i += 2) arena.movers[i].body->object().Add<EntryCount>();
        rows.push_back(qor::bench::AlternatedMedians(
            "step: sweep / all pairs", 0.35, 1,
            [&] {
                SetBroadPhase(arena.engine, BroadPhase::SweepAndPrune);
                arena.Frame();
            },
            [&] {
                SetBroadPhase(arena.engine, BroadPhase::AllPairs);
                arena.Frame();
            }));
        std::printf("\n2,000-volume arena: %lld trigger entries over %d frames\n", EntryCount::entries, 2 * (20 + 301));
    }
    for (auto& r : rows) r.measured /= 1000, r.baseline /= 1000;  // to microseconds
    qor::bench::PrintRatios("Physics step", "us", rows);
    return 0;
}
