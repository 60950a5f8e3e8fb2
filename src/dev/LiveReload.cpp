// The live reload (see LiveReload.h).
#include "dev/LiveReload.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <lua.hpp>

#include "dev/ProjectBuild.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "platform/engine/SceneObject.h"
#include "startup/LuaEntry.h"
#include "startup/Reloader.h"

namespace qor::dev {

namespace fs = std::filesystem;
using engine::Log;

std::string LuaSyntaxError(const std::string& source, const std::string& chunkName) {
    std::unique_ptr<lua_State, void (*)(lua_State*)> L(luaL_newstate(), lua_close);
    if (!L) return chunkName + ": no memory to compile it";
    // Compiling runs no code of the chunk; the result is a status, not a Lua error.
    if (luaL_loadbufferx(L.get(), source.data(), source.size(), ("@" + chunkName).c_str(), "t") == LUA_OK) return {};
    const char* why = lua_tostring(L.get(), -1);
    return why ? why : chunkName + ": does not compile";
}

LiveReload::LiveReload(std::string sourceDir) : sourceDir_(std::move(sourceDir)), watcher_(sourceDir_) {}

bool LiveReload::checkScripts(const std::vector<std::string>& changed) {
    for (const std::string& rel : changed) {
        if (!rel.ends_with(".lua")) continue;
        std::ifstream in(fs::path(sourceDir_) / rel, std::ios::binary);
        if (!in) {
            broken_.erase(rel);  // deleted: no longer part of the game
            continue;
        }
        std::ostringstream text;
        text << in.rdbuf();
        const std::string error = LuaSyntaxError(text.str(), rel);
        if (error.empty()) {
            broken_.erase(rel);
        } else {
            broken_[rel] = error;
            Log::Error("{}", error);
        }
    }
    if (broken_.empty()) return true;
    std::string names;
    for (const auto& [rel, error] : broken_) names += (names.empty() ? "" : ", ") + rel;
    Log::Error("qorhost dev: not reloaded: {} does not compile; the game keeps its last good scripts until the next save",
               names);
    return false;
}

void LiveReload::followReload() {
    engine::Engine* engine = engine::Engine::Current();
    if (!engine) return;
    if (engine->targetFrameRate() > 0) wantedFrameRate_ = engine->targetFrameRate();  // the game's latest wish
    const engine::SceneObject* entryObject = Reloader::InReload ? nullptr : engine->FindActiveObject("LuaEntry");
    const LuaEntry* entry = entryObject ? entryObject->Get<LuaEntry>() : nullptr;
    constexpr int kMostFrames = 1000;  // a reload that never gets there gives the pace back anyway
    const bool over = (entry && (entry->status() == LuaEntry::Status::Running || entry->status() == LuaEntry::Status::Failed)) ||
                      ++reloadFrames_ > kMostFrames;
    if (over) {
        reloading_ = false;
        engine->SetTargetFrameRate(wantedFrameRate_);
    } else {
        engine->SetTargetFrameRate(0);
    }
}

bool LiveReload::betweenFrames() {
    if (reloading_) followReload();
    std::vector<std::string> changed = watcher_.takeSettled(kQuiet);
    if (changed.empty() && waiting_.empty()) return false;
    if (!changed.empty() && !checkScripts(changed)) {
        waiting_.clear();  // acted on: the next save tries again
        return false;
    }
    for (auto& rel : changed)
        if (std::find(waiting_.begin(), waiting_.end(), rel) == waiting_.end()) waiting_.push_back(std::move(rel));
    if (Reloader::InReload) return false;  // once the running reload is over
    std::sort(waiting_.begin(), waiting_.end());
    std::string names;
    for (const auto& rel : waiting_) names += (names.empty() ? "" : ", ") + rel;
    waiting_.clear();

    std::ostringstream buildLog;
    BuiltProject built;
    try {
        built = BuildProject(sourceDir_, buildLog);
    } catch (const std::exception& e) {
        Log::Error("qorhost dev: not reloaded: {}; the game runs on until the next save", e.what());
        return false;
    }
    std::string rebuilt;
    for (const auto& p : built.rebuilt) rebuilt += (rebuilt.empty() ? "" : ", ") + p;
    Log::Info("{}{} (packs built: {})", kReloadLine, names, rebuilt.empty() ? "none" : rebuilt);
    Reloader::DoReload();
    reloading_ = true;
    reloadFrames_ = 0;
    followReload();
    return true;
}

}  // namespace qor::dev
