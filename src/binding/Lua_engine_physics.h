// What the physics wrappers share with the scene object's (SceneObject.SetLayer).
#pragma once

struct lua_State;

namespace qor::binding {

// A physics layer argument: a number 0..31 or the name of a defined layer; anything else raises
// an argument error naming the value.
int CheckLayerArg(lua_State* L, int idx);

}  // namespace qor::binding
