// Cost of a call through the binding layer, from Lua, against the same operation written as a
// raw lua_CFunction in one run. The raw side checks its userdata with luaL_checkudata (a
// metatable whose __index is a table of methods, or a C __index that compares the key for a
// field), its arguments with luaL_check*, and the object's liveness through its Ref:
//   - go:SetActive(true), tr:SetLocalPosition(x, y, z), tr:GetLocalPosition() (method lookup
//     through the object's metatable included);
//   - a field read and a field write (AssetFile.offset, through __index / __newindex);
//   - a static function taking (scene object, three numbers);
//   - the hot-patch point alone: the static wrapper against a copy without it.
// Each benchmark iteration runs one Lua loop of kCalls calls; times are per call. The closing
// table gives each shape's ratio, medians of alternated rounds.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "LuaBench.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <chrono>
#include <vector>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <glm/glm.hpp>
#include <lua.hpp>

#include "assets/AssetFileManager.h"
#include "binding/Registry.h"
#include "binding/WrapperSupport.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaRuntime.h"
#include "platform/luart/LuaValue.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;
using binding::Call;
using luart::Check;

constexpr int kCalls = 1000;

// A test-only class with one static operation: moves a scene object.
struct BenchMover {};

struct BenchMoverFns {
    static int Move_s(lua_State* L) {
        return Call<&BenchMoverFns::Move_s>(L, [L] {
            binding::ExpectArgs(L, 4);
            engine::SceneObject& go = Check<engine::SceneObject>(L, 1);
            go.transform().SetLocalPosition({Check<float>(L, 2), Check<float>(L, 3), Check<float>(L, 4)});
            return 0;
        });
    }
    // The same wrapper without the hot-patch point.
    static int MoveUnpatched_s(lua_State* L) {
        return luart::Invoke(L, [L] {
            binding::ExpectArgs(L, 4);
            engine::SceneObject& go = Check<engine::SceneObject>(L, 1);
            go.transform().SetLocalPosition({Check<float>(L, 2), Check<float>(L, 3), Check<float>(L, 4)});
            return 0;
        });
    }
};

constexpr binding::MemberDesc kMoverMembers[] = {
    binding::Function<&BenchMoverFns::Move_s>("Move", binding::kStatic, "(go, x, y, z)"),
    binding::Function<&BenchMoverFns::MoveUnpatched_s>("MoveUnpatched", binding::kStatic, "(go, x, y, z)"),
};
const binding::ClassDesc kMoverDesc = {.path = "BenchMover", .wrapper = "Lua_BenchMover", .type = &typeid(BenchMover),
                                       .members = kMoverMembers, .summary = "benchmark only"};

// --- The raw side: what a hand-written binding without this layer would do ---

// A scene object as a raw binding holds it: a userdata with a Ref (empty once the object is
// gone), a metatable whose __index is a table of methods.
struct RawObject {
    engine::Ref<engine::SceneObject> go;
};
constexpr const char* kRawObjectMeta = "bench.RawObject";

engine::SceneObject& RawCheckObject(lua_State* L, int idx) {
    auto* raw = static_cast<RawObject*>(luaL_checkudata(L, idx, kRawObjectMeta));
    engine::SceneObject* go = raw->go.get();
    if (!go) luaL_argerror(L, idx, "the object has been released");
    return *go;
}

int RawSetActive(lua_State* L) {
    engine::SceneObject& go = RawCheckObject(L, 1);
    luaL_checktype(L, 2, LUA_TBOOLEAN);
    go.SetActive(lua_toboolean(L, 2) != 0);
    return 0;
}

int RawSetLocalPosition(lua_State* L) {
    engine::SceneObject& go = RawCheckObject(L, 1);
    const glm::vec3 v(static_cast<float>(luaL_checknumber(L, 2)), static_cast<float>(luaL_checknumber(L, 3)),
                      static_cast<float>(luaL_checknumber(L, 4)));
    go.transform().SetLocalPosition(v);
    return 0;
}

int RawGetLocalPosition(lua_State* L) {
    const glm::vec3& v = RawCheckObject(L, 1).transform().localPosition();
    lua_pushnumber(L, v.x);
    lua_pushnumber(L, v.y);
    lua_pushnumber(L, v.z);
    return 3;
}

