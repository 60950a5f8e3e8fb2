// A native callback into Lua through a delegate adapter (std::function<void(int)> made by
// ToDelegate: main-thread check, error handler, one protected call, stack reset) against a bare
// lua_pcall of the same Lua function fetched from the registry, without a message handler.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include <lua.hpp>

#include "binding/DelegateAdapters.h"
#include "platform/engine/Log.h"
#include "platform/luart/LuaRuntime.h"

namespace {

using qor::luart::LuaRuntime;

// A runtime with one small Lua function: it adds its argument to an upvalue.
struct Fixture {
    std::unique_ptr<LuaRuntime> rt;
    lua_State* L = nullptr;
    int ref = LUA_NOREF;  // registry slot of the function, for the bare call

    Fixture() {
        qor::engine::Log::SetTerminalOutput(false);
        rt = std::make_unique<LuaRuntime>();
        L = rt->state();
        if (luaL_dostring(L, "local sum = 0; return function(n) sum = sum + n end") != LUA_OK) std::abort();
        lua_pushvalue(L, -1);
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    ~Fixture() { rt->Dispose(); }
};

void BM_BarePcall(benchmark::State& state) {
    Fixture f;
    std::int32_t i = 0;
    for (auto _ : state) {
        lua_rawgeti(f.L, LUA_REGISTRYINDEX, f.ref);
        lua_pushinteger(f.L, ++i);
        if (lua_pcall(f.L, 1, 0, 0) != LUA_OK) std::abort();
    }
}
BENCHMARK(BM_BarePcall);

void BM_AdapterCallback(benchmark::State& state) {
    Fixture f;
    std::function<void(std::int32_t)> callback = qor::binding::ToDelegate<void(std::int32_t)>(f.L, -1);
    if (!callback) std::abort();
    std::int32_t i = 0;
    for (auto _ : state) callback(++i);
    if (lua_gettop(f.L) != 1) std::abort();  // the stack is as the adapter found it
}
BENCHMARK(BM_AdapterCallback);

}  // namespace

BENCHMARK_MAIN();
