// What the debugger's sources share: module names, stack depth, safe texts of values.
#pragma once

#include <string>

#include <lua.hpp>

namespace qor::debug::detail {

constexpr int kMainThreadId = 1;  // the main state's thread id

// A chunk name or an editor's path, in the form breakpoints are matched by: lower case,
// without "@" or the file's extension, folders joined by ".".
std::string ModuleKey(std::string name);
// Whether a breakpoint's key (perhaps a whole path) names the chunk's module.
bool KeyNames(const std::string& key, const std::string& module);
// The number of frames on L's stack.
int Depth(lua_State* L);
// tostring of the value at `index`, run protected (a __tostring may raise).
std::string SafeToString(lua_State* L, int index);

}  // namespace qor::debug::detail
