/*
 * Swaps the source of a loaded Lua module in a running state and checks what holders of its old
 * functions and data see afterwards. A new Game is a Lua state in which counter has been required
 * and ticked twice, so its count is 2. The tests pass that state to HotSwapModule and then
 * question it through Run, which answers in text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <lua.hpp>

#include "dev/HotSwap.h"

namespace qor::test {
namespace {

// A state with the standard libraries where `counter` is loaded as a module and a callback
// table holds one of its functions, as a timer or a click handler would.
struct Game {
    std::unique_ptr<lua_State, void (*)(lua_State*)> L{luaL_newstate(), lua_close};
    Game() {
        luaL_openlibs(L.get());
        Run(R"(
            package.preload["counter"] = load([[
                local counter = { count = 0, label = "old" }
                local step = 1
                function counter.tick() counter.count = counter.count + step; return "old" end
                function counter.name() return counter.label end
                return counter
            ]])
            counter = require("counter")
            callbacks = { on_tick = counter.tick }
            counter.tick(); counter.tick()
        )");
    }
    // Returns the last result as text, or the error message if the code fails, so a broken query
    // shows up in the comparison. Booleans and nil would come back as an empty string, which is
    // why queries wrap them in tostring.
    std::string Run(const std::string& code) {
        if (luaL_dostring(L.get(), code.c_str()) != LUA_OK) {
            std::string why = lua_tostring(L.get(), -1);
            lua_pop(L.get(), 1);
            return why;
        }
        std::string result = lua_isstring(L.get(), -1) ? lua_tostring(L.get(), -1) : "";
        lua_settop(L.get(), 0);
        return result;
    }
};

constexpr const char* kNewCounter = R"(
    local counter = { count = 100, label = "new", extra = "added" }
    local step = 1
    function counter.tick() counter.count = counter.count + step * 10; return "new" end
    function counter.name() return counter.label end
    function counter.fresh() return "fresh" end
    return counter
)";

TEST(HotSwap, ReplacesFunctionsWhereverTheyAreHeldAndKeepsTheModulesState) {
    Game g;
    const dev::SwapResult r = dev::HotSwapModule(g.L.get(), "counter", kNewCounter, "lua/counter.lua");
    ASSERT_TRUE(r.swapped) << r.why;
    EXPECT_EQ(r.functions, 3);
    // This call also ticks, so it must come before the count is read. The new function works on
    // the old table: 2 + 1 * 10 = 12. On its own table it would reach 110 and leave the old count
    // at 2.
    EXPECT_EQ(g.Run("return callbacks.on_tick()"), "new");  // the table that held the old one
    EXPECT_EQ(g.Run("return tostring(counter.count)"), "12");  // 2 old ticks, one new of 10
    // A member that already had a value keeps it, so label stays old, while extra and fresh are
    // added.
    EXPECT_EQ(g.Run("return counter.name() .. ' ' .. counter.extra .. ' ' .. counter.fresh()"), "old added fresh");
    EXPECT_EQ(g.Run("return tostring(require('counter') == counter)"), "true");
}

TEST(HotSwap, WhatCannotBeSwappedSaysWhyAndChangesNothing) {
    struct Case {
        const char* module;
        const char* source;
        const char* why;  // a fragment
    } cases[] = {
        {"nothing", "return {}", "the module nothing is not loaded as a table"},
        {"counter", "return {", "lua/counter.lua:1:"},
        {"counter", "error('boom')", "running it failed: lua/counter.lua:1: boom"},
        {"counter", "return 42", "returns no table"},
        {"counter", "return { tick = 5, fresh = function() end }", "its member tick changes from a function to a number"},
    };
    for (const Case& c : cases) {
        // A state for each case, so that the count starts at 2 again.
        Game g;
        const dev::SwapResult r = dev::HotSwapModule(g.L.get(), c.module, c.source, "lua/counter.lua");
        EXPECT_FALSE(r.swapped) << c.source;
        EXPECT_NE(r.why.find(c.why), std::string::npos) << c.source << ": " << r.why;
        // The call runs first and lifts the count from 2 to 3 before it is read. A nil fresh shows
        // that a refused source adds none of its members.
        EXPECT_EQ(g.Run("return callbacks.on_tick() .. counter.count .. tostring(counter.fresh)"), "old3nil") << c.source;
        EXPECT_EQ(lua_gettop(g.L.get()), 0);
    }
}

}  // namespace
}  // namespace qor::test
