// The host's scenes: scene 0 holds the loading window; scene 1 the script host: the entry that
// owns the Lua state ("LuaEntry"), the SDK callback receiver that starts it ("SDKCbRecvier", the
// object the Java side sends callbacks to) and the error overlay ("CanvasErrorReport" with
// "ErrorOutRoot" and "TextOutError") and the UI event system ("EventSystem", with the input
// module driven by the scripts); scene 2, never loaded by the game, a map editor preview for
// the editor view (`qorhost gizmos`): a straight and an oblique map grid with a cover and a mouse
// marker, and a few level volumes marked with gizmos. The host composes the layers here: it hands the entry the
// parts of the layers above the script host (the registry, the SDK shell).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/scene/Ref.h"

namespace qor {
class LuaEntry;
class SDKCbRecvier;
}

namespace qor::engine {
class Engine;
struct InputEvent;
}

namespace qor::app {

inline constexpr const char* kLoadingWindowObject = "WinCSLoading";
inline constexpr const char* kEntryObject = "LuaEntry";
inline constexpr const char* kReceiverObject = "SDKCbRecvier";
inline constexpr int kEditorPreviewScene = 2;
inline constexpr const char* kEventSystemObject = "EventSystem";
inline constexpr const char* kScriptedInputObject = "ScriptedInput";

// What the scene data of scene 1 sets.
struct ScriptHostSetup {
    std::string entryScript = "lua_entry";  // LuaEntry::LuaEntryScript
    // Adjusts the entry once the host has composed it and set its watchers, at every build of
    // scene 1 (the test runner serves its own entry script and helpers); empty: none.
    std::function<void(LuaEntry&)> prepareEntry{};
};

// How the start is doing, for a host that watches the game: filled by every scene 0 and
// scene 1 built (a reload builds them again), by the loading window and by the entry's starts.
struct ScriptHostWatch {
    engine::Ref<SDKCbRecvier> receiver;  // the receiver of the scene 1 built last
    bool started = false;                // an entry script ran and returned its table
    bool failed = false;                 // a start failed
    std::string stoppedBy;               // the message of the script error that stopped a
                                         // started game (update no longer runs); empty: none
    std::string hostError;               // the loading window's error when the start ended
                                         // there (the catalogue); empty: none
};

// Hands a script host entry what it needs of the layers above it, as scene 1 does: the binding
// registry's lists (binding::AddBindLists) and the SDK shell's stop request (MyStopApp).
void ComposeEntry(LuaEntry& entry);

// Scripted input (ScriptedInput.h) for the whole run: a persistent object "ScriptedInput" whose
// feeder gives the input state `events` at their frames, across scene loads and reloads.
void AddScriptedInput(engine::Engine& engine, std::vector<engine::InputEvent> events);

// Registers the builders of scenes 0, 1 and 2 with the engine. `watch` (if given) must outlive
// the engine.
void RegisterHostScenes(engine::Engine& engine, ScriptHostSetup setup = {}, ScriptHostWatch* watch = nullptr);

}  // namespace qor::app
