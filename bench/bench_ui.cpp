// UIResCollector.CollectByURL on a 500-item package with nested components, against a plain walk
// of the same item graph held in C++ containers (each item's files and references, built once
// from the package) with the same de-duplicating set, in the same run. The collector reads the
// description data in place on every call; the ratio is what that costs.
// Building a 200-child window from its package item (Toolkit::CreateObject: the description read,
// every child made and set up, the construction steps) against making the same 200 children by
// hand (Component::AddChild with their names and texts).
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <filesystem>

#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "platform/uikit/Component.h"
#include "platform/uikit/Controls.h"
#include "platform/uikit/Toolkit.h"
#include "platform/uikit/Package.h"
#include "platform/uikit/PackageBuilder.h"
#include "ui/UIResCollector.h"

namespace {

using namespace qor;
using namespace qor::uikit;

constexpr int kAtlases = 60, kImages = 200, kSounds = 40, kComponents = 200;  // 500 items

std::string Url(const std::string& id) { return "ui://bench" + id; }

// Components c0..c199: each holds 4 images, a button child with an icon and a sound, and the
// next two components (a graph of shared nested components, visited again each time).
std::vector<std::uint8_t> BenchPackage() {
    PackageBuilder b("bench", "Bench");
    for (int i = 0; i < kAtlases; ++i) b.AddAtlas("a" + std::to_string(i), "atlas" + std::to_string(i), "atlas" + std::to_string(i) + ".png");
    for (int i = 0; i < kImages; ++i) b.AddImage("i" + std::to_string(i), "img" + std::to_string(i), "a" + std::to_string(i % kAtlases));
    for (int i = 0; i < kSounds; ++i) b.AddSound("s" + std::to_string(i), "snd" + std::to_string(i), "snd" + std::to_string(i) + ".wav");
    for (int c = kComponents - 1; c >= 0; --c) {
        ComponentDesc desc;
        const auto child = [&desc](std::uint8_t kind, OptString src, std::string name) -> ChildDesc& {
            ChildDesc& d = desc.children.emplace_back();
            d.kind = kind;
            d.src = std::move(src);
            d.name = std::move(name);
            return d;
        };
        for (int k = 0; k < 4; ++k) child(ObjectKind::Image, "i" + std::to_string((c * 4 + k) % kImages), "img");
        ButtonDesc button;
        button.icon = Url("i" + std::to_string(c % kImages));
        button.sound = Url("s" + std::to_string(c % kSounds));
        child(ObjectKind::Button, std::nullopt, "btn").button = button;
        for (int next = c + 1; next <= c + 2 && next < kComponents && next < c / 8 * 8 + 8; ++next)
            child(ObjectKind::Component, "c" + std::to_string(next), "sub");
        b.AddComponent("c" + std::to_string(c), "comp" + std::to_string(c), desc);
    }
    return b.Build();
}

// The same graph as plain data: per item, its own file and the items it leads to.
struct PlainGraph {
    struct Node {
        std::string file;              // empty: none
        std::vector<int> next;         // items it uses, in the collector's order
    };
    std::vector<Node> nodes;
    std::unordered_map<std::string, int> byId;

