// The Lua side of the toolkit's script overrides. The scripts keep two global tables keyed by
// a component's Lua value: `inherit_override_fun_map` (its override functions by name) and
// `inherit_map` (its Lua object). An override is called with the object as its only argument
// through the runtime's protected call and error handler; its first result comes back as a
// native value. Installed as the toolkit's override hook when the toolkit's classes are
// registered in a Lua state (Lua_uikit_Component::reg); it looks at the current main state on
// every call, so it needs no removal when a state ends.
#pragma once

#include <optional>
#include <string_view>

#include "platform/uikit/Component.h"

namespace qor::binding {

// The override hook (Component::OverrideHook): false without a main Lua state, when either
// table has no table for the component, or when its override table has no entry `name`. An
// entry that is no function, or a failure of the look-up itself, is a std::runtime_error with
// Lua's message. An override that raises is reported by the error handler and still counts as
// called, with no result. The Lua stack is left as it was.
bool CallLuaOverride(uikit::Component& component, std::string_view name,
                     std::optional<uikit::OverrideValue>* ret);

// Makes CallLuaOverride the toolkit's override hook.
void InstallUiOverrides();

}  // namespace qor::binding
