// A native callback into Lua through a delegate adapter (std::function<void(int)> made by
// ToDelegate: liveness and main-thread checks, stack room, the error handler, one protected
// call, stack reset) against a bare lua_pcall of the same Lua function fetched from the
// registry with a C message handler pushed below it, and without one. A text argument's push
// can raise, so that shape runs its call inside a protected call of its own: it is measured
// against the bare call with a handler that pushes the same text. After the Google Benchmark
// runs, the ratios are printed from medians of alternated rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "BenchSupport.h"
#include "binding/DelegateAdapters.h"
#include "platform/engine/core/Log.h"
#include "platform/luart/LuaRuntime.h"

namespace {

using qor::luart::LuaRuntime;

// The bare call's message handler: what a C host without a binding layer would use.
int Traceback(lua_State* L) {
    luaL_traceback(L, L, lua_tostring(L, 1), 1);
    return 1;
}

// A runtime with two small Lua functions: one adds its argument to an upvalue, the other its
// argument's length.
struct Fixture {
    std::unique_ptr<LuaRuntime> rt;
    lua_State* L = nullptr;
    int ref = LUA_NOREF;      // registry slot of the function, for the bare calls
    int textRef = LUA_NOREF;  // the same for the function taking a text
    std::function<void(std::int32_t)> callback;
    std::function<void(std::string)> textCallback;
    const std::string text = "a short text";
    std::int32_t i = 0;

    Fixture() {
        qor::engine::Log::SetTerminalOutput(false);
        rt = std::make_unique<LuaRuntime>();
        L = rt->state();
        if (luaL_dostring(L, "local sum = 0; return function(n) sum = sum + n end") != LUA_OK) std::abort();
        lua_pushvalue(L, -1);
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
        callback = qor::binding::ToDelegate<void(std::int32_t)>(L, -1);
        lua_pop(L, 1);
        if (luaL_dostring(L, "local sum = 0; return function(s) sum = sum + #s end") != LUA_OK) std::abort();
        lua_pushvalue(L, -1);
        textRef = luaL_ref(L, LUA_REGISTRYINDEX);
        textCallback = qor::binding::ToDelegate<void(std::string)>(L, -1);
        lua_pop(L, 1);
        if (!callback || !textCallback) std::abort();
    }
    ~Fixture() {
        callback = nullptr;
        textCallback = nullptr;
        rt->Dispose();
    }

    void Bare() {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushinteger(L, ++i);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) std::abort();
    }
    void BareWithHandler() {
        lua_pushcfunction(L, &Traceback);
        const int h = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushinteger(L, ++i);
        if (lua_pcall(L, 1, 0, h) != LUA_OK) std::abort();
        lua_pop(L, 1);
    }
    void BareTextWithHandler() {
        lua_pushcfunction(L, &Traceback);
        const int h = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, textRef);
        lua_pushlstring(L, text.data(), text.size());
        if (lua_pcall(L, 1, 0, h) != LUA_OK) std::abort();
        lua_pop(L, 1);
    }
    void Adapter() { callback(++i); }
    void TextAdapter() { textCallback(text); }
};

Fixture* g = nullptr;

void BM_BarePcall(benchmark::State& state) {
    for (auto _ : state) g->Bare();
}
BENCHMARK(BM_BarePcall);

void BM_BarePcallWithHandler(benchmark::State& state) {
    for (auto _ : state) g->BareWithHandler();
}
BENCHMARK(BM_BarePcallWithHandler);

void BM_AdapterCallback(benchmark::State& state) {
    for (auto _ : state) g->Adapter();
    if (lua_gettop(g->L) != 0) std::abort();  // the stack is as the adapter found it
}
BENCHMARK(BM_AdapterCallback);

// A row from medians of alternated rounds of 2,000 calls a side.
template <class Measured, class Baseline>
qor::bench::RatioRow MedianRow(const char* label, double limit, Measured measured, Baseline baseline) {
    return qor::bench::AlternatedMedians(label, limit, 2000, measured, baseline);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fixture fixture;
    g = &fixture;
    benchmark::RunSpecifiedBenchmarks();

    std::vector<qor::bench::RatioRow> rows;
    rows.push_back(MedianRow("callback adapter", 1.1, [] { g->Adapter(); }, [] { g->BareWithHandler(); }));
    rows.push_back(MedianRow("  vs pcall without handler", 1.5, [] { g->Adapter(); }, [] { g->Bare(); }));
    // The text is copied into the callback's parameter, and its push runs in a protected call
    // of its own: about one more protected call than the bare call.
    rows.push_back(MedianRow("text callback adapter", 2.0, [] { g->TextAdapter(); }, [] { g->BareTextWithHandler(); }));
    qor::bench::PrintRatios("per call (median of rounds)", "ns", rows);
    g = nullptr;
    benchmark::Shutdown();
    return 0;
}
