// The live reload (see LiveReload.h).
#include "dev/LiveReload.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <lua.hpp>
#include <nlohmann/json.hpp>

#include "dev/HotSwap.h"
#include "dev/ProjectBuild.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "startup/LuaEntry.h"
#include "startup/Reloader.h"

namespace qor::dev {

namespace fs = std::filesystem;
using engine::Log;

// Compiles the chunk in a fresh Lua state of its own, so a faulty source never touches the state
// the game runs in. The "@" put before the chunk name makes Lua treat it as a file name, which is
// why messages begin "name:line:". Mode "t" takes source text only and refuses precompiled chunks.
std::string LuaSyntaxError(const std::string& source, const std::string& chunkName) {
    std::unique_ptr<lua_State, void (*)(lua_State*)> L(luaL_newstate(), lua_close);
    if (!L) return chunkName + ": no memory to compile it";
    // Compiling runs no code of the chunk; the result is a status, not a Lua error.
    if (luaL_loadbufferx(L.get(), source.data(), source.size(), ("@" + chunkName).c_str(), "t") == LUA_OK) return {};
    const char* why = lua_tostring(L.get(), -1);
    // The text belongs to the Lua state; it is copied into the returned string before the state is
    // closed at the end of the function.
    return why ? why : chunkName + ": does not compile";
}

// The watcher is built from the member sourceDir_, not from the parameter, which has been moved
// from by then. This relies on sourceDir_ being declared before watcher_ in the class.
LiveReload::LiveReload(std::string sourceDir, bool hotswap)
    : sourceDir_(std::move(sourceDir)), hotswap_(hotswap), watcher_(sourceDir_) {}

namespace {

// The folders of the project's Lua sources (the "lua" members of its code packs), relative.
std::vector<std::string> LuaFolders(const std::string& sourceDir) {
    std::vector<std::string> folders;
    std::ifstream in(fs::path(sourceDir) / kProjectFile);
    // With exceptions off, a missing or malformed project file parses to a discarded value. That
    // is no object, so the list stays empty and no file counts as a Lua module.
    const nlohmann::json project = nlohmann::json::parse(in, nullptr, false);
    if (!project.is_object() || !project.contains("packs") || !project["packs"].is_array()) return folders;
    for (const auto& p : project["packs"])
        if (p.is_object() && p.contains("lua") && p["lua"].is_string())
            folders.push_back(fs::path(p["lua"].get<std::string>()).lexically_normal().generic_string());
    return folders;
}

// The files and folders the project is made of (relative): the project file, the version
// record's file, the loose files, and each pack's folder, Lua sources and UI descriptions.
// A change elsewhere (the game's tests, notes) is none of the build's business.
std::vector<std::string> ProjectInputs(const std::string& sourceDir) {
    // The project file is an input even when it cannot be parsed, so the save that repairs it is
    // acted on.
    std::vector<std::string> inputs{kProjectFile};
    std::ifstream in(fs::path(sourceDir) / kProjectFile);
    const nlohmann::json project = nlohmann::json::parse(in, nullptr, false);
    if (!project.is_object()) return inputs;
    // Values that are no text are passed over: a "version" written as an object, for instance,
    // names no file to watch.
    auto add = [&](const nlohmann::json& v) {
        if (v.is_string()) inputs.push_back(fs::path(v.get<std::string>()).lexically_normal().generic_string());
    };
    if (project.contains("version")) add(project["version"]);
    if (project.contains("files") && project["files"].is_array())
        for (const auto& f : project["files"]) add(f);
    if (project.contains("packs") && project["packs"].is_array())
        for (const auto& p : project["packs"])
            if (p.is_object())
                for (const char* key : {"folder", "lua", "ui"})
                    if (p.contains(key)) add(p[key]);
    return inputs;
}

// The "/" added to the input keeps neighbours apart: "assets" covers "assets/Prefabs/Crate.json"
// but not "assets2/a.json". An input of "." covers the whole source folder.
bool IsInput(const std::string& rel, const std::vector<std::string>& inputs) {
    return std::any_of(inputs.begin(), inputs.end(), [&](const std::string& in) {
        return in == "." || rel == in || rel.starts_with(in + "/");
    });
}

// The require name of a Lua source ("lua/game/level.lua" in folder "lua": "game.level"); empty
// when it lies in no folder of Lua sources.
std::string ModuleName(const std::string& rel, const std::vector<std::string>& folders) {
    // The first folder that fits gives the name. For "lua/game/level.lua" (18 characters) in
    // "lua", the prefix takes 4 and ".lua" another 4; the 10 left are "game/level", which becomes
    // "game.level".
    for (const auto& folder : folders) {
        const std::string prefix = folder == "." ? "" : folder + "/";
        if (!rel.starts_with(prefix) || !rel.ends_with(".lua")) continue;
        std::string name = rel.substr(prefix.size(), rel.size() - prefix.size() - 4);
        for (char& c : name)
            if (c == '/') c = '.';
        return name;
    }
    return {};
}

}  // namespace

// Checks the whole batch before it swaps anything, so one file that cannot be swapped sends the
// batch to the reload with the game's state untouched. A refusal by HotSwapModule comes later:
// modules swapped before it stay swapped, and the reload that betweenFrames() then starts follows
// on top.
std::string LiveReload::trySwap(const std::vector<std::string>& changed) {
    const std::vector<std::string> folders = LuaFolders(sourceDir_);
    std::vector<std::pair<std::string, std::string>> modules;  // source -> module name
    for (const auto& rel : changed) {
        const std::string name = ModuleName(rel, folders);
        if (name.empty()) return rel + " is not a Lua module";
        if (name.starts_with("Entry.")) return rel + " is the entry script";
        if (!fs::is_regular_file(fs::path(sourceDir_) / rel)) return rel + " was deleted";
        modules.emplace_back(rel, name);
    }
    engine::Engine* engine = engine::Engine::Current();
    // Each step may find nothing (no engine, no active entry object, no entry component), and a
    // null is handed down to the one check of L.
    const engine::SceneObject* object = engine ? engine->FindActiveObject("LuaEntry") : nullptr;
    const LuaEntry* entry = object ? object->Get<LuaEntry>() : nullptr;
    lua_State* L = entry ? entry->mainState() : nullptr;
    if (!L) return "the game's scripts are not running";
    int functions = 0;
    for (const auto& [rel, name] : modules) {
        std::ifstream in(fs::path(sourceDir_) / rel, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const SwapResult r = HotSwapModule(L, name, text.str(), rel);
        if (!r.swapped) return rel + ": " + r.why;
        functions += r.functions;
    }
    std::string names;
    for (const auto& [rel, name] : modules) names += (names.empty() ? "" : ", ") + rel;
    Log::Info("{}{} ({} functions)", kSwapLine, names, functions);
    return {};
}

bool LiveReload::checkScripts(const std::vector<std::string>& changed) {
    const std::vector<std::string> folders = LuaFolders(sourceDir_);
    for (const std::string& rel : changed) {
        if (ModuleName(rel, folders).empty()) continue;  // not a Lua source of a code pack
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
    // This function sets the rate to 0 itself, so only a positive rate is taken as the game's own.
    // With a game at 60, the first call stores 60 and sets 0, the next reads 0 and keeps 60; if
    // the new scripts ask for 30 meanwhile, 30 is stored.
    if (engine->targetFrameRate() > 0) wantedFrameRate_ = engine->targetFrameRate();  // the game's latest wish
    const engine::SceneObject* entryObject = Reloader::InReload ? nullptr : engine->FindActiveObject("LuaEntry");
    const LuaEntry* entry = entryObject ? entryObject->Get<LuaEntry>() : nullptr;
    constexpr int kMostFrames = 1000;  // a reload that never gets there gives the pace back anyway
    // A failed entry ends the wait as well as a running one. The frame counter goes up only while
    // neither is seen, and the 1001st such call ends the wait.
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
    if (!changed.empty()) {
        const std::vector<std::string> inputs = ProjectInputs(sourceDir_);
        std::erase_if(changed, [&](const std::string& rel) { return !IsInput(rel, inputs); });
    }
    // Waiting files are reason enough to go on without new changes: they settled while a reload
    // was running and are taken up once it is over.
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
    // The queue is emptied before the build, so a build that fails is not tried again every frame
    // but only after another save. The clear() is needed because a moved-from vector has no
    // promised content.
    const std::vector<std::string> batch = std::move(waiting_);
    waiting_.clear();

    std::ostringstream buildLog;
    BuiltProject built;
    try {
        // The build comes before the hot swap too, so a project that does not build is neither
        // swapped nor reloaded.
        built = BuildProject(sourceDir_, buildLog);
    } catch (const std::exception& e) {
        Log::Error("qorhost dev: not reloaded: {}; the game runs on until the next save", e.what());
        return false;
    }
    if (hotswap_) {
        const std::string why = trySwap(batch);
        if (why.empty()) return false;
        Log::Info("{}{}; reloading", kNoSwapLine, why);
    }
    std::string rebuilt;
    for (const auto& p : built.rebuilt) rebuilt += (rebuilt.empty() ? "" : ", ") + p;
    Log::Info("{}{} (packs built: {})", kReloadLine, names, rebuilt.empty() ? "none" : rebuilt);
    Reloader::DoReload();
    reloading_ = true;
    reloadFrames_ = 0;
    // Called at once, so the pace is already lifted for the first frame after the reload was asked
    // for.
    followReload();
    return true;
}

}  // namespace qor::dev
