// The console's inspection helpers, Lua globals that print what the running game holds:
//   scene([name] [, depth])   the scene tree (engine/picture/SceneTree.h): every root, or the subtree of
//                             the first object called `name` (depth first, inactive ones too)
//   ui([window] [, depth])    the UI root's shown windows with their elements (uikit/UiTree.h),
//                             or the shown windows called `window`
// `depth` counts the levels shown below the first (0: that level alone); without it, all.
// They print with the global print (so a console line shows the text) and return nothing.
#pragma once

#include <lua.hpp>

namespace qor::console {

// Sets the globals `scene` and `ui` in L unless they hold something already. Main thread of L.
void InstallInspection(lua_State* L);

}  // namespace qor::console
