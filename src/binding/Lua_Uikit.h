// Wrappers of the UI toolkit under `uikit.`: elements, components (children, controllers, the
// script overrides), controllers, windows and the toolkit's root. Registered by BindEngineUI.
// Elements are shared objects: the same element is the same Lua value, which is what the
// scripts key their override tables with. Child indices count from 0.
#pragma once

#include <lua.hpp>

#include "binding/WrapperSupport.h"

namespace qor::binding {

QOR_BINDING_WRAPPER(Lua_uikit_Element);
QOR_BINDING_WRAPPER(Lua_uikit_Component);  // its reg installs the override hook
QOR_BINDING_WRAPPER(Lua_uikit_Controller);
QOR_BINDING_WRAPPER(Lua_uikit_Window);
QOR_BINDING_WRAPPER(Lua_uikit_Root);

}  // namespace qor::binding
