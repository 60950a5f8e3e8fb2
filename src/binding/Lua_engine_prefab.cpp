// engine.Prefab: scene-object descriptions loaded through the asset catalogue, so that roles and
// effects ship in the game's packs and hot-update like any other asset.
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assets/AssetFileManager.h"
#include "binding/DeducedWrappers.h"
#include "binding/Registry_private.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/prefab/Prefab.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaObject.h"
#include "platform/luart/LuaRuntime.h"

namespace qor::binding {

QOR_BINDING_WRAPPER(Lua_engine_Prefab);

namespace {

// Parsed descriptions by asset name, so that a prefab made again is not read and parsed again.
// The cache lives in the Lua state's registry (a reload starts with none) and is emptied whenever
// the catalogue's revision moves (Init, Destroy, a download, an update's switch). Only
// descriptions that parsed are kept: a missing or damaged asset is looked up again every time.
struct PrefabCache {
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    using ByName = std::unordered_map<std::string, engine::Prefab, NameHash, std::equal_to<>>;
    std::uint64_t revision = 0;
    ByName byName;
    // The entry found last (null: none since the last emptying): a loop making one prefab again
    // and again compares one name instead of hashing it.
    const std::string* lastName = nullptr;
    const engine::Prefab* last = nullptr;
    // Instantiate calls running: a creation call may instantiate again after the catalogue moved.
    // The descriptions emptied meanwhile wait in `retired`, their entries where they were, until
    // the outermost call returns, so no running call loses the description it builds from.
    int running = 0;
    std::vector<ByName> retired;

    struct Running {
        explicit Running(PrefabCache& c) : cache(c) { ++cache.running; }
        ~Running() {
            if (--cache.running == 0) cache.retired.clear();
        }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        PrefabCache& cache;
    };

    static int Gc(lua_State* L);
};

// The cache of the Lua runtime that used one last, so that a loop of calls does not look it up
// in the registry every time; forgotten when that cache goes with its state. Engine thread only.
struct LastUsed {
    const luart::LuaRuntime* runtime = nullptr;
    PrefabCache* cache = nullptr;
} lastUsed;

int PrefabCache::Gc(lua_State* L) {
    auto* cache = static_cast<PrefabCache*>(lua_touserdata(L, 1));
    if (lastUsed.cache == cache) lastUsed = {};
    cache->~PrefabCache();
    return 0;
}

PrefabCache& CacheOf(lua_State* L) {
    const luart::LuaRuntime* runtime = luart::LuaRuntime::From(L);
    if (runtime && lastUsed.runtime == runtime) return *lastUsed.cache;
    static const char key = 0;
    PrefabCache* cache = nullptr;
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &key) == LUA_TUSERDATA) {
        cache = static_cast<PrefabCache*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
    } else {
        lua_pop(L, 1);
        cache = new (lua_newuserdata(L, sizeof(PrefabCache))) PrefabCache{AssetFileManager::Revision(), {}};
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, &PrefabCache::Gc);
        lua_setfield(L, -2, "__gc");
        lua_setmetatable(L, -2);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &key);
    }
    if (runtime) lastUsed = {runtime, cache};
    return *cache;
}

const engine::Prefab& CachedPrefab(PrefabCache& cache, std::string_view name) {
    if (cache.revision != AssetFileManager::Revision()) {
        if (cache.running) cache.retired.push_back(std::move(cache.byName));
        cache.byName.clear();
        cache.lastName = nullptr;
        cache.last = nullptr;
        cache.revision = AssetFileManager::Revision();
    }
    if (cache.last && *cache.lastName == name) return *cache.last;
    auto it = cache.byName.find(name);
    if (it == cache.byName.end()) {
        engine::Prefab parsed = engine::Prefab::Load(&AssetFileManager::ReadAssetBytes, name);
        it = cache.byName.emplace(std::string(name), std::move(parsed)).first;
    }
    cache.lastName = &it->first;  // nodes stay where they are until they are erased
    cache.last = &it->second;
    return it->second;
}

}  // namespace

struct PrefabStatics {};

struct Lua_engine_Prefab::Fns {
    static int Instantiate_s(lua_State* L) {
        return Call<&Fns::Instantiate_s>(L, [L] {
            const int n = lua_gettop(L);
            if (n < 1 || n > 2) ThrowArgCount(L, n < 1 ? 1 : 2);
            const std::string_view name = luart::Check<std::string_view>(L, 1);  // held at position 1
            engine::SceneObject* parent = n == 2 ? luart::Check<engine::SceneObject*>(L, 2) : nullptr;
            engine::Engine& engine = engine::Engine::Get();
            PrefabCache& cache = CacheOf(L);
            const engine::Prefab& prefab = CachedPrefab(cache, name);
            const PrefabCache::Running running(cache);  // instantiating may run scripts
            luart::Push(L, prefab.Instantiate(engine, parent));
            return 1;
        });
    }
};

namespace {
constexpr MemberDesc kPrefabMembers[] = {
    Function<&Lua_engine_Prefab::Fns::Instantiate_s>(
        "Instantiate", kStatic,
        "(assetName: text) | (assetName, parent: scene object or nil) → scene object: the description's tree, "
        "read through the catalogue; a missing or damaged asset is an error naming it and the member, and "
        "leaves nothing in the scene"),
};
}  // namespace

const ClassDesc Lua_engine_Prefab::desc = {
    .path = "engine.Prefab", .wrapper = "Lua_engine_Prefab", .type = &typeid(PrefabStatics),
    .members = kPrefabMembers,
    .summary = "scene-object trees described in JSON assets (format in src/platform/engine/prefab/Prefab.h)",
};

void Lua_engine_Prefab::reg(lua_State* L) { RegisterClass<PrefabStatics>(L, desc); }

std::vector<RegEntry> EnginePrefabEntries() {
    return {
        ClassEntry<Lua_engine_Prefab>(kBindEngine),
    };
}

}  // namespace qor::binding
