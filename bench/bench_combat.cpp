// The combat calls the scripts make every frame, from Lua, against a plain lua_CFunction doing
// the same work in the same run:
//   - AttackBox:GetLastHitted() on each of 1,000 attack boxes (a frame's poll; no new hits, the
//     usual case, so neither side makes a table);
//   - GoUtil.SetTransformPosition3(transform, x, y, z);
//   - go:GetComponent(engine.RigidBody) on an object with three components;
//   - engine.Prefab.Instantiate of a 20-object asset from the catalogue against a plain
//     lua_CFunction making the same objects, components and poses by hand (both push the root;
//     the objects are destroyed between rounds, untimed).
// The raw side checks its userdata with luaL_checkudata and the object's liveness through its
// Ref, and pushes a component as a fresh userdata (no object cache). Times are per call; the
// closing table gives medians of alternated rounds.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "LuaBench.h"

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <lua.hpp>

#include "assets/AssetFileManager.h"
#include "binding/Registry.h"
#include "combat/AttackBox.h"
#include "combat/GoUtil.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/physics/Physics.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaRuntime.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

constexpr int kBoxes = 1000;  // attack boxes polled per frame
constexpr int kCalls = 1000;  // calls per loop of the other shapes
// PrintLoopRatios takes a single divisor for the whole table, so a loop of another length would
// give wrong times per call, though its ratio would still hold.
static_assert(kBoxes == kCalls, "the ratio table divides every loop by kCalls");

// --- The raw side ---

template <class T>
struct RawRef {
    // Gives null once the object is gone, which RawCheck relies on. It has a destructor, so the
    // userdata holding it needs RawGc.
    engine::Ref<T> ref;
};
constexpr const char* kRawBoxMeta = "bench.RawAttackBox";
// Transforms and objects are both held as a RawRef to a SceneObject; the separate names make
// luaL_checkudata refuse one where the other is expected.
constexpr const char* kRawTransformMeta = "bench.RawTransform";
constexpr const char* kRawObjectMeta = "bench.RawObject";
constexpr const char* kRawBodyMeta = "bench.RawBody";

// The cast is valid only while each metatable name is used with one T, as luaL_checkudata compares
// the metatable and knows nothing of the C++ type. Both failures raise a Lua error and do not
// return, so the dereference is reached only with a live object.
template <class T>
T& RawCheck(lua_State* L, int idx, const char* meta) {
    auto* raw = static_cast<RawRef<T>*>(luaL_checkudata(L, idx, meta));
    T* t = raw->ref.get();
    if (!t) luaL_argerror(L, idx, "the object has been released");
    return *t;
}

// Lua frees the userdata's memory but runs no C++ destructor, so the Ref is destroyed here by
// hand.
template <class T>
int RawGc(lua_State* L) {
    static_cast<RawRef<T>*>(lua_touserdata(L, 1))->~RawRef<T>();
    return 0;
}

// Leaves one new userdata on the stack. The metatable is filled in only by the first push under a
// given name; later pushes reuse it, and their methods argument has no effect. Of the 1,000 boxes
// the first builds the metatable and the other 999 find it ready.
template <class T>
void PushRaw(lua_State* L, T& object, const char* meta, const luaL_Reg* methods) {
    // The Ref is constructed before the metatable is attached, so __gc cannot run on raw memory.
    new (lua_newuserdata(L, sizeof(RawRef<T>))) RawRef<T>{engine::Ref<T>(object)};
    if (luaL_newmetatable(L, meta)) {
        lua_pushcfunction(L, &RawGc<T>);
        lua_setfield(L, -2, "__gc");
        // Without methods there is no __index, which is enough for a userdata that is only passed
        // as an argument or returned.
        if (methods) {
            lua_newtable(L);
            luaL_setfuncs(L, methods, 0);
            lua_setfield(L, -2, "__index");
        }
    }
    lua_setmetatable(L, -2);
}

