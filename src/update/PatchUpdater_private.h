// What the hot update's files share: the folders of one data folder, the names the update keeps
// for itself, the failures that end an update and the preferences' access.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "assets/AssetFileManager.h"
#include "assets/AssetRecords.h"
#include "platform/engine/core/Prefs.h"
#include "platform/engine/scene/Engine.h"

namespace qor::update_private {

constexpr const char* kManifest = "PatchAssetInfo.json";
constexpr const char* kSignature = "PatchAssetInfo.json.sig";
constexpr const char* kJournal = ".journal";

inline std::string WithoutTrailingSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Calls `f` with the data folder's preferences: the running engine's own when it runs on that
// folder (its copy in memory stays the one written), else the file read afresh. Main thread only.
template <typename F>
void WithPrefs(const std::string& dataDir, F&& f) {
    namespace fs = std::filesystem;
    const std::string dir = WithoutTrailingSlash(dataDir);
    if (engine::Engine* e = engine::Engine::Current()) {
        std::error_code ec1, ec2;
        if (fs::weakly_canonical(WithoutTrailingSlash(e->persistentDataPath()), ec1) == fs::weakly_canonical(dir, ec2) &&
            !ec1 && !ec2) {
            f(e->prefs());
            return;
        }
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    engine::Prefs prefs(dir);
    f(prefs);
}

struct Folders {
    std::string live, next, prev, state, rejected;
    explicit Folders(const std::string& dataDir) {
        std::string d = dataDir;
        if (!d.empty() && d.back() != '/') d += '/';
        live = d + "Patch";
        next = d + std::string(AssetFileManager::STAGING_FOLDER);
        prev = d + std::string(AssetFileManager::PREVIOUS_FOLDER);
        state = d + std::string(AssetFileManager::PATCH_STATE_FILE);
        rejected = d + "Patch.rejected";
    }
};

// A failure that ends this update: `transient` ones were retried until the tries or the time ran out.
struct UpdateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct CancelledError {};
struct StoppedError {};  // another file's transfer failed: this one stops too

// The manifest the data folder's Patch/ holds, when it reads.
std::optional<PatchAssetInfo> ReadLiveManifest(const Folders& f);

}  // namespace qor::update_private
