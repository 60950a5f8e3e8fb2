// Lua wrapper of CoCoroutineNative (a component): `component:ExecuteWhen(instruction, func,
// param)` waits for the instruction, then calls func(param) through the error handler, and
// returns the routine's handle at once.
#pragma once

#include <lua.hpp>

#include "binding/WrapperSupport.h"

namespace qor::binding {

struct Lua_CoCoroutineNative {
    static void reg(lua_State* L);
    static const ClassDesc desc;  // for reg and the API page
    struct Fns;                   // one function per member
};

}  // namespace qor::binding