int RawGetLastHitted(lua_State* L) {
    AttackBox& box = RawCheck<AttackBox>(L, 1, kRawBoxMeta);
    const auto& hits = box.NewHits();
    // With no new hits the answer is false, not an empty table, which spares an allocation on each
    // poll.
    if (hits.empty()) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_createtable(L, static_cast<int>(hits.size()), 0);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        lua_pushinteger(L, hits[i]);
        // Lua arrays start at 1, so hits 7 and 9 become t[1] = 7 and t[2] = 9.
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    // Cleared only after the copy, because hits may refer to the box's own list.
    box.ClearNewHits();
    return 1;
}

// The userdata refers to the scene object and the transform is reached through it, so the liveness
// check is that of the object. The work itself is done by GoUtil; what is written by hand is the
// checking and the narrowing of Lua's numbers to float.
int RawSetTransformPosition3(lua_State* L) {
    auto& go = RawCheck<engine::SceneObject>(L, 1, kRawTransformMeta);
    GoUtil::SetTransformPosition3(go.transform(), static_cast<float>(luaL_checknumber(L, 2)),
                                  static_cast<float>(luaL_checknumber(L, 3)), static_cast<float>(luaL_checknumber(L, 4)));
    return 0;
}

// (object, class): the class is the raw side's marker table for rigid bodies.
int RawGetComponent(lua_State* L) {
    auto& go = RawCheck<engine::SceneObject>(L, 1, kRawObjectMeta);
    luaL_checktype(L, 2, LUA_TTABLE);
    // The class is recognised by identity: the argument must be the very table World stored in the
    // registry, and a table with equal contents is refused.
    lua_getfield(L, LUA_REGISTRYINDEX, "bench.RawBodyClass");
    const bool isBody = lua_rawequal(L, -1, 2) != 0;
    lua_pop(L, 1);
    if (!isBody) return luaL_argerror(L, 2, "not a component class");
    for (std::size_t i = 0; i < go.componentCount(); ++i)
        if (auto* body = dynamic_cast<engine::RigidBody*>(&go.component(i))) {
            // Each call allocates a userdata, so a loop leaves 1,000 of them to the collector, and
            // collection that falls inside a round counts in its time.
            PushRaw(L, *body, kRawBodyMeta, nullptr);
            return 1;
        }
    lua_pushnil(L);
    return 1;
}

constexpr int kPrefabs = 20;  // prefabs made per loop

// A role of 20 objects: a root with a box and a body, and 19 parts, each placed and with a box.
std::string RolePrefab() {
    std::string json = R"({"format": 1, "name": "Role", "components": [{"type": "BoxCollider"}, {"type": "RigidBody"}],
        "children": [)";
    for (int i = 1; i < 20; ++i)
        json += (i > 1 ? "," : "") + std::string(R"({"name": "Part", "position": [)") + std::to_string(i) +
                R"(, 0, 0], "components": [{"type": "BoxCollider"}]})";
    return json + "]}";
}

// The package folder of the prefab row: the role as a file of an in-application pack folder.
std::string WriteRolePackage(const std::string& dir) {
    fs::create_directories(dir + "/roles/Bench");
    std::ofstream(dir + "/Version.json") << R"({"appGit":"bench"})";
    std::ofstream(dir + "/AssetPackInfo.json") << R"({"inAppPacks": ["roles"], "packs": [{"name": "roles",
        "type": 1, "details": [{"name": "Bench/Role.json", "md5": ""}]}]})";
    std::ofstream(dir + "/roles/Bench/Role.json") << RolePrefab();
    return dir;
}

// The role of RolePrefab made by hand; gives the root.
int RawMakeRole(lua_State* L) {
    engine::Engine& engine = engine::Engine::Get();
    engine::SceneObject& root = engine.CreateObject("Role");
    root.Add<engine::BoxCollider>();
    root.Add<engine::RigidBody>();
    for (int i = 1; i < 20; ++i) {
        engine::SceneObject& part = engine.CreateObject("Part", &root);
        part.transform().SetLocalPosition({static_cast<float>(i), 0.0f, 0.0f});
        part.Add<engine::BoxCollider>();
    }
    luart::Push(L, root);
    return 1;
}

