// The catalogue's three manifests from arbitrary text. The text is read as each of the three
// records ("Version.json", "AssetPackInfo.json", "PatchAssetInfo.json"); then the catalogue is
// built from it: as the version file and the asset manifest when it reads as those (a fixed
// valid one otherwise), and always as the patch manifest, over an application package with one
// pack file, a pack folder with a downloaded pack and a single file, and a patch folder holding
// the files the patch manifest names (those with plain relative names). Only the documented
// failures may come out (JsonError, PlatformError), and every asset of the manifest must have
// an entry afterwards.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "assets/AssetFileManager.h"
#include "assets/AssetRecords.h"
#include "pack/QorFilePacker.h"
#include "platform/engine/core/Errors.h"
#include "platform/engine/scene/Engine.h"

namespace fs = std::filesystem;
using qor::AssetFileManager;

namespace {

constexpr std::size_t kMaxPatchFiles = 16;
constexpr std::size_t kMaxQueries = 64;

constexpr std::string_view kVersion =
    R"({"bigVersion":1,"assetVersion":3,"assetGit":"a","appVersion":2,"appGit":"g1","branch":"main","buildType":"debug"})";
constexpr std::string_view kAssetPackInfo = R"({"inAppPacks":["base"],"packs":[
    {"name":"base","type":0,"details":[{"name":"a.txt","md5":"A"},{"name":"Lua/x.lua","md5":"X"}]},
    {"name":"dl","type":2,"details":[{"name":"b.txt","md5":"B"}]},
    {"name":"single","type":1,"details":[{"name":"s.txt","md5":"S"}]}]})";

template <class T>
std::optional<T> Parse(std::string_view text) {
    try {
        return qor::engine::json::FromJson<T>(text);
    } catch (const qor::engine::json::JsonError&) {
        return std::nullopt;
    }
}

// A relative name of plain segments ([A-Za-z0-9._-], no "." or ".." segment), safe to create
// below the patch folder.
bool PlainRelative(const std::string& name) {
    if (name.empty() || name.size() > 100 || name.front() == '/' || name.back() == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string seg = name.substr(start, end - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        for (char c : seg)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
        start = end + 1;
    }
    return true;
}

struct Setup {
    std::string root = qor::fuzz::Scratch();
    std::unique_ptr<qor::engine::Engine> engine = std::make_unique<qor::engine::Engine>(qor::engine::EngineConfig{
        .streamingAssetsPath = root + "/app", .persistentDataPath = root + "/data", .fixedDeltaTime = 0.125});

    Setup() {
        qor::fuzz::WriteFile(root + "/src/base/a.txt", "a");
        qor::fuzz::WriteFile(root + "/src/base/Lua/x.lua", "return 1");
        qor::fuzz::WriteFile(root + "/src/dl/b.txt", "b");
        fs::create_directories(root + "/app");
        qor::QorFilePacker::Pack(root + "/src/base", root + "/app/base.pack");
    }

    // The download folders as a run starts (an overlay install or a bad patch deletes them).
    void Folders(const std::optional<qor::PatchAssetInfo>& patch) {
        const std::string packDir = AssetFileManager::PACK_DIR();
        if (!fs::exists(packDir + "dl.pack")) {
            fs::create_directories(packDir);
            qor::QorFilePacker::Pack(root + "/src/dl", packDir + "dl.pack");
            qor::fuzz::WriteFile(packDir + "single/s.txt", "s");
        }
        std::error_code ec;
        fs::remove_all(AssetFileManager::PATCH_DIR(), ec);
        fs::create_directories(AssetFileManager::PATCH_DIR());
        if (!patch) return;
        std::size_t made = 0;
        for (const qor::PatchAssetDetail& d : patch->details) {
            if (made == kMaxPatchFiles) break;
            if (!PlainRelative(d.name)) continue;
            ec.clear();
            fs::create_directories(fs::path(AssetFileManager::PATCH_DIR() + d.name).parent_path(), ec);
            if (ec) continue;  // a name that runs through a file of an earlier name
            std::ofstream(AssetFileManager::PATCH_DIR() + d.name) << d.md5;
            ++made;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qor::fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup setup;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<qor::Version> version = Parse<qor::Version>(text);
    const std::optional<qor::AssetPackInfo> info = Parse<qor::AssetPackInfo>(text);
    const std::optional<qor::PatchAssetInfo> patch = Parse<qor::PatchAssetInfo>(text);

    const std::string app = setup.root + "/app/";
    qor::fuzz::WriteFile(app + "Version.json", version ? text : kVersion);
    qor::fuzz::WriteFile(app + "AssetPackInfo.json", info ? text : kAssetPackInfo);
    setup.Folders(patch);
    qor::fuzz::WriteFile(AssetFileManager::PATCH_DIR() + "PatchAssetInfo.json", text);
    // Mostly the same build as last run; every fourth input is an overlay install.
    // (The preference is written only when it changes: every write is synced to disk.)
    const std::string appGit = version ? version->appGit : "g1";
    if (size % 4 != 0 && setup.engine->prefs().GetString("app_git_ver") != appGit)
        setup.engine->prefs().SetString("app_git_ver", appGit);

    try {
        AssetFileManager::Init();
    } catch (const qor::engine::PlatformError&) {
        // A broken package is fatal for start-up: an in-application pack that does not open.
        AssetFileManager::Destroy();
        qor::QorFilePacker::ReleaseAll();
        return 0;
    }

    const qor::AssetPackInfo used = info ? *info : *Parse<qor::AssetPackInfo>(kAssetPackInfo);
    std::size_t queries = 0;
    for (const qor::AssetPackDetail& p : used.packs) {
        for (const qor::AssetDetail& a : p.details) {
            if (++queries > kMaxQueries) break;
            const auto entry = AssetFileManager::GetAssetFile(a.name);
            QOR_FUZZ_CHECK(entry != nullptr, "no entry for the manifest's asset '%s'", a.name.c_str());
            (void)entry->ToString();
        }
    }
    for (const auto& entry : AssetFileManager::AllAssetFiles()) (void)entry->ToString();
    if (patch && !patch->details.empty()) {
        const qor::PatchAssetDetail& d = patch->details.front();
        AssetFileManager::OnPatchAssetFileDownloaded(d.name, d.md5);
        AssetFileManager::OnSingleAssetFileDownloaded(d.name);
        const bool arrived = PlainRelative(d.name) && fs::is_regular_file(AssetFileManager::PATCH_DIR() + d.name);
        QOR_FUZZ_CHECK(!arrived || AssetFileManager::GetAssetFile(d.name) != nullptr, "the patched '%s' has no entry",
                       d.name.c_str());
    }
    for (const qor::AssetPackDetail& p : used.packs) {
        if (++queries > kMaxQueries) break;
        AssetFileManager::OnAssetPackDownloaded(p.name);
    }
    AssetFileManager::UpdateAssetVersion(static_cast<std::int32_t>(size));
    AssetFileManager::Destroy();
    qor::QorFilePacker::ReleaseAll();
    return 0;
}
