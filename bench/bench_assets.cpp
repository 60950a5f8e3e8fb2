// Catalogue start-up on a generated package: 100,000 assets in 200 in-application packs.
// BM_Init is the whole AssetFileManager::Init; the other three are its parts measured alone
// (manifest JSON, opening the 200 packs, and the offsets: Init minus the other two).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "assets/AssetFileManager.h"
#include "pack/QorFilePacker.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "util/IOEx.h"

namespace {

namespace fs = std::filesystem;
using qor::AssetFileManager;

// 200 packs of 500 assets give the 100,000 entries; a pack's bodies alone take 500 * (4 + 64) =
// 34,000 bytes.
constexpr int kPacks = 200;
constexpr int kAssetsPerPack = 500;
constexpr int kAssetBytes = 64;

// The type given as T sets the width of the field in the file, so callers spell it out instead of
// leaving it to deduction; nothing is padded or aligned.
template <typename T>
void Put(std::string& out, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));  // the machine is little-endian, as the format is
    out.append(b, sizeof(T));
}

// Pack 3, asset 10 gives "Pack003/Sub3/Asset0010.bytes", since 10 % 7 is 3. The manifest and the
// pack tables both take their names from here, so the two stay in step.
std::string AssetName(int pack, int asset) { return fmt::format("Pack{:03}/Sub{}/Asset{:04}.bytes", pack, asset % 7, asset); }

// Writes the pack bytes directly (the writer would need 100,000 source files on disk).
void WritePack(const std::string& path, int pack) {
    // Room for two 64-bit header fields, filled in at the end because the table's position is
    // known only once the bodies are written.
    std::string out(16, '\0');
    std::vector<std::int64_t> offsets;
    const std::string body(kAssetBytes, 'x');
    for (int a = 0; a < kAssetsPerPack; ++a) {
        // The offset is that of the length prefix, not of the body after it: asset 0 is at 16,
        // asset 1 at 16 + 68 = 84.
        offsets.push_back(static_cast<std::int64_t>(out.size()));
        Put<std::int32_t>(out, kAssetBytes);
        out += body;
    }
    // With 500 assets the name table starts at 16 + 34,000 = 34,016.
    const auto table = static_cast<std::int64_t>(out.size());
    for (int a = 0; a < kAssetsPerPack; ++a) {
        std::string name = AssetName(pack, a);
        // The table holds names in lower case while the manifest keeps them mixed. The cast
        // matters because tolower is undefined for negative char values.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        Put<std::int32_t>(out, static_cast<std::int32_t>(name.size()));
        out += name;
        Put<std::int64_t>(out, offsets[a]);
    }
    std::memcpy(out.data(), &table, 8);
    const std::int64_t none = -1;
    std::memcpy(out.data() + 8, &none, 8);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything opens it.
    std::ofstream(path, std::ios::binary) << out;
}

struct Package {
    std::string root;
    std::string manifestText;
    std::vector<std::string> packPaths;
    std::unique_ptr<qor::engine::Engine> engine;

    Package() {
        // The process id keeps runs at the same time apart; a folder left under the same id is
        // cleared first.
        root = fs::temp_directory_path() / fmt::format("qor-bench-assets-{}", ::getpid());
        fs::remove_all(root);
        fs::create_directories(root + "/app");
        std::ofstream(root + "/app/Version.json")
            << R"({"bigVersion":1,"assetVersion":1,"appVersion":1,"appGit":"bench","branch":"b","buildType":"t"})";
        std::string m = R"({"bigVersion":1,"assetVersion":1,"appVersion":1,"inAppPacks":[)";
        // The comma goes before each element but the first, which keeps the JSON valid. These
        // names must match the "name" fields and the .pack file names below.
        for (int p = 0; p < kPacks; ++p) m += fmt::format("{}\"p{:03}\"", p ? "," : "", p);
        m += R"(],"packs":[)";
        for (int p = 0; p < kPacks; ++p) {
            m += fmt::format(R"({}{{"name":"p{:03}","md5":"0123456789ABCDEF0123456789ABCDEF","size":1,"tag":0,"type":0,"details":[)",
                             p ? "," : "", p);
            for (int a = 0; a < kAssetsPerPack; ++a)
                m += fmt::format(R"({}{{"name":"{}","md5":"0123456789ABCDEF0123456789ABCDEF","size":{}}})", a ? "," : "",
                                 AssetName(p, a), kAssetBytes);
            m += "]}";
            const std::string path = fmt::format("{}/app/p{:03}.pack", root, p);
            WritePack(path, p);
            packPaths.push_back(path);
        }
        m += "]}";
        manifestText = m;
        std::ofstream(root + "/app/AssetPackInfo.json") << m;
        qor::engine::Log::SetTerminalOutput(false);
        // Created last, when the files under its app folder are already written.
        engine = std::make_unique<qor::engine::Engine>(qor::engine::EngineConfig{root + "/app", root + "/data"});
    }
    ~Package() {
        // Members are destroyed only after this body, so without the reset the engine would
        // outlive its folders.
        engine.reset();
        fs::remove_all(root);
    }
};

Package* g_package = nullptr;  // built once in main, before the benchmarks run

void BM_Init(benchmark::State& state) {
    for (auto _ : state) {
        AssetFileManager::Init();
        state.PauseTiming();  // tearing down is not part of start-up
        AssetFileManager::Destroy();
        state.ResumeTiming();
    }
    state.counters["assets"] = kPacks * kAssetsPerPack;
}

void BM_InitPart_Json(benchmark::State& state) {
    for (auto _ : state) {
        // Parses text already in memory, so no file reading is counted; freeing the result at the
        // end of the iteration is.
        auto info = qor::engine::json::FromJson<qor::AssetPackInfo>(g_package->manifestText);
        benchmark::DoNotOptimize(info);
    }
    state.counters["MB"] = static_cast<double>(g_package->manifestText.size()) / 1e6;
}

void BM_InitPart_OpenPacks(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& p : g_package->packPaths) benchmark::DoNotOptimize(qor::QorFilePacker::FromFile(p));
        state.PauseTiming();
        // Released after each round, untimed, so the packs of one round do not pile up into the
        // next.
        qor::QorFilePacker::ReleaseAll();
        state.ResumeTiming();
    }
}

void BM_InitPart_ReadManifestFile(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(qor::IOEx::ReadAllTextFromStreamingAssets("AssetPackInfo.json"));
}

}  // namespace

BENCHMARK(BM_Init)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitPart_Json)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitPart_OpenPacks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitPart_ReadManifestFile)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Must exist before the benchmarks run: they read g_package, and the engine it owns is set up
    // on the generated folders. Its destructor removes them when main returns.
    Package package;
    g_package = &package;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