struct World {
    World()
        : dir(qor::bench::MakeTempDir()), engine(engine::EngineConfig{WriteRolePackage(dir), dir + "/data", 1.0 / 30}) {
        engine::Log::SetTerminalOutput(false);
        AssetFileManager::Init();
        rt = std::make_unique<luart::LuaRuntime>();
        L = rt->state();
        binding::AddBindLists(*rt);
        rt->Initialise(nullptr, nullptr, 0);

        const luaL_Reg boxMethods[] = {{"GetLastHitted", &RawGetLastHitted}, {nullptr, nullptr}};
        lua_createtable(L, kBoxes, 0);  // RAW_BOXES
        lua_createtable(L, kBoxes, 0);  // BOXES
        for (int i = 0; i < kBoxes; ++i) {
            auto& go = engine.CreateObject("box " + std::to_string(i));
            AttackBox& box = go.Add<AttackBox>();
            box.Init(1, i);
            luart::Push(L, static_cast<engine::Component&>(box));
            lua_rawseti(L, -2, i + 1);
            PushRaw(L, box, kRawBoxMeta, boxMethods);
            lua_rawseti(L, -3, i + 1);
        }
        lua_setglobal(L, "BOXES");
        lua_setglobal(L, "RAW_BOXES");

        auto& mover = engine.CreateObject("mover");
        PushRaw(L, mover, kRawTransformMeta, nullptr);
        lua_setglobal(L, "RAW_TRANSFORM");
        lua_register(L, "RawSetTransformPosition3", &RawSetTransformPosition3);
        lua_register(L, "RawMakeRole", &RawMakeRole);

        auto& fighter = engine.CreateObject("fighter");
        fighter.Add<engine::CapsuleCollider>();
        fighter.Add<engine::BoxCollider>();
        fighter.Add<engine::RigidBody>();
        const luaL_Reg objectMethods[] = {{"GetComponent", &RawGetComponent}, {nullptr, nullptr}};
        PushRaw(L, fighter, kRawObjectMeta, objectMethods);
        lua_setglobal(L, "RAW_FIGHTER");
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, "bench.RawBodyClass");
        lua_setglobal(L, "RAW_BODY_CLASS");

        Do(R"lua(
            local N, B, P = ...
            local boxes, rawBoxes = BOXES, RAW_BOXES
            local tr, rawTr = engine.SceneObject.Find("mover").transform, RAW_TRANSFORM
            local set, rawSet = GoUtil.SetTransformPosition3, RawSetTransformPosition3
            local fighter, rawFighter = engine.SceneObject.Find("fighter"), RAW_FIGHTER
            local body, rawBody = engine.RigidBody, RAW_BODY_CLASS
            RUNS = {
                BM_GetLastHitted = function() for i = 1, B do local h = boxes[i]:GetLastHitted() end end,
                BM_GetLastHittedRaw = function() for i = 1, B do local h = rawBoxes[i]:GetLastHitted() end end,
                BM_SetTransformPosition3 = function() for i = 1, N do set(tr, i, 2.5, 3.5) end end,
                BM_SetTransformPosition3Raw = function() for i = 1, N do rawSet(rawTr, i, 2.5, 3.5) end end,
                BM_GetComponent = function() for i = 1, N do local c = fighter:GetComponent(body) end end,
                BM_GetComponentRaw = function() for i = 1, N do local c = rawFighter:GetComponent(rawBody) end end,
                BM_PrefabInstantiate = function()
                    for i = 1, P do engine.Prefab.Instantiate("Bench/Role.json"):Destroy() end
                end,
                BM_PrefabByHand = function() for i = 1, P do RawMakeRole():Destroy() end end,
            }
        )lua");
    }
    ~World() {
        rt->Dispose();
        AssetFileManager::Destroy();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Do(const char* chunk) { qor::bench::RunLuaChunk(L, chunk, {kCalls, kBoxes, kPrefabs}); }
    void Loop(const char* name) { qor::bench::RunLuaLoop(L, name); }

    std::string dir;
    // Declared after dir, whose value its configuration uses, and before rt, so that rt is
    // destroyed first.
    engine::Engine engine;
    std::unique_ptr<luart::LuaRuntime> rt;
    lua_State* L = nullptr;
};

