// Between the registry and the binding files. Each Lua_<folder>.cpp binds the classes declared
// in one source folder (src/<folder>, a stand-in library under src/platform, or src/binding
// itself) and hands the registry its group: one entry per class or enumeration it registers,
// naming the list it belongs to. Registry.cpp places the entries in their lists' order, which it
// keeps by Lua path.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "binding/Registry.h"
#include "binding/WrapperSupport.h"

namespace qor::binding {

inline constexpr std::string_view kBindEngine = "BindEngine";
inline constexpr std::string_view kBindEngineUI = "BindEngineUI";
inline constexpr std::string_view kBindCustom = "BindCustom";

// The entry of wrapper W (QOR_BINDING_WRAPPER / QOR_BINDING_ENUM_WRAPPER) in `list`.
template <class W>
RegEntry ClassEntry(std::string_view list) {
    return {list, &W::reg, &W::desc, nullptr};
}
template <class W>
RegEntry EnumEntry(std::string_view list) {
    return {list, &W::reg, nullptr, &W::desc};
}

// The groups, one per binding file.
std::vector<RegEntry> AssetsEntries();          // Lua_assets.cpp
std::vector<RegEntry> BindingEntries();         // Lua_binding.cpp
std::vector<RegEntry> CombatEntries();          // Lua_combat.cpp
std::vector<RegEntry> EditorEntries();          // Lua_editor.cpp
std::vector<RegEntry> EngineCoreEntries();      // Lua_engine_core.cpp
std::vector<RegEntry> EngineInputEntries();     // Lua_engine_input.cpp
std::vector<RegEntry> EnginePhysicsEntries();   // Lua_engine_physics.cpp
std::vector<RegEntry> EnginePictureEntries();   // Lua_engine_picture.cpp
std::vector<RegEntry> EnginePrefabEntries();    // Lua_engine_prefab.cpp
std::vector<RegEntry> EngineSceneEntries();     // Lua_engine_scene.cpp
std::vector<RegEntry> NetEntries();             // Lua_net.cpp
std::vector<RegEntry> PackEntries();            // Lua_pack.cpp
std::vector<RegEntry> SdkEntries();             // Lua_sdk.cpp
std::vector<RegEntry> StartupEntries();         // Lua_startup.cpp
std::vector<RegEntry> UiEntries();              // Lua_ui.cpp
std::vector<RegEntry> UikitEntries();           // Lua_uikit.cpp
std::vector<RegEntry> UpdateEntries();          // Lua_update.cpp
std::vector<RegEntry> UtilEntries();            // Lua_util.cpp
std::vector<RegEntry> VoiceEntries();           // Lua_voice.cpp

// The Lua path an entry registers (its class's or enumeration's).
std::string_view PathOf(const RegEntry& e);

// The entries of `list` among `entries`, in the order of `order` (Lua paths). Throws
// std::logic_error when a path of `order` has no entry in `list`, or an entry of `list` has no
// place in `order` (a class added to a binding file but not to its list's order, or the
// reverse), naming the path.
std::vector<RegEntry> InListOrder(std::span<const RegEntry> entries, std::string_view list,
                                  std::span<const std::string_view> order);

}  // namespace qor::binding