// (object, x, y, z), called as a static function.
int RawMove(lua_State* L) { return RawSetLocalPosition(L); }

int RawObjectGc(lua_State* L) {
    static_cast<RawObject*>(lua_touserdata(L, 1))->~RawObject();
    return 0;
}

void PushRawObject(lua_State* L, engine::SceneObject& go) {
    new (lua_newuserdata(L, sizeof(RawObject))) RawObject{engine::Ref<engine::SceneObject>(go)};
    if (luaL_newmetatable(L, kRawObjectMeta)) {
        lua_pushcfunction(L, &RawObjectGc);
        lua_setfield(L, -2, "__gc");
        const luaL_Reg methods[] = {{"SetActive", &RawSetActive},
                                    {"SetLocalPosition", &RawSetLocalPosition},
                                    {"GetLocalPosition", &RawGetLocalPosition},
                                    {nullptr, nullptr}};
        luaL_newlib(L, methods);
        lua_setfield(L, -2, "__index");
    }
    lua_setmetatable(L, -2);
}

// A record's field as a raw binding gives it: a userdata owning the record, __index and
// __newindex C functions that compare the key.
struct RawFile {
    std::shared_ptr<AssetFileManager::AssetFile> file;
};
constexpr const char* kRawFileMeta = "bench.RawFile";

int RawFileIndex(lua_State* L) {
    auto* raw = static_cast<RawFile*>(luaL_checkudata(L, 1, kRawFileMeta));
    if (std::strcmp(luaL_checkstring(L, 2), "offset") != 0) return 0;
    lua_pushinteger(L, static_cast<lua_Integer>(raw->file->offset));
    return 1;
}

int RawFileNewIndex(lua_State* L) {
    auto* raw = static_cast<RawFile*>(luaL_checkudata(L, 1, kRawFileMeta));
    if (std::strcmp(luaL_checkstring(L, 2), "offset") != 0) return luaL_error(L, "no such field");
    raw->file->offset = static_cast<std::uint64_t>(luaL_checkinteger(L, 3));
    return 0;
}

int RawFileGc(lua_State* L) {
    static_cast<RawFile*>(lua_touserdata(L, 1))->~RawFile();
    return 0;
}

void PushRawFile(lua_State* L) {
    new (lua_newuserdata(L, sizeof(RawFile))) RawFile{std::make_shared<AssetFileManager::AssetFile>()};
    if (luaL_newmetatable(L, kRawFileMeta)) {
        lua_pushcfunction(L, &RawFileGc);
        lua_setfield(L, -2, "__gc");
        lua_pushcfunction(L, &RawFileIndex);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, &RawFileNewIndex);
        lua_setfield(L, -2, "__newindex");
    }
    lua_setmetatable(L, -2);
}

