// The scripts' JSON module `json`: JSON text to Lua values and back. Lua's own types carry the
// distinctions JSON makes:
//
//   JSON              Lua (decode gives, encode takes)
//   null              json.null (a light userdata; encode also takes nil at the top)
//   true / false      booleans
//   1, -7             integers (beyond 64-bit signed range: floats)
//   1.0, 2e3          floats (encode writes a float with a fraction or an exponent: 1.0)
//   "text"            strings (UTF-8)
//   [ ... ]           a table with keys 1..n; an empty array gets the metatable json.array
//   { ... }           a table with string keys; an empty table encodes as {}, one whose
//                     metatable is json.array as []
//
// decode reads with simdjson; an error names the line, column and byte offset. encode writes
// with nlohmann::json, object members sorted by name; a table that is neither kind, a cycle, a
// non-UTF-8 string, NaN, infinity or a value JSON has no type for is an error naming where it is
// ("$.levels[2].name"). Both are limited to kJsonMaxDepth levels of nesting.
#pragma once

#include <string>
#include <string_view>

struct lua_State;

namespace qor::binding {

inline constexpr int kJsonMaxDepth = 512;  // arrays and objects inside each other

// Pushes the value of JSON `text`. Throws std::runtime_error ("line 2, column 5 (byte 17): ...").
void PushJsonValue(lua_State* L, std::string_view text);
// The JSON text of the value at idx; indent < 0: compact, else pretty with that many spaces a
// level. Throws std::runtime_error naming the value's place.
std::string EncodeJsonValue(lua_State* L, int idx, int indent);

// Pushes json.null and json.array of L's state.
void PushJsonNull(lua_State* L);
void PushJsonArrayMeta(lua_State* L);

}  // namespace qor::binding
