// Deltas of a pack file against fetching it whole: a 64 MiB pack of realistic content (compressed
// texture-like blocks, which are incompressible, and text: scripts and JSON) with 1% and 10% of
// its entries changed (a texture exported again, a text edited in a few places). Rows:
//   BM_MakeDelta/P    making the delta (what `qorpack patch --delta-from` does once per release)
//   BM_ApplyDelta/P   applying it to the old pack, the result's digest included (what a device
//                     does instead of fetching the pack): CPU time
// Printed after the benchmarks, for each share P of entries changed: the bytes fetched with the
// delta against the whole pack, and the CPU time of the apply against the transfer time the
// delta saves at 2 MiB/s, as ratios.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "pack/QorFilePacker.h"
#include "platform/engine/core/Log.h"
#include "util/BinaryDelta.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

constexpr std::uint64_t kPackBytes = 64ull << 20;
constexpr double kLinkBytesPerSecond = 2.0 * 1048576.0;  // a mobile link

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string Noise(std::mt19937_64& random, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(s.data() + i, &v, 8);
    }
    return s;
}

// Text as scripts and JSON read: lines of words from a small vocabulary, with numbers.
std::string Text(std::mt19937_64& random, size_t n) {
    static const char* const kWords[] = {"local", "function", "end", "return", "self", "if", "then", "else",
                                         "\"name\":", "\"hp\":", "\"speed\":", "true", "false", "nil", "for",
                                         "in", "pairs", "table.insert", "= {", "},", "damage", "effect", "UI"};
    std::string s;
    while (s.size() < n) {
        for (int w = 0; w < 8; ++w) {
            s += kWords[random() % std::size(kWords)];
            s += ' ';
        }
        s += std::to_string(random() % 10000);
        s += '\n';
    }
    s.resize(n);
    return s;
}

// A text edited in a few places: lines changed and one inserted.
std::string Edit(std::mt19937_64& random, std::string text) {
    for (int i = 0; i < 3; ++i) {
        const size_t at = random() % text.size();
        const std::string line = Text(random, 60);
        text.replace(at, std::min<size_t>(60, text.size() - at), line);
    }
    text.insert(random() % text.size(), Text(random, 200));
    return text;
}

struct Entry {
    std::string name, bytes;
    bool texture;
};

// The entries of a 64 MiB pack: about 60% of the bytes in textures of 64 KiB to 1 MiB, the rest
// text files of 2 to 30 KiB.
std::vector<Entry> Contents() {
    std::mt19937_64 random(21);
    std::vector<Entry> entries;
    std::uint64_t bytes = 0, textureBytes = 0;
    for (int i = 0; bytes < kPackBytes; ++i) {
        Entry e;
        e.texture = i % 4 == 0 && textureBytes < kPackBytes * 6 / 10;
        const size_t size = e.texture ? (64u << 10) + random() % (960u << 10) : 2048 + random() % (28u << 10);
        e.bytes = e.texture ? Noise(random, size) : Text(random, size);
        e.name = (e.texture ? "tex/t" : "text/s") + std::to_string(i) + (e.texture ? ".ktx" : ".lua");
        bytes += e.bytes.size();
        if (e.texture) textureBytes += e.bytes.size();
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string PackOf(const std::vector<Entry>& entries, const std::string& dir) {
    fs::remove_all(dir);
    for (const Entry& e : entries) {
        fs::create_directories((fs::path(dir) / e.name).parent_path());
        std::ofstream(fs::path(dir) / e.name, std::ios::binary) << e.bytes;
    }
    const std::string out = dir + ".pack";
    QorFilePacker::Pack(dir, out);
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Scenario {
    std::string oldPack, newPack, delta;
    size_t changed = 0, entries = 0;
    double makeSeconds = 0, applyCpu = 0;
};

std::map<int, Scenario>& Scenarios() {
    static std::map<int, Scenario> s;
    return s;
}

Scenario& ScenarioFor(int percent) {
    auto& all = Scenarios();
    if (auto it = all.find(percent); it != all.end()) return it->second;
    static const std::vector<Entry> base = Contents();
    const std::string dir = bench::MakeTempDir();
    Scenario s;
    s.entries = base.size();
    s.oldPack = PackOf(base, dir + "/old");
    std::vector<Entry> next = base;
    std::mt19937_64 random(static_cast<std::uint64_t>(percent));
    s.changed = std::max<size_t>(1, next.size() * static_cast<size_t>(percent) / 100);
    std::vector<size_t> order(next.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (size_t k = 0; k < s.changed; ++k) {
        Entry& e = next[order[k]];
        e.bytes = e.texture ? Noise(random, e.bytes.size()) : Edit(random, e.bytes);
    }
    s.newPack = PackOf(next, dir + "/new");
    fs::remove_all(dir);
    return all.emplace(percent, std::move(s)).first->second;
}

void BM_MakeDelta(benchmark::State& state) {
    Scenario& s = ScenarioFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        s.delta = delta::Make(Bytes(s.oldPack), Bytes(s.newPack));
        s.makeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(s.delta.data());
    }
    state.counters["delta_MiB"] = static_cast<double>(s.delta.size()) / 1048576.0;
}

void BM_ApplyDelta(benchmark::State& state) {
    Scenario& s = ScenarioFor(static_cast<int>(state.range(0)));
    if (s.delta.empty()) s.delta = delta::Make(Bytes(s.oldPack), Bytes(s.newPack));
    std::vector<std::uint8_t> sink(1 << 20);
    for (auto _ : state) {
        const double cpu = CpuSeconds();
        size_t at = 0;
        const delta::Applied a = delta::Apply(
            Bytes(s.oldPack), s.newPack.size(),
            [&](std::span<std::uint8_t> into) {
                const size_t n = std::min(into.size(), s.delta.size() - at);
                std::memcpy(into.data(), s.delta.data() + at, n);
                at += n;
                return n;
            },
            [&](std::string_view piece) {
                std::memcpy(sink.data(), piece.data(), std::min(piece.size(), sink.size()));
                return true;
            });
        s.applyCpu = CpuSeconds() - cpu;
        if (!a.error.empty()) state.SkipWithError(a.error.c_str());
    }
}

BENCHMARK(BM_MakeDelta)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyDelta)->Arg(1)->Arg(10)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qor::engine::Log::SetTerminalOutput(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nDeltas of a %.0f MiB pack (%zu entries), fetched at 2 MiB/s:\n", kPackBytes / 1048576.0,
                Scenarios().empty() ? size_t{0} : Scenarios().begin()->second.entries);
    std::printf("%-9s %8s %12s %12s %14s %10s %18s\n", "changed", "entries", "whole MiB", "delta MiB", "delta/whole",
                "apply CPU", "apply CPU/saved");
    for (const auto& [percent, s] : Scenarios()) {
        if (s.delta.empty()) continue;
        const double whole = static_cast<double>(s.newPack.size()), d = static_cast<double>(s.delta.size());
        const double saved = (whole - d) / kLinkBytesPerSecond;
        std::printf("%-9s %8zu %12.2f %12.2f %14.4f %9.3fs %18.4f\n", (std::to_string(percent) + "%").c_str(),
                    s.changed, whole / 1048576.0, d / 1048576.0, d / whole, s.applyCpu,
                    saved > 0 ? s.applyCpu / saved : 0.0);
    }
    std::printf("(the transfer a delta saves: %s; making each delta took", "(whole - delta) / 2 MiB/s");
    for (const auto& [percent, s] : Scenarios()) std::printf(" %.1f s at %d%%", s.makeSeconds, percent);
    std::printf(")\n");
    return 0;
}
