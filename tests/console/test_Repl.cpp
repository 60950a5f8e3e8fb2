// The console's line rules: expressions show their values, statements run, incomplete input
// continues on the next line, errors are shown and the state goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ConsoleFixture.h"
#include "console/Repl.h"

namespace qor::console::test {
namespace {

struct Step {
    const char* line;
    const char* text;   // the outcome's text; a prefix when `prefix`
    bool more = false;
    bool prefix = false;
};

using ConsoleRepl = ConsoleTest;

TEST_F(ConsoleRepl, LinesRunAsTheLuaPromptRunsThem) {
    const std::vector<Step> steps = {
        {"1 + 1", "2\n"},
        {"1, 'a', nil", "1\t\"a\"\tnil\n"},  // every value, tab-separated
        {"x = 5", ""},                       // a statement shows nothing
        {"x", "5\n"},
        {"=x * 2", "10\n"},                  // "=" stands for "return"
        {"", ""},
        {"local y = 1", ""},
        {"y", "nil\n"},                      // a line is a chunk: its locals end with it
        {"function twice(a)", "", true},
        {"  return a * 2", "", true},
        {"", "", true},
        {"end", ""},
        {"twice(21)", "42\n"},
        {"do return 'from a statement' end", "\"from a statement\"\n"},
        {"print('hi', 1, nil); return 3", "hi\t1\tnil\n3\n"},  // what it prints comes first
        {"for i = 1, 2 do print(i) end", "1\n2\n"},
        {"error('boom')", "console:1: boom\nstack traceback:\n\t[C]: in function 'error'\n\tconsole:1: in main chunk\n"},
        {"x", "5\n"},                        // the state goes on
        {"error({})", "(error object is a table value)\nstack traceback:", false, true},
        {"error(setmetatable({}, {__tostring = function() return 'custom' end}))", "custom\nstack traceback:", false, true},
        {"nosuch.field", "console:1: attempt to index a nil value (global 'nosuch')\n", false, true},
        {"x = = 1", "console:1: unexpected symbol near '='\n"},
        {"t = {", "", true},
        {"  1, 2,", "", true},
        {"  = 3 }", "console:3: unexpected symbol near '='\n"},  // a syntax error drops the input
        {"x", "5\n"},
        {"if x then", "", true},
        {"  error('inside')", "", true},
        {"end", "console:2: inside\n", false, true},
        {"{1, 2, {3}}", "{1, 2, {3}}\n"},
    };
    Repl repl;
    for (const Step& s : steps) {
        const int top = lua_gettop(L);
        const Repl::Outcome out = repl.Feed(L, s.line);
        EXPECT_EQ(lua_gettop(L), top) << s.line;
        if (s.prefix) {
            EXPECT_EQ(out.text.substr(0, std::string(s.text).size()), s.text) << s.line << " gave " << out.text;
        } else {
            EXPECT_EQ(out.text, s.text) << s.line;
        }
        EXPECT_EQ(out.more, s.more) << s.line;
        EXPECT_EQ(repl.pending(), s.more) << s.line;
    }
    // The console's errors are its own: not the game's error handler, overlay or log.
    EXPECT_TRUE(rt_->noError());
    EXPECT_TRUE(log_.texts(engine::LogLevel::Error).empty());
}

TEST_F(ConsoleRepl, PrintIsTheGamesAgainAfterALineAndALinesOwnPrintStays) {
    ASSERT_EQ(luaL_dostring(L, "original = print"), LUA_OK);
    const auto printIsOriginal = [this] {
        EXPECT_EQ(luaL_dostring(L, "return print == original"), LUA_OK);
        const bool same = lua_toboolean(L, -1);
        lua_pop(L, 1);
        return same;
    };
    Repl repl;
    EXPECT_EQ(repl.Feed(L, "print('x')").text, "x\n");
    EXPECT_TRUE(printIsOriginal());
    EXPECT_EQ(repl.Feed(L, "kept = print").text, "");  // a print kept by the line...
    testing::internal::CaptureStdout();
    const int rc = luaL_dostring(L, "kept('later')");     // ...prints to the terminal outside lines
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "later\n");
    EXPECT_EQ(rc, LUA_OK);
    EXPECT_EQ(repl.Feed(L, "kept('inside')").text, "inside\n");
    EXPECT_EQ(repl.Feed(L, "print('y') error('after printing')").text.substr(0, 2), "y\n");
    EXPECT_TRUE(printIsOriginal());
    EXPECT_EQ(repl.Feed(L, "print = function() end").text, "");
    EXPECT_FALSE(printIsOriginal());
}

TEST_F(ConsoleRepl, ResetDropsIncompleteInput) {
    Repl repl;
    EXPECT_TRUE(repl.Feed(L, "function half(").more);
    repl.Reset();
    EXPECT_FALSE(repl.pending());
    EXPECT_EQ(repl.Feed(L, "1").text, "1\n");
}

}  // namespace
}  // namespace qor::console::test
