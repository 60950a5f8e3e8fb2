// What the persistent-object registry's wrapper shares with the scene object's.
#pragma once

struct lua_State;

namespace qor::binding {

// The four DontDestroyOnLoad forms with the scene object at 1 and up to two more arguments
// (priority, clean-up function), chosen by count and then by type; shared by
// DontDestroyOnLoadManager.DontDestroyOnLoad and the scene object's member form. Follows the
// calling convention; no patch point of its own.
int DontDestroyOnLoadForms(lua_State* L);

}  // namespace qor::binding
