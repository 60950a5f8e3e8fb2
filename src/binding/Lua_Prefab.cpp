// engine.Prefab: scene-object descriptions loaded through the asset catalogue, so that roles and
// effects ship in the game's packs and hot-update like any other asset.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "assets/AssetFileManager.h"
#include "binding/DeducedWrappers.h"
#include "binding/Lua_Engine.h"
#include "pack/QorFilePacker.h"
#include "platform/engine/prefab/Prefab.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaObject.h"
#include "util/IOEx.h"

namespace qor::binding {

namespace {

// The bytes of catalogue asset `name`: a file of its own, or a member of its pack file.
std::string ReadAsset(const std::string& name) {
    // A name the catalogue lacks is the caller's mistake (invalid_argument); a pack that fails
    // further down is a fault of the data (runtime_error).
    const auto file = AssetFileManager::GetAssetFile(name);
    if (!file) throw std::invalid_argument("no asset \"" + name + "\" in the catalogue");
    // For any type but Pack, `path` is the asset's own file. For Pack it is the file of the whole
    // pack, and `name` says which member to take out of it.
    if (file->type != AssetFileManager::FileType::Pack) {
        const Bytes bytes = IOEx::ReadAllBytes(file->path);
        return {bytes.begin(), bytes.end()};
    }
    const auto pack = QorFilePacker::FromFile(file->path);
    if (!pack) throw std::runtime_error("the pack " + file->path + " of \"" + name + "\" does not open");
    const auto bytes = pack->GetFile(file->name);
    if (!bytes) throw std::runtime_error("\"" + name + "\" is missing from " + file->path);
    // Copied by range and not as a C string, so zero bytes inside the content do not cut it short.
    return {bytes->begin(), bytes->end()};
}

// Parsed descriptions by asset name, so that a prefab made again is not read and parsed again.
// The cache lives in the Lua state's registry (a reload starts with none) and is emptied whenever
// the catalogue's revision moves (Init, Destroy, a download, an update's switch). Only
// descriptions that parsed are kept: a missing or damaged asset is looked up again every time.
struct PrefabCache {
    std::uint64_t revision = 0;
    std::unordered_map<std::string, engine::Prefab> byName;

    static int Gc(lua_State* L) {
        static_cast<PrefabCache*>(lua_touserdata(L, 1))->~PrefabCache();
        return 0;
    }
};

PrefabCache& CacheOf(lua_State* L) {
    static const char key = 0;
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &key) == LUA_TUSERDATA) {
        auto* cache = static_cast<PrefabCache*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return *cache;
    }
    lua_pop(L, 1);
    auto* cache = new (lua_newuserdata(L, sizeof(PrefabCache))) PrefabCache{AssetFileManager::Revision(), {}};
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &PrefabCache::Gc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &key);
    return *cache;
}

const engine::Prefab& CachedPrefab(lua_State* L, const std::string& name) {
    PrefabCache& cache = CacheOf(L);
    if (cache.revision != AssetFileManager::Revision()) {
        cache.byName.clear();
        cache.revision = AssetFileManager::Revision();
    }
    if (auto it = cache.byName.find(name); it != cache.byName.end()) return it->second;
    engine::Prefab parsed = engine::Prefab::Parse(name, ReadAsset(name));
    return cache.byName.emplace(name, std::move(parsed)).first->second;
}

}  // namespace

// An empty type for the registration to hold on to: the class has a static member and no
// instances.
struct PrefabStatics {};

struct Lua_engine_Prefab::Fns {
    static int Instantiate_s(lua_State* L) {
        return Call<&Fns::Instantiate_s>(L, [L] {
            const int n = lua_gettop(L);
            if (n < 1 || n > 2) ThrowArgCount(L, n < 1 ? 1 : 2);
            const std::string name = luart::Check<std::string>(L, 1);
            engine::SceneObject* parent = n == 2 ? luart::Check<engine::SceneObject*>(L, 2) : nullptr;
            engine::Engine& engine = engine::Engine::Get();
            const engine::Prefab prefab = CachedPrefab(L, name);  // a copy: instantiating may run scripts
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
    "engine.Prefab", "Lua_engine_Prefab", &typeid(PrefabStatics), nullptr, nullptr, nullptr, nullptr, kPrefabMembers,
    "scene-object trees described in JSON assets (format in src/platform/engine/prefab/Prefab.h)"};

void Lua_engine_Prefab::reg(lua_State* L) { RegisterClass<PrefabStatics>(L, desc); }

}  // namespace qor::binding
