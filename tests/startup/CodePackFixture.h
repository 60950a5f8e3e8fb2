// Fixture for the code pack tests: a base code pack shipped in the application package as a
// single asset ("code/Lua/lua_base.pack"), an optional patch code pack in the patch folder,
// the catalogue built from manifests written here, and no pair or subscription left after.
#pragma once

#include <optional>
#include <string>

#include <fmt/format.h>

#include "assets/CatalogueFixture.h"
#include "startup/CodePackParser.h"
#include "startup/ReloadEvent.h"
#include "startup/ScriptsLoader.h"
#include "util/MD5Helper.h"

namespace qor::test {

inline std::string Str(const std::optional<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<null>"; }

class CodePackTest : public CatalogueTest {
protected:
    ~CodePackTest() override {
        ScriptsLoader::Destroy();
        ReloadEvent::Global().Raise();  // releases a pair made by Create alone and drops the subscriptions
    }

    std::string basePath() const { return app("code/Lua/lua_base.pack"); }
    std::string patchPath() const { return data("Patch/Lua/lua_patch.pack"); }
    static std::string FileMd5(const std::string& path) { return SystemExt::MD5Helper::ComputeFileHash(path); }

    // A code pack at `out` holding `files` (entry name, contents); `ext` becomes its extra data.
    void MakeCodePack(const std::string& out, Files files, const std::optional<std::string>& ext = std::nullopt) {
        TempDir src;
        for (const auto& [name, contents] : files) WriteFile(src / name, contents);
        std::filesystem::create_directories(std::filesystem::path(out).parent_path());
        if (!ext) return QorFilePacker::Pack(src.path(), out);
        QorFilePacker::Pack(src.path(), out,
                            std::span(reinterpret_cast<const std::uint8_t*>(ext->data()), ext->size()));
    }

    // A patch code pack built against the base pack as it is now.
    void MakePatch(Files files) { MakeCodePack(patchPath(), files, FileMd5(basePath())); }

    // Builds the catalogue: the base code pack's entry, and the patch code pack's entry with
    // `patchMd5` from the patch manifest when that is given (else the manifest lists nothing).
    void BuildCatalogue(const std::optional<std::string>& patchMd5 = std::nullopt) {
        WriteVersion();
        engine_->prefs().SetString("app_git_ver", "g1");  // not an overlay install: the patch folder stays
        WriteFile(app("AssetPackInfo.json"), R"({"inAppPacks": ["code"], "packs": [{"name": "code", "type": 1,
                    "details": [{"name": "Lua/lua_base.pack", "md5": "B0"}]}]})");
        const std::string details =
            patchMd5 ? fmt::format(R"({{"name": "Lua/lua_patch.pack", "md5": "{}"}})", *patchMd5) : "";
        WriteFile(data("Patch/PatchAssetInfo.json"), fmt::format(R"({{"assetVersion": 4, "details": [{}]}})", details));
        AssetFileManager::Init();
    }

    std::optional<Bytes> Load(const std::string& fn) {
        std::string absoluteFn = "as-given";
        auto bytes = ScriptsLoader::LoadScript(fn, absoluteFn);
        EXPECT_EQ(absoluteFn, "as-given");
        return bytes;
    }
};

}  // namespace qor::test
