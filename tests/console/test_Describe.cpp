// The readable value printer: Lua values -> the texts people read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ConsoleFixture.h"
#include "console/Describe.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor::console::test {
namespace {

// Runs Lua expressions through Describe and compares the texts, one table row per rule. Each row
// pairs an expression with its expected text and, where a limit matters, its own options. Eval
// leaves the value on the Lua stack; DescribeTop consumes it inside a protected call, so the stack
// must be empty again once all rows are done. The second test covers what a fixed table cannot: an
// object destroyed at the end of a frame, and errors raised while describing.
struct Case {
    const char* expression;
    const char* text;
    DescribeOptions options{};
};

// The order is depth, entries, string bytes, width: With(3, 30, 4, 72) shows 'abcdef' as its first
// 4 bytes and then the full count, 6.
DescribeOptions With(int depth, std::size_t maxEntries, std::size_t maxString, std::size_t width) {
    return {depth, maxEntries, maxString, width};
}

// The value on top described inside a protected call, as the console does; an error's message
// comes back as "error: ...". Pops the value.
std::string DescribeTop(lua_State* L, const DescribeOptions& options) {
    // Lives on this function's C++ stack; Lua holds only a bare pointer to it, which is enough
    // because the protected call ends before the function returns.
    struct Job {
        const DescribeOptions& options;
        std::string text;
    } job{options, {}};
    // A lambda can become a lua_CFunction only without captures, so the job travels as the second
    // argument.
    lua_pushcfunction(L, [](lua_State* S) -> int {
        auto& j = *static_cast<Job*>(lua_touserdata(S, 2));
        const int top = lua_gettop(S);
        // An error raised in Describe leaves through lua_pcall, so neither the assignment nor the
        // stack check after it happens.
        j.text = Describe(S, 1, j.options);
        EXPECT_EQ(lua_gettop(S), top) << "the stack is left as it was found";
        return 0;
    });
    // Turns value, function into function, value; with the job pushed next, the value is argument
    // 1 and the job argument 2.
    lua_insert(L, -2);
    lua_pushlightuserdata(L, &job);
    // Success consumes the function and both arguments, the value included; failure leaves one
    // message in their place, which is popped below.
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
        job.text = std::string("error: ") + lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    return job.text;
}

using ConsoleDescribe = ConsoleTest;

TEST_F(ConsoleDescribe, ValuesReadAsTheirTexts) {
    ASSERT_EQ(luaL_dostring(L, R"lua(
        cyclic = {name = "loop"}; cyclic.me = cyclic; cyclic.inner = {up = cyclic}
        shared = {1}
        classy = setmetatable({}, {__tostring = function() return "Point(1, 2)" end})
        hero = engine.SceneObject("Hero")
    )lua"), LUA_OK) << lua_tostring(L, -1);
    // Expected tables list number keys in ascending order, then strings, then booleans. Lua gives
    // no fixed traversal order, so only a sorted text can be compared exactly.
    const std::vector<Case> cases = {
        {"nil", "nil"},
        {"true", "true"},
        {"42", "42"},
        {"-1.5", "-1.5"},
        {"3.0", "3.0"},  // a float stays a float
        {"1/0", "inf"},
        {"'plain'", "\"plain\""},
        {"'say \"hi\"\\n\\tC:\\\\x'", R"("say \"hi\"\n\tC:\\x")"},
        {"'\\0' .. '1' .. '\\127'", R"("\0001\127")"},  // three digits: the 1 stays a 1
        {"'h\\xC3\\xA9llo'", "\"h\xC3\xA9llo\""},
        {"'abcdef'", "\"abcd\"... (6 bytes)", With(3, 30, 4, 72)},
        {"'a\\xC3\\xA9b'", "\"a\"... (4 bytes)", With(3, 30, 2, 72)},  // not inside a character
        {"{}", "{}"},
        {"{1, 2, 'three'}", "{1, 2, \"three\"}"},
        {"{b = 1, a = 2, [10] = 3, [2.5] = 4, [true] = 5, ['not id'] = 6, ['end'] = 7, [-1] = 8}",
         "{[-1] = 8, [2.5] = 4, [10] = 3, a = 2, b = 1, [\"end\"] = 7, [\"not id\"] = 6, [true] = 5}",
         With(3, 30, 200, 100)},
        {"{'x', 'y', [4] = 'past a hole'}", "{\"x\", \"y\", [4] = \"past a hole\"}"},
        {"{a = {b = {c = {d = 1}}, e = {}}}", "{a = {b = {c = {...}}, e = {}}}"},
        {"{a = {b = 1}}", "{a = {...}}", With(1, 30, 200, 72)},
        {"cyclic", "{inner = {up = <cycle>}, me = <cycle>, name = \"loop\"}"},
        {"{shared, shared}", "{{1}, {1}}"},  // seen twice is no cycle
        {"{1, 2, 3, 4, 5, 6, 7}", "{1, 2, 3, ... (4 more)}", With(3, 3, 200, 72)},
        {"{z = 1, y = 2, x = 3, 10, 20}", "{10, 20, x = 3, ... (2 more)}", With(3, 3, 200, 72)},
        {"{alpha = 'aaaa', beta = {1, 2}, gamma = 'cccc'}",
         "{\n  alpha = \"aaaa\",\n  beta = {1, 2},\n  gamma = \"cccc\",\n}", With(3, 30, 200, 30)},
        {"{list = {'aaaaaaaaaa', 'bbbbbbbbbb', 'cccccccccc'}, n = 3}",
         "{\n  list = {\n    \"aaaaaaaaaa\",\n    \"bbbbbbbbbb\",\n    \"cccccccccc\",\n  },\n  n = 3,\n}",
         With(3, 30, 200, 30)},
        {"{[{}] = 1}", "{[{}] = 1}"},
        {"classy", "Point(1, 2)"},
        {"print", "function: native"},
        {"function() end", "function: test:1"},
        {"hero", "engine.SceneObject \"Hero\""},
        {"hero.transform", "engine.Transform \"Hero\""},
        {"{leader = hero}", "{leader = engine.SceneObject \"Hero\"}"},
    };
    for (const Case& c : cases) {
        Eval(c.expression);
        EXPECT_EQ(DescribeTop(L, c.options), c.text) << c.expression;
    }
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ConsoleDescribe, AGoneEngineObjectSaysSoAndAFailingToStringRaises) {
    ASSERT_EQ(luaL_dostring(L, R"lua(
        gone = engine.SceneObject("Gone")
        gone:Destroy()
        bad = setmetatable({}, {__tostring = function() error("no text for you") end})
    )lua"), LUA_OK) << lua_tostring(L, -1);
    RunFrames(1);  // the destruction is carried out at the end of the frame
    Eval("gone");
    // The Lua value outlives its object, so the type can still be told but the name "Gone" cannot.
    EXPECT_EQ(DescribeTop(L, {}), "engine.SceneObject (released)");
    Eval("bad");
    EXPECT_NE(DescribeTop(L, {}).find("error: "), std::string::npos);
    Eval("{inner = bad}");
    // The failure comes from a nested value here and must end the whole table's description, not
    // just that entry.
    EXPECT_NE(DescribeTop(L, {}).find("no text for you"), std::string::npos);
    EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
}  // namespace qor::console::test