    void Walk(int n, std::vector<std::string>& order, std::unordered_set<std::string>& seen) const {
        const Node& node = nodes[n];
        if (!node.file.empty() && seen.insert(node.file).second) order.push_back(node.file);
        for (int m : node.next) Walk(m, order, seen);
    }
};

PlainGraph Extract(const Package& p) {
    PlainGraph g;
    for (const PackageItem& item : p.items()) {
        g.byId[item.id] = static_cast<int>(g.nodes.size());
        g.nodes.push_back({item.file.value_or(""), {}});
    }
    for (int c = 0; c < kComponents; ++c) {
        auto& next = g.nodes[g.byId["c" + std::to_string(c)]].next;
        for (int k = 0; k < 4; ++k) {
            const int image = g.byId["i" + std::to_string((c * 4 + k) % kImages)];
            g.nodes[image].next = {g.byId["a" + std::to_string(((c * 4 + k) % kImages) % kAtlases)]};
            next.push_back(image);
        }
        for (int n = c + 1; n <= c + 2 && n < kComponents && n < c / 8 * 8 + 8; ++n) next.push_back(g.byId["c" + std::to_string(n)]);
        const int icon = g.byId["i" + std::to_string(c % kImages)];
        g.nodes[icon].next = {g.byId["a" + std::to_string((c % kImages) % kAtlases)]};
        next.push_back(icon);
        next.push_back(g.byId["s" + std::to_string(c % kSounds)]);
    }
    return g;
}

constexpr int kWindowChildren = 200;

// A window item: 200 children, texts, buttons and loaders in turn.
std::vector<std::uint8_t> WindowPackage() {
    PackageBuilder b("w1n", "Window");
    ComponentDesc window;
    window.width = 1080;
    window.height = 1920;
    for (int i = 0; i < kWindowChildren; ++i) {
        ChildDesc& c = window.children.emplace_back();
        c.name = "child" + std::to_string(i);
        switch (i % 3) {
            case 0: c.kind = ObjectKind::Text; c.font = "Arial"; break;
            case 1: {
                c.kind = ObjectKind::Button;
                ButtonDesc button;
                button.title = "Play " + std::to_string(i);
                c.button = button;
                break;
            }
            default: c.kind = ObjectKind::Loader; c.url = "ui://w1nnone"; break;
        }
    }
    b.AddComponent("main", "Main", window);
    return b.Build();
}

struct World {
    World()
        : dir(qor::bench::MakeTempDir()), engine(engine::EngineConfig{dir, dir + "/data", 1.0 / 30}) {
        engine::Log::SetTerminalOutput(false);
        Toolkit::Get().packages().Add(WindowPackage(), "Window.uipkg");
        package = packages.Add(BenchPackage(), "Bench.uipkg");
        graph = Extract(*package);
        root = graph.byId["c0"];
    }
    std::vector<std::string> Collect() const { return UIResCollector::CollectByURL(packages, Url("c0")); }
    std::vector<std::string> Plain() const {
        std::vector<std::string> order;
        std::unordered_set<std::string> seen;
        graph.Walk(root, order, seen);
        return order;
    }
    void BuildWindow() const {
        auto window = Toolkit::Get().CreateObject("ui://w1nmain");
        if (!window || window->childCount() != kWindowChildren) std::abort();
        window->Dispose();
    }
    void BuildByHand() const {
        auto window = std::make_shared<Component>("main");
        for (int i = 0; i < kWindowChildren; ++i) {
            const std::string name = "child" + std::to_string(i);
            switch (i % 3) {
                case 0: window->AddChild(ChildKind::Text, name); break;
                case 1: static_cast<Button&>(window->AddChild(ChildKind::Button, name)).SetTitle("Play " + std::to_string(i)); break;
                default: window->AddChild(ChildKind::Loader, name); break;
            }
        }
        window->ConstructionFinished();
        window->Dispose();
    }
    ~World() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    engine::Engine engine;
    PackageRegistry packages;
    std::shared_ptr<const Package> package;
    PlainGraph graph;
    int root = 0;
};

World* g = nullptr;

void BM_CollectByURL(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(g->Collect());
}
BENCHMARK(BM_CollectByURL)->Unit(benchmark::kMicrosecond);

void BM_PlainWalk(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(g->Plain());
}
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMicrosecond);

void BM_BuildWindow(benchmark::State& state) {
    for (auto _ : state) g->BuildWindow();
}
BENCHMARK(BM_BuildWindow)->Unit(benchmark::kMicrosecond);

void BM_BuildWindowByHand(benchmark::State& state) {
    for (auto _ : state) g->BuildByHand();
}
BENCHMARK(BM_BuildWindowByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    World world;
    g = &world;
    if (world.Collect() != world.Plain()) {  // both walks must give the same files in the same order
        std::fprintf(stderr, "bench_ui: the collector and the plain walk disagree\n");
        return 1;
    }
    std::printf("500-item package: %zu files from %s\n", world.Collect().size(), Url("c0").c_str());
    benchmark::RunSpecifiedBenchmarks();
    const std::vector<qor::bench::RatioRow> rows = {
        qor::bench::AlternatedMedians("CollectByURL vs plain walk", 1.5, 1, [] { benchmark::DoNotOptimize(g->Collect()); },
                                      [] { benchmark::DoNotOptimize(g->Plain()); }),
        qor::bench::AlternatedMedians("200-child window: package vs by hand", 3.0, 1, [] { g->BuildWindow(); },
                                      [] { g->BuildByHand(); }),
    };
    qor::bench::PrintRatios("per call (median)", "ns", rows);
    g = nullptr;
    benchmark::Shutdown();
    return 0;
}
