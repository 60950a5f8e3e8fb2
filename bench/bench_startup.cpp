// Script loading: LoadScript of a 10 KiB script that only the base code pack holds (2,000
// entries), with a patch code pack of a few entries in front of it, against the base reader's
// own GetFile of the same entry (what the name mapping and the patch look-up add). The packs
// are made with the writer in a temporary folder and stay in the page cache.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "assets/AssetFileManager.h"
#include "pack/QorFilePacker.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "startup/ScriptsLoader.h"
#include "util/MD5Helper.h"

namespace {

namespace fs = std::filesystem;
using qor::AssetFileManager;
using qor::ScriptsLoader;

// Package builds an app folder and a data folder on disk, boots an engine on them and initialises
// the static AssetFileManager and ScriptsLoader. Both benchmarks then read through
// ScriptsLoader::pack, one by script name and one straight from its basePack. They depend on that
// shared state, so main keeps the Package alive for the whole run.
constexpr int kBaseEntries = 2000;
constexpr int kPatchEntries = 5;
constexpr size_t kScriptBytes = 10 * 1024;
// Names the same entry as game/mod/m1234.bytes, the file the loop below writes for i = 1234; the
// patch holds just p0 to p4, so no patch entry can answer for it.
constexpr const char* kRequested = "game.mod.m1234";  // only in the base

// The stream is a temporary, closed at the end of its statement, so the file can be packed or
// hashed as soon as this returns.
void WriteBytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Package {
    std::string root;
    std::unique_ptr<qor::engine::Engine> engine;

    Package() {
        // The process id keeps runs at the same time apart; the removal that follows clears what
        // an earlier process with the same id may have left.
        root = fs::temp_directory_path() / fmt::format("qor-bench-startup-{}", ::getpid());
        fs::remove_all(root);
        const std::string app = root + "/app", data = root + "/data";
        const std::string body(kScriptBytes, 'x');
        for (int i = 0; i < kBaseEntries; ++i)
            WriteBytes(fmt::format("{}/src/base/game/mod/m{:04}.bytes", root, i), body);
        for (int i = 0; i < kPatchEntries; ++i)
            WriteBytes(fmt::format("{}/src/patch/game/mod/p{}.bytes", root, i), body);

        const std::string basePath = app + "/code/Lua/lua_base.pack";
        const std::string patchPath = data + "/Patch/Lua/lua_patch.pack";
        fs::create_directories(fs::path(basePath).parent_path());
        fs::create_directories(fs::path(patchPath).parent_path());
        // The base must be packed first: the text of its file hash goes into the packing of the
        // patch.
        qor::QorFilePacker::Pack(root + "/src/base", basePath);
        const std::string baseMd5 = qor::SystemExt::MD5Helper::ComputeFileHash(basePath);
        qor::QorFilePacker::Pack(root + "/src/patch", patchPath,
                                 std::span(reinterpret_cast<const std::uint8_t*>(baseMd5.data()), baseMd5.size()));

        WriteBytes(app + "/Version.json",
                   R"({"bigVersion":1,"assetVersion":1,"appVersion":1,"appGit":"bench","branch":"b","buildType":"t"})");
        WriteBytes(app + "/AssetPackInfo.json", R"({"inAppPacks":["code"],"packs":[{"name":"code","type":1,)"
                                                R"("details":[{"name":"Lua/lua_base.pack","md5":"B"}]}]})");
        // Written after the patch is packed because it records the hash of the finished file. The
        // doubled braces are fmt's escape for literal ones.
        WriteBytes(data + "/Patch/PatchAssetInfo.json",
                   fmt::format(R"({{"assetVersion":2,"details":[{{"name":"Lua/lua_patch.pack","md5":"{}"}}]}})",
                               qor::SystemExt::MD5Helper::ComputeFileHash(patchPath)));

        qor::engine::Log::SetTerminalOutput(false);
        qor::engine::EngineConfig config;
        config.streamingAssetsPath = app;
        config.persistentDataPath = data;
        engine = std::make_unique<qor::engine::Engine>(config);
        // Equal to appGit in Version.json, and set before the Init calls below.
        engine->prefs().SetString("app_git_ver", "bench");  // keeps the patch folder
        AssetFileManager::Init();
        ScriptsLoader::Init();
        // Without the patch pack the benchmark would run but leave out the look-up it is meant to
        // measure.
        if (!ScriptsLoader::pack || !ScriptsLoader::pack->patchPack) std::abort();
    }
    // Undoes the set-up in reverse, and deletes the files last, once the loaders and the engine
    // are gone.
    ~Package() {
        ScriptsLoader::Destroy();
        AssetFileManager::Destroy();
        engine.reset();
        fs::remove_all(root);
    }
};

void BM_LoadScript(benchmark::State& state) {
    // Declared outside the loop so that its buffer can be reused from one iteration to the next.
    std::string absoluteFn;
    for (auto _ : state) {
        auto bytes = ScriptsLoader::LoadScript(kRequested, absoluteFn);
        if (!bytes || bytes->size() != kScriptBytes) std::abort();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kScriptBytes));
}

void BM_BaseReaderGetFile(benchmark::State& state) {
    const auto& base = ScriptsLoader::pack->basePack;
    for (auto _ : state) {
        auto bytes = base->GetFile("game/mod/m1234.bytes");
        benchmark::DoNotOptimize(bytes);
    }
    // The same byte count per iteration as in BM_LoadScript, so the two throughputs compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kScriptBytes));
}

}  // namespace

BENCHMARK(BM_LoadScript);
BENCHMARK(BM_BaseReaderGetFile);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Package package;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
