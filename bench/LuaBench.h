// Helpers of the benchmarks that time Lua loops: a chunk run with integer arguments, and one
// loop of the table RUNS run by name. A failure prints Lua's message and aborts the program.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <vector>

#include <lua.hpp>

#include "BenchSupport.h"

namespace qor::bench {

inline void RunLuaChunk(lua_State* L, const char* chunk, std::initializer_list<lua_Integer> args) {
    if (luaL_loadstring(L, chunk) != LUA_OK) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::abort();
    }
    for (const lua_Integer a : args) lua_pushinteger(L, a);
    if (lua_pcall(L, static_cast<int>(args.size()), 0, 0) != LUA_OK) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::abort();
    }
}

// Calls RUNS[name]() (the loops a benchmark's chunk defined).
inline void RunLuaLoop(lua_State* L, const char* name) {
    lua_getglobal(L, "RUNS");
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::abort();
    }
}

// The closing table of a Lua-loop benchmark: each row's two loops (RUNS[measured] and
// RUNS[baseline]) timed alternately, times given per call of a loop of `calls` calls.
inline void PrintLoopRatios(lua_State* L, std::span<const RatioLimit> limits, int calls) {
    std::vector<RatioRow> rows;
    for (const RatioLimit& l : limits)
        rows.push_back(AlternatedMedians(l.label, l.limit, 1, [&] { RunLuaLoop(L, l.measured); },
                                         [&] { RunLuaLoop(L, l.baseline); }));
    for (RatioRow& r : rows) r.measured /= calls, r.baseline /= calls;
    PrintRatios("per call vs raw (median)", "ns", rows);
}

}  // namespace qor::bench
