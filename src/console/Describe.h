// A readable text for any Lua value, for people: strings quoted, tables with their keys sorted and
// nested to a depth, cycles marked, long tables cut with a count, engine objects by class and
// name (engine.SceneObject "Hero"). The console prints its results with it; anything that shows
// a value to a person may.
#pragma once

#include <cstddef>
#include <string>

#include <lua.hpp>

namespace qor::console {

struct DescribeOptions {
    int depth = 3;                 // table levels shown; a deeper non-empty table is "{...}"
    std::size_t maxEntries = 30;   // entries shown per table; the rest are counted ("... (N more)")
    std::size_t maxString = 200;   // bytes of a string shown; a longer one is cut, its size given
    std::size_t width = 72;        // a table whose one-line text is longer goes on several lines
};

// The text of the value at `index` of L. Reads tables raw (no __index, no __pairs) and leaves the
// stack as it found it. A table or a userdata whose metatable has __tostring is shown by it (engine
// objects excepted), so it raises what that raises, and Lua's memory error: call it inside a
// protected call (or from a function that Lua calls). Main thread of L.
std::string Describe(lua_State* L, int index, const DescribeOptions& options = {});

}  // namespace qor::console