World* g = nullptr;

// Name serves as both the C++ function and the key in RUNS. The inverted rate gives seconds per
// call: 1,000 iterations of 1,000 calls in 0.1 s show as 100 ns.
#define QOR_COMBAT_BENCH(Name, Calls)                                                                    \
    void Name(benchmark::State& state) {                                                                 \
        for (auto _ : state) g->Loop(#Name);                                                             \
        state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * Calls, \
                                                        benchmark::Counter::kIsRate |                    \
                                                            benchmark::Counter::kInvert);               \
    }                                                                                                    \
    BENCHMARK(Name)->Unit(benchmark::kMicrosecond)

QOR_COMBAT_BENCH(BM_GetLastHitted, kBoxes);
QOR_COMBAT_BENCH(BM_GetLastHittedRaw, kBoxes);
QOR_COMBAT_BENCH(BM_SetTransformPosition3, kCalls);
QOR_COMBAT_BENCH(BM_SetTransformPosition3Raw, kCalls);
QOR_COMBAT_BENCH(BM_GetComponent, kCalls);
QOR_COMBAT_BENCH(BM_GetComponentRaw, kCalls);

// A loop of RUNS whose objects go at the end of a frame: the frame after it is not timed.
void PrefabLoop(benchmark::State& state, const char* name) {
    for (auto _ : state) {
        g->Loop(name);
        state.PauseTiming();
        g->engine.Tick();
        state.ResumeTiming();
    }
}
void BM_PrefabInstantiate(benchmark::State& state) { PrefabLoop(state, "BM_PrefabInstantiate"); }
void BM_PrefabByHand(benchmark::State& state) { PrefabLoop(state, "BM_PrefabByHand"); }
BENCHMARK(BM_PrefabInstantiate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrefabByHand)->Unit(benchmark::kMicrosecond);

// The prefab row: the two loops timed alternately (a frame after each, untimed), per prefab.
qor::bench::RatioRow PrefabRow() {
    using Clock = std::chrono::steady_clock;
    const auto time = [](const char* name) {
        const auto t0 = Clock::now();
        g->Loop(name);
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kPrefabs;
        g->engine.Tick();
        return ns;
    };
    std::vector<double> m, b;
    for (int r = 0; r < 10; ++r) time("BM_PrefabInstantiate"), time("BM_PrefabByHand");
    for (int r = 0; r < 201; ++r) {
        m.push_back(time("BM_PrefabInstantiate"));
        b.push_back(time("BM_PrefabByHand"));
    }
    const double mn = qor::bench::Median(m), bn = qor::bench::Median(b);
    return {"Prefab.Instantiate vs by hand", mn, bn, mn / bn, 1.1};
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    World world;
    g = &world;
    benchmark::RunSpecifiedBenchmarks();

    const qor::bench::RatioLimit limits[] = {
        {"GetLastHitted (1,000 boxes, per box)", "BM_GetLastHitted", "BM_GetLastHittedRaw", 1.2},
        {"GoUtil.SetTransformPosition3", "BM_SetTransformPosition3", "BM_SetTransformPosition3Raw", 1.2},
        {"go:GetComponent(cls)", "BM_GetComponent", "BM_GetComponentRaw", 1.2},
    };
    qor::bench::PrintLoopRatios(g->L, limits, kCalls);  // a side is one call of its loop
    qor::bench::PrintRatios("per prefab of 20 objects (median)", "ns", {PrefabRow()});
    g = nullptr;
    benchmark::Shutdown();
    return 0;
}
