// The lines of a Lua 5.3 chunk that hold code, read from its binary dump (lua_dump, debug
// information kept): every function's line table, nested functions included. A breakpoint on
// any other line can never be hit.
//
// The dump, as the 5.3 loader reads it: a header (signature "\x1bLua", version 0x53, format 0,
// the check bytes "\x19\x93\r\n\x1a\n", the sizes of int, size_t, Instruction, lua_Integer and
// lua_Number, then the integer 0x5678 and the number 370.5 in the writer's layout), the main
// closure's upvalue count (1 byte), then the main function. A function: source (string),
// linedefined and lastlinedefined (int), numparams, is_vararg, maxstacksize (1 byte each),
// code (int n, n instructions), constants (int n; each a type byte: 0 nil, 1 boolean + 1 byte,
// 3 float, 19 integer, 4 and 20 string), upvalues (int n, 2 bytes each), nested functions (int
// n, n functions), then the debug part: line per instruction (int n, n ints), locals (int n;
// name string, startpc and endpc ints), upvalue names (int n, n strings). A string: its size
// plus one in a byte (0xFF: a size_t follows), 0 for none, then the bytes.
#pragma once

#include <optional>
#include <set>
#include <string_view>

namespace qor::debug {

// The code lines of the dump; none when it is not a dump this reader understands.
std::optional<std::set<int>> CodeLines(std::string_view dump);

}  // namespace qor::debug
