// The hot swap (see HotSwap.h).
#include "dev/HotSwap.h"

#include <lua.hpp>

namespace qor::dev {

namespace {

// Runs in the game's state with (debug library, registry's loaded table, name, source, chunk
// name); returns the number of functions swapped, or nil and why not. Every check comes before
// the first change.
constexpr const char* kSwap = R"~(
local debug, loaded, name, source, chunkname = ...
local old = loaded[name]
if type(old) ~= "table" then return nil, "the module " .. name .. " is not loaded as a table" end
local chunk, err = load(source, chunkname, "t")
if not chunk then return nil, err end
local ok, new = pcall(chunk, name)
if not ok then return nil, "running it failed: " .. tostring(new) end
if type(new) ~= "table" then return nil, "it returns no table" end
for k, v in pairs(new) do
    local was = rawget(old, k)
    if was ~= nil and (type(was) == "function") ~= (type(v) == "function") then
        return nil, "its member " .. tostring(k) .. " changes from a " .. type(was) .. " to a " .. type(v)
    end
end

-- The new functions see the old upvalues of the same names: the module's state lives on.
local module_upvalues = {}
for _, v in pairs(old) do
    if type(v) == "function" then
        for i = 1, math.huge do
            local n = debug.getupvalue(v, i)
            if not n then break end
            if module_upvalues[n] == nil then module_upvalues[n] = { v, i } end
        end
    end
end
local swaps, count = {}, 0
for k, v in pairs(new) do
    if type(v) == "function" then
        for i = 1, math.huge do
            local n = debug.getupvalue(v, i)
            if not n then break end
            local from = module_upvalues[n]
            if from then debug.upvaluejoin(v, i, from[1], from[2]) end
        end
        local was = rawget(old, k)
        if was then swaps[was] = v end
        count = count + 1
    end
end
for k, v in pairs(new) do
    if type(v) == "function" or rawget(old, k) == nil then rawset(old, k, v) end
end

-- Every table reachable from the globals and the registry that holds an old function.
local seen = {}
local function walk(t)
    if seen[t] then return end
    seen[t] = true
    local found = {}
    for k, v in next, t do
        if swaps[v] then found[k] = swaps[v]
        elseif type(v) == "table" then walk(v) end
        if type(k) == "table" then walk(k) end
    end
    for k, v in next, found do rawset(t, k, v) end
    local mt = debug.getmetatable(t)
    if type(mt) == "table" then walk(mt) end
end
walk(old)
walk(debug.getregistry())
return count
)~";

}  // namespace

// Compiles the swap script and runs it in the live state, where it runs the module's new source
// once and moves the result into the old module table. That table keeps its identity, so its
// holders see the new functions, and data members it already has keep their values: old {n=3,
// Add=f1} with new {n=0, Add=f2} ends as {n=3, Add=f2}. The stack is back at its entry height on
// every return.
SwapResult HotSwapModule(lua_State* L, const std::string& module, const std::string& source,
                         const std::string& chunkName) {
    SwapResult result;
    const int top = lua_gettop(L);
    if (luaL_loadbufferx(L, kSwap, std::char_traits<char>::length(kSwap), "=hotswap", "t") != LUA_OK) {
        // The message is read before the stack is reset, because Lua may free the string once
        // nothing refers to it.
        result.why = lua_tostring(L, -1);
        lua_settop(L, top);
        return result;
    }
    luaopen_debug(L);  // a table of its own: the game's globals stay as they are
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_pushlstring(L, module.data(), module.size());
    lua_pushlstring(L, source.data(), source.size());
    // The "@" tells Lua that the chunk name is a file name, so messages read like "main.lua:12:".
    // The five pushes must keep the order in which the script unpacks its arguments.
    lua_pushstring(L, ("@" + chunkName).c_str());
    // Two results are always asked for: success returns only the count, which Lua pads to (count,
    // nil), and a refusal gives (nil, reason). An error leaves just its message on top.
    if (lua_pcall(L, 5, 2, 0) != LUA_OK) {
        // An error value that is neither a string nor a number gives null here, hence the fallback
        // text.
        const char* why = lua_tostring(L, -1);
        result.why = why ? why : "the swap failed";
    } else if (lua_isinteger(L, -2)) {
        result.swapped = true;
        // Counts every function of the new module, also those the old one lacked: old A and B with
        // new A, B and C gives 3. A module without functions still counts as swapped, with 0.
        result.functions = static_cast<int>(lua_tointeger(L, -2));
    } else {
        const char* why = lua_tostring(L, -1);
        result.why = why ? why : "the swap failed";
    }
    lua_settop(L, top);
    return result;
}

}  // namespace qor::dev
