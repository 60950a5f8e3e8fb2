// The method hot-patch facility: scripts replace any script-visible native operation by its Lua
// name, and remove the replacement again.
//
//   HotPatch.Install("IOEx.ExistFile", function(path) return true end)
//   HotPatch.Remove("IOEx.ExistFile")     --> true (a patch was removed)
//   HotPatch.Installed("IOEx.ExistFile")  --> false
//
// Names: "Class.Member" for functions (all overloads of a name at once), "Class.get_field" and
// "Class.set_field" for the accessors of fields and properties, "Class.__call" for the
// constructor. A patch receives the operation's Lua arguments as they came (the object first for
// instance members) and its results become the operation's results; an error it raises becomes
// the operation's error (logged once, also through nested patches, raised to the caller). Inside
// its own patch the name runs the native operation, so a patch can extend the original. Every
// wrapper tests its own slot's flag first (WrapperSupport.h), so an operation without a patch
// costs one predictable branch.
// Patches belong to the state they were installed from: registering a new state (a reload)
// starts with none. Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "binding/WrapperSupport.h"

namespace qor::binding {

class HotPatch {
public:
    // Records the slot of a patchable operation under its name.
    static void Note(std::string name, PatchSlot& slot);
    // Records the slots of a class's operations under their names (registration does this; the
    // names are made when a patch is first looked up).
    static void NoteClass(const ClassDesc& desc);
    // Installs `fn` (a Lua function reference) for `name`; false when no operation has that name.
    static bool Install(std::string_view name, luart::LuaFunctionRef fn);
    // Removes the patch of `name`; false when none was installed.
    static bool Remove(std::string_view name);
    static bool Installed(std::string_view name);
    // Removes every patch (a new state starts without any).
    static void RemoveAll();
    // Every patchable name, sorted.
    static std::vector<std::string> Names();
};

}  // namespace qor::binding
