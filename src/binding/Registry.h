// The binding registry: the five registration lists whose functions register every native class
// the scripts can reach. The script host hands the lists to its Lua runtime (AddBindLists, or
// BindLists one by one), whose Initialise runs every function once, in order, before the entry
// script; a reload creates a new state and registers again.
//
// Each list has an order number; the lists are sorted by it (a tie keeps declaration order) and
// their functions concatenated. Every function registers exactly one class or enumeration (the
// asset catalogue's also registers the members of the Version records it hands out); the first
// one of BindEngine installs the hot-patch table (HotPatch.h) before anything else.
//
// The wrappers live in one binding file per source folder, Lua_<folder>.cpp (Lua_engine_<library>
// for the engine stand-in's libraries, Lua_binding.cpp for this folder's own classes); each file
// hands the registry its group, and Registry.cpp keeps each list's order (Registry_private.h).
#pragma once

#include <string_view>
#include <vector>

struct lua_State;

namespace qor::luart {
class LuaRuntime;
}

namespace qor::binding {

struct ClassDesc;
struct EnumDesc;

// Registers one class or one enumeration into the state; leaves the Lua stack as it found it.
using RegFn = void (*)(lua_State*);

// Engine stand-in classes: the hot-patch table, scene objects, transforms, components, routines,
// time, log, prefabs, physics, the scene classes, input, textures. First of all lists, so that
// the program's classes find their engine ancestors registered.
struct BindEngine {
    static constexpr int kOrder = 0;
    static std::vector<RegFn> GetBindList();
};
// The UI toolkit's classes under uikit. (nine: elements, components, controllers, windows, the
// root, labels, buttons, text fields, packages).
struct BindEngineUI {
    static constexpr int kOrder = 1;
    static std::vector<RegFn> GetBindList();
};
// Third-party runtimes of the game (skeletal animation, JSON decoder); empty on this platform.
struct BindDll {
    static constexpr int kOrder = 2;
    static std::vector<RegFn> GetBindList();
};
// Advertising SDKs; empty. Its tie with BindDll has no effect.
struct BindEngineAds {
    static constexpr int kOrder = 2;
    static std::vector<RegFn> GetBindList();
};
// The program's own classes and enumerations, interleaved with platform classes (the voice SDK).
struct BindCustom {
    static constexpr int kOrder = 3;
    static std::vector<RegFn> GetBindList();
};

// One list as the collector sees it.
struct BindListInfo {
    std::string_view name;             // the list class's name, e.g. "BindCustom"
    int order;                         // its order number
    std::vector<RegFn> (*getBindList)();
};

// The five lists, sorted by order number (stable).
std::vector<BindListInfo> BindLists();
// The five lists' functions, sorted by order number and concatenated.
std::vector<RegFn> CollectRegistry();
// Adds the five lists to a runtime, whose Initialise then runs them (what the script host does).
void AddBindLists(luart::LuaRuntime& runtime);
// Runs every function of CollectRegistry once, in order, on L (a runtime's state), without the
// runtime's protection; for tools and tests that drive a state directly.
void RegisterAll(lua_State* L);

// One registration function with what it registers (for the API page and the tests).
struct RegEntry {
    std::string_view list;  // the list it belongs to
    RegFn reg;
    const ClassDesc* cls;   // the class it registers; null for an enumeration
    const EnumDesc* en;     // the enumeration it registers; null for a class
};
// Every registration function, in CollectRegistry's order.
std::vector<RegEntry> RegistryEntries();

}  // namespace qor::binding
