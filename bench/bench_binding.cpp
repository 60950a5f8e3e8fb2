// Cost of a call through the binding layer, from Lua, against the same operation written as a
// plain lua_CFunction with the same conversions (luart::Check, Ref liveness included), in one run:
//   - a static function taking (scene object, three numbers), through the registry's wrapper
//     (checking closure, hot-patch point, calling convention);
//   - an instance method on a scene object, `go:SetActive(true)` (method lookup through the
//     object's metatable included), against a plain binding of the same method (a userdata
//     holding a Ref, __index a table of methods); also against the plain function called with
//     the object, and without the lookup (the method fetched once);
//   - a field read and a field write (AssetFile.offset, through __index / __newindex), against
//     a plain binding of the field (a userdata with __index / __newindex C functions that
//     compare the key) and against a plain getter / setter function;
//   - the hot-patch point alone: the static wrapper against a copy without it.
// Each benchmark iteration runs one Lua loop of kCalls calls; times are per call.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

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
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "platform/engine/SceneObject.h"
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
        return luart::BoundCall(L, [L] {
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
const binding::ClassDesc kMoverDesc = {"BenchMover", "Lua_BenchMover", &typeid(BenchMover), nullptr, nullptr, nullptr,
                                       nullptr, kMoverMembers, "benchmark only"};

// The plain lua_CFunctions: the same conversions, errors raised after the catch block.
template <class Body>
int Plain(lua_State* L, Body&& body) {
    std::string failure;
    try {
        return body();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    lua_pushlstring(L, failure.data(), failure.size());
    failure = {};
    return lua_error(L);
}

int PlainMove(lua_State* L) {
    return Plain(L, [L] {
        engine::SceneObject& go = Check<engine::SceneObject>(L, 1);
        go.transform().SetLocalPosition({Check<float>(L, 2), Check<float>(L, 3), Check<float>(L, 4)});
        return 0;
    });
}

int PlainSetActive(lua_State* L) {
    return Plain(L, [L] {
        Check<engine::SceneObject>(L, 1).SetActive(Check<bool>(L, 2));
        return 0;
    });
}

// The instance method written the way a plain binding would: a userdata holding a Ref, a
// metatable whose __index is a table of methods, the liveness check, the same boolean check.
struct PlainRef {
    engine::Ref<engine::SceneObject> go;  // empty once the object is gone
};
constexpr const char* kPlainRefMeta = "bench.PlainRef";

int PlainRefSetActive(lua_State* L) {
    auto* ref = static_cast<PlainRef*>(luaL_checkudata(L, 1, kPlainRefMeta));
    return Plain(L, [L, ref] {
        engine::SceneObject* go = ref->go.get();
        if (!go) throw std::runtime_error("the object has been released");
        go->SetActive(Check<bool>(L, 2));
        return 0;
    });
}

int PlainRefGc(lua_State* L) {
    static_cast<PlainRef*>(lua_touserdata(L, 1))->~PlainRef();
    return 0;
}

// Pushes a PlainRef to `go`.
void PushPlainRef(lua_State* L, engine::SceneObject& go) {
    new (lua_newuserdata(L, sizeof(PlainRef))) PlainRef{engine::Ref<engine::SceneObject>(go)};
    if (luaL_newmetatable(L, kPlainRefMeta)) {
        lua_pushcfunction(L, &PlainRefGc);
        lua_setfield(L, -2, "__gc");
        lua_newtable(L);
        lua_pushcfunction(L, &PlainRefSetActive);
        lua_setfield(L, -2, "SetActive");
        lua_setfield(L, -2, "__index");
    }
    lua_setmetatable(L, -2);
}

// The field written the way a plain binding would: a userdata owning the record, __index and
// __newindex C functions that compare the key, the same integer conversions.
struct PlainFile {
    std::shared_ptr<AssetFileManager::AssetFile> file;
};
constexpr const char* kPlainFileMeta = "bench.PlainFile";

int PlainFileIndex(lua_State* L) {
    auto* ud = static_cast<PlainFile*>(luaL_checkudata(L, 1, kPlainFileMeta));
    if (std::strcmp(luaL_checkstring(L, 2), "offset") != 0) return 0;
    luart::Push(L, ud->file->offset);
    return 1;
}

int PlainFileNewIndex(lua_State* L) {
    auto* ud = static_cast<PlainFile*>(luaL_checkudata(L, 1, kPlainFileMeta));
    if (std::strcmp(luaL_checkstring(L, 2), "offset") != 0) return luaL_error(L, "no such field");
    return Plain(L, [L, ud] {
        ud->file->offset = Check<std::uint64_t>(L, 3);
        return 0;
    });
}

int PlainFileGc(lua_State* L) {
    static_cast<PlainFile*>(lua_touserdata(L, 1))->~PlainFile();
    return 0;
}

void PushPlainFile(lua_State* L) {
    new (lua_newuserdata(L, sizeof(PlainFile))) PlainFile{std::make_shared<AssetFileManager::AssetFile>()};
    if (luaL_newmetatable(L, kPlainFileMeta)) {
        lua_pushcfunction(L, &PlainFileGc);
        lua_setfield(L, -2, "__gc");
        lua_pushcfunction(L, &PlainFileIndex);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, &PlainFileNewIndex);
        lua_setfield(L, -2, "__newindex");
    }
    lua_setmetatable(L, -2);
}

int PlainGetOffset(lua_State* L) {
    return Plain(L, [L] {
        luart::Push(L, Check<AssetFileManager::AssetFile>(L, 1).offset);
        return 1;
    });
}

int PlainSetOffset(lua_State* L) {
    return Plain(L, [L] {
        Check<AssetFileManager::AssetFile>(L, 1).offset = Check<std::uint64_t>(L, 2);
        return 0;
    });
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
        lua_register(L, "PlainMove", &PlainMove);
        lua_register(L, "PlainSetActive", &PlainSetActive);
        lua_register(L, "PlainGetOffset", &PlainGetOffset);
        lua_register(L, "PlainSetOffset", &PlainSetOffset);
        PushPlainRef(L, engine.CreateObject("plain bench"));
        lua_setglobal(L, "PLAIN_REF");
        PushPlainFile(L);
        lua_setglobal(L, "PLAIN_FILE");
        Do(R"lua(
            local N = ...
            local go, file = engine.SceneObject("bench"), AssetFileManager.AssetFile()
            local plainRef, plainFile = PLAIN_REF, PLAIN_FILE
            local function call(f, o) for i = 1, N do f(o, 1.5, 2.5, 3.5) end end
            local move, moveUnpatched = BenchMover.Move, BenchMover.MoveUnpatched
            local plainMove, plainSetActive = PlainMove, PlainSetActive
            local plainGet, plainSet = PlainGetOffset, PlainSetOffset
            RUNS = {
                BM_StaticCall = function() call(move, go) end,
                BM_StaticCallPlain = function() call(plainMove, go) end,
                BM_StaticCallNoPatchPoint = function() call(moveUnpatched, go) end,
                BM_InstanceMethod = function() for i = 1, N do go:SetActive(true) end end,
                BM_InstanceMethodPlain = function() for i = 1, N do plainSetActive(go, true) end end,
                BM_InstanceMethodPlainRef = function() for i = 1, N do plainRef:SetActive(true) end end,
                BM_InstanceMethodNoLookup = function()
                    local f = go.SetActive
                    for i = 1, N do f(go, true) end
                end,
                BM_FieldGet = function() local s = 0 for i = 1, N do s = s + file.offset end return s end,
                BM_FieldGetPlain = function() local s = 0 for i = 1, N do s = s + plainGet(file) end return s end,
                BM_FieldGetPlainIndex = function()
                    local s = 0 for i = 1, N do s = s + plainFile.offset end return s
                end,
                BM_FieldSetPlainIndex = function() for i = 1, N do plainFile.offset = i end end,
                BM_FieldSet = function() for i = 1, N do file.offset = i end end,
                BM_FieldSetPlain = function() for i = 1, N do plainSet(file, i) end end,
            }
        )lua");
    }
    ~World() {
        rt->Dispose();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Do(const char* chunk) {
        lua_pushinteger(L, kCalls);
        if (luaL_loadstring(L, chunk) != LUA_OK) std::abort();
        lua_insert(L, -2);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::abort();
        }
    }
    // Runs RUNS[name]: one loop of kCalls calls.
    void Loop(const char* name) {
        lua_getglobal(L, "RUNS");
        lua_getfield(L, -1, name);
        lua_remove(L, -2);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::abort();
        }
    }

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

QOR_BINDING_BENCH(BM_StaticCall);
QOR_BINDING_BENCH(BM_StaticCallPlain);
QOR_BINDING_BENCH(BM_StaticCallNoPatchPoint);
QOR_BINDING_BENCH(BM_InstanceMethod);
QOR_BINDING_BENCH(BM_InstanceMethodPlain);
QOR_BINDING_BENCH(BM_InstanceMethodPlainRef);
QOR_BINDING_BENCH(BM_InstanceMethodNoLookup);
QOR_BINDING_BENCH(BM_FieldGet);
QOR_BINDING_BENCH(BM_FieldGetPlain);
QOR_BINDING_BENCH(BM_FieldGetPlainIndex);
QOR_BINDING_BENCH(BM_FieldSet);
QOR_BINDING_BENCH(BM_FieldSetPlain);
QOR_BINDING_BENCH(BM_FieldSetPlainIndex);

// Ratios: the two loops of a pair run alternately, round after round, and each side's median
// round is taken, so load that comes and goes during the run hits both sides alike.
double MedianRatio(const char* measured, const char* baseline, double* measuredNs, double* baselineNs) {
    constexpr int kRounds = 301;
    std::vector<double> m, b;
    auto time = [](const char* name) {
        const auto t0 = std::chrono::steady_clock::now();
        g->Loop(name);
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kCalls;
    };
    for (int i = 0; i < 20; ++i) time(measured), time(baseline);  // warm up
    for (int i = 0; i < kRounds; ++i) {
        m.push_back(time(measured));
        b.push_back(time(baseline));
    }
    std::nth_element(m.begin(), m.begin() + kRounds / 2, m.end());
    std::nth_element(b.begin(), b.begin() + kRounds / 2, b.end());
    *measuredNs = m[kRounds / 2];
    *baselineNs = b[kRounds / 2];
    return *measuredNs / *baselineNs;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    World world;
    g = &world;
    benchmark::RunSpecifiedBenchmarks();

    const qor::bench::RatioLimit limits[] = {
        {"static (object, 3 numbers)", "BM_StaticCall", "BM_StaticCallPlain", 1.5},
        {"instance method", "BM_InstanceMethod", "BM_InstanceMethodPlainRef", 2.0},
        {"  vs plain function call", "BM_InstanceMethod", "BM_InstanceMethodPlain", 2.0},
        {"  without the method lookup", "BM_InstanceMethodNoLookup", "BM_InstanceMethodPlain", 2.0},
        {"field get", "BM_FieldGet", "BM_FieldGetPlainIndex", 2.0},
        {"  vs plain function call", "BM_FieldGet", "BM_FieldGetPlain", 2.0},
        {"field set", "BM_FieldSet", "BM_FieldSetPlainIndex", 2.0},
        {"  vs plain function call", "BM_FieldSet", "BM_FieldSetPlain", 2.0},
        {"hot-patch point", "BM_StaticCall", "BM_StaticCallNoPatchPoint", 1.05},
    };
    std::vector<qor::bench::RatioRow> rows;
    for (const auto& l : limits) {
        double m = 0, b = 0;
        const double ratio = MedianRatio(l.measured, l.baseline, &m, &b);
        rows.push_back({l.label, m, b, ratio, l.limit});
    }
    qor::bench::PrintRatios("per call (median of rounds)", "ns", rows);
    g = nullptr;
    benchmark::Shutdown();
    return 0;
}
