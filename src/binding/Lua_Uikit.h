// Wrappers of the UI toolkit under `uikit.`: elements, components (children, controllers, the
// script overrides), controllers, windows, the toolkit's root with its focus, labels, buttons,
// text fields and the loaded packages. Registered by BindEngineUI.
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
QOR_BINDING_WRAPPER(Lua_uikit_Label);
QOR_BINDING_WRAPPER(Lua_uikit_Button);
QOR_BINDING_WRAPPER(Lua_uikit_TextField);
QOR_BINDING_WRAPPER(Lua_uikit_Package);

}  // namespace qor::binding
