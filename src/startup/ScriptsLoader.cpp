#include "startup/ScriptsLoader.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "assets/AssetFileManager.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "update/PatchUpdater.h"

namespace qor {

using engine::Log;

namespace {

bool SameDigest(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::toupper(x) == std::toupper(y);
    });
}

}  // namespace

void ScriptsLoader::Init() {
    // Nothing loaded from asset bundles may outlive the scripts it was loaded for.
    engine::Engine::Get().ReleaseAllBundles();
    Log::Info("[ScriptLoader]AssetBundle");

    const auto base = AssetFileManager::GetAssetFile(std::string(BASE_PACK));
    if (!base) {
        Log::Error("[ScriptLoader]{} is not in the asset catalogue", BASE_PACK);
        pack.reset();
        return;
    }
    std::string patchPath;
    if (const auto patch = AssetFileManager::GetAssetFile(std::string(PATCH_PACK))) {
        patchPath = patch->path;
        // Downloaded code must not run unchecked: a truncated or damaged download is left out.
        // A file that cannot be read goes on to the reader, which reports it.
        if (!patch->md5.empty()) {
            const std::string fileMd5 = CodePackParser::md5(patchPath);
            if (!fileMd5.empty() && !SameDigest(fileMd5, patch->md5)) {
                Log::Error(
                    "[ScriptLoader]{} {} is damaged: file MD5 {} catalogue MD5 {}; the base code pack serves alone",
                    PATCH_PACK, patchPath, fileMd5, patch->md5);
                patchPath.clear();
            }
        }
    }
    pack = CodePackParser::Create(base->path, patchPath);
    if (pack || patchPath.empty()) return;

    // The patch records no base or another one (logged by the parser): none of it can be
    // trusted to match this build. The patch folder goes as a broken one does, its assets with
    // its scripts, and the shipped version runs so that the update scripts can repair it. The
    // updater learns that this version is not for this build, so that it does not fetch it again.
    PatchUpdater::SetAsideForAnotherBase(AssetFileManager::LOCAL_DIR());
    AssetFileManager::DropPatchFolder(fmt::format("删除Patch目录 {}与基础包不匹配", PATCH_PACK));
    if (const auto shipped = AssetFileManager::GetAssetFile(std::string(BASE_PACK)))
        pack = CodePackParser::Create(shipped->path, "");
}

void ScriptsLoader::Destroy() {
    if (!pack) return;
    pack->Release();
    pack.reset();
}

std::optional<Bytes> ScriptsLoader::LoadScript(const std::string& fn, std::string& /*absoluteFn*/) {
    std::string name = fn;
    std::replace(name.begin(), name.end(), '.', '/');
    name = fmt::format("{0}.bytes", name);

    // One pass over the text, as a replace-all: a "Lua/" formed by a removal stays.
    static constexpr std::string_view kRoot = "Lua/";
    std::string entry;
    entry.reserve(name.size());
    size_t from = 0;
    for (size_t at; (at = name.find(kRoot, from)) != std::string::npos; from = at + kRoot.size())
        entry.append(name, from, at - from);
    entry.append(name, from, std::string::npos);
    std::transform(entry.begin(), entry.end(), entry.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    if (!pack) return std::nullopt;
    return pack->GetFile(entry);
}

}  // namespace qor
