// The code lines of a chunk, read from its dump: every function's, nested ones included.
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "debug/ChunkLines.h"

namespace {

// Compiles short Lua texts, dumps them to a string of bytecode and checks which lines CodeLines
// reads back. lua_dump delivers its output in pieces, so the writer appends each one and returns 0
// to let the dump go on. Whole dumps must give the exact set of lines, while source text and cut
// dumps must give no result.
int Append(lua_State*, const void* p, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
    return 0;
}

std::string Dump(const std::string& text, bool strip = false) {
    lua_State* L = luaL_newstate();
    std::string dump;
    // A text that does not compile leaves the dump empty.
    if (luaL_loadbufferx(L, text.data(), text.size(), "=t", "t") == LUA_OK) lua_dump(L, &Append, &dump, strip);
    lua_close(L);
    return dump;
}

TEST(ChunkLines, FindsTheLinesOfEveryFunction) {
    const struct {
        const char* text;
        std::set<int> lines;
    } cases[] = {
        {"local a = 1\n\n-- a comment\nreturn a\n", {1, 4}},
        {"local s = 'x'\nlocal function f(x)\n  local y = {1.5, 2, \"long string constant\", true, nil}\n\n"
         "  return function() return y end\nend\nreturn f\n",
         {1, 3, 5, 6, 7}},  // `local function` makes its closure on its `end` line
        {"", {1}},  // the main function's return
    };
    for (const auto& c : cases) {
        const auto lines = qor::debug::CodeLines(Dump(c.text));
        ASSERT_TRUE(lines) << c.text;
        EXPECT_EQ(*lines, c.lines) << c.text;
    }
}

TEST(ChunkLines, RefusesWhatIsNotAWholeDump) {
    const std::string dump = Dump("local t = {}\nfunction t.f() return 1 end\nreturn t\n");
    EXPECT_FALSE(qor::debug::CodeLines("local a = 1"));
    // Cuts near the start, in the middle and one byte before the end: even a single missing byte
    // must be noticed.
    for (std::size_t cut : {std::size_t{4}, std::size_t{20}, dump.size() / 2, dump.size() - 1})
        EXPECT_FALSE(qor::debug::CodeLines(std::string_view(dump).substr(0, cut))) << cut;
    // Being whole but without line data is a different answer from being refused: a set is
    // returned, with nothing in it.
    const auto stripped = qor::debug::CodeLines(Dump("local a = 1\nreturn a\n", true));
    ASSERT_TRUE(stripped);
    EXPECT_TRUE(stripped->empty()) << "a stripped dump has no line table";
}

}  // namespace