// An engine, a registered Lua state, the bench class and the plain functions, and one loop
// function per benchmark (each takes the function to call and the object).
struct World {
    World() : dir(qor::bench::MakeTempDir()), engine(engine::EngineConfig{dir, dir + "/data", 1.0 / 30}) {
        engine::Log::SetTerminalOutput(false);
        rt = std::make_unique<luart::LuaRuntime>();
        L = rt->state();
        binding::AddBindLists(*rt);
        rt->Initialise(nullptr, nullptr, 0);
        binding::RegisterClass<BenchMover>(L, kMoverDesc);
        lua_register(L, "RawMove", &RawMove);
        PushRawObject(L, engine.CreateObject("raw bench"));
        lua_setglobal(L, "RAW_OBJECT");
        PushRawFile(L);
        lua_setglobal(L, "RAW_FILE");
        Do(R"lua(
            local N = ...
            local go, file = engine.SceneObject("bench"), AssetFileManager.AssetFile()
            local tr = go.transform
            local raw, rawFile, rawMove = RAW_OBJECT, RAW_FILE, RawMove
            local move, moveUnpatched = BenchMover.Move, BenchMover.MoveUnpatched
            RUNS = {
                BM_SetActive = function() for i = 1, N do go:SetActive(true) end end,
                BM_SetActiveRaw = function() for i = 1, N do raw:SetActive(true) end end,
                BM_SetLocalPosition = function() for i = 1, N do tr:SetLocalPosition(1.5, 2.5, 3.5) end end,
                BM_SetLocalPositionRaw = function() for i = 1, N do raw:SetLocalPosition(1.5, 2.5, 3.5) end end,
                BM_GetLocalPosition = function() for i = 1, N do local x, y, z = tr:GetLocalPosition() end end,
                BM_GetLocalPositionRaw = function() for i = 1, N do local x, y, z = raw:GetLocalPosition() end end,
                BM_FieldGet = function() local s = 0 for i = 1, N do s = s + file.offset end return s end,
                BM_FieldGetRaw = function() local s = 0 for i = 1, N do s = s + rawFile.offset end return s end,
                BM_FieldSet = function() for i = 1, N do file.offset = i end end,
                BM_FieldSetRaw = function() for i = 1, N do rawFile.offset = i end end,
                BM_StaticCall = function() for i = 1, N do move(go, 1.5, 2.5, 3.5) end end,
                BM_StaticCallRaw = function() for i = 1, N do rawMove(raw, 1.5, 2.5, 3.5) end end,
                BM_StaticCallNoPatchPoint = function() for i = 1, N do moveUnpatched(go, 1.5, 2.5, 3.5) end end,
            }
        )lua");
    }
    ~World() {
        rt->Dispose();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Do(const char* chunk) { qor::bench::RunLuaChunk(L, chunk, {kCalls}); }
    void Loop(const char* name) { qor::bench::RunLuaLoop(L, name); }

    std::string dir;
    engine::Engine engine;
    std::unique_ptr<luart::LuaRuntime> rt;
    lua_State* L = nullptr;
};

World* g = nullptr;

void PerCall(benchmark::State& state) {
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCalls,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#define QOR_BINDING_BENCH(Name)                   \
    void Name(benchmark::State& state) {           \
        for (auto _ : state) g->Loop(#Name);       \
        PerCall(state);                            \
    }                                              \
    BENCHMARK(Name)->Unit(benchmark::kMicrosecond)

QOR_BINDING_BENCH(BM_SetActive);
QOR_BINDING_BENCH(BM_SetActiveRaw);
QOR_BINDING_BENCH(BM_SetLocalPosition);
QOR_BINDING_BENCH(BM_SetLocalPositionRaw);
QOR_BINDING_BENCH(BM_GetLocalPosition);
QOR_BINDING_BENCH(BM_GetLocalPositionRaw);
QOR_BINDING_BENCH(BM_FieldGet);
QOR_BINDING_BENCH(BM_FieldGetRaw);
QOR_BINDING_BENCH(BM_FieldSet);
QOR_BINDING_BENCH(BM_FieldSetRaw);
QOR_BINDING_BENCH(BM_StaticCall);
QOR_BINDING_BENCH(BM_StaticCallRaw);
QOR_BINDING_BENCH(BM_StaticCallNoPatchPoint);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    World world;
    g = &world;
    benchmark::RunSpecifiedBenchmarks();

    // Each shape against its raw lua_CFunction; every check is kept on both sides.
    const qor::bench::RatioLimit limits[] = {
        {"go:SetActive(true)", "BM_SetActive", "BM_SetActiveRaw", 1.2},
        {"tr:SetLocalPosition(x,y,z)", "BM_SetLocalPosition", "BM_SetLocalPositionRaw", 1.2},
        {"tr:GetLocalPosition()", "BM_GetLocalPosition", "BM_GetLocalPositionRaw", 1.2},
        {"field get", "BM_FieldGet", "BM_FieldGetRaw", 1.2},
        {"field set", "BM_FieldSet", "BM_FieldSetRaw", 1.2},
        {"static (object, 3 numbers)", "BM_StaticCall", "BM_StaticCallRaw", 1.2},
        {"hot-patch point", "BM_StaticCall", "BM_StaticCallNoPatchPoint", 1.05},
    };
    qor::bench::PrintLoopRatios(g->L, limits, kCalls);  // a side is one call of its loop
    g = nullptr;
    benchmark::Shutdown();
    return 0;
}
