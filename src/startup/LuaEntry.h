// The script host entry: the component of scene 1 that owns the Lua state the game runs in. It
// starts when the SDK callback receiver reports the SDK ready (start_inner), or by itself after
// a reload (onluaVMReloaded). Starting makes its object persistent (priority 1), prepares the
// error overlay, opens the code packs, creates the Lua runtime with the script loader, runs the
// binding registry and then the entry script "Lua/Entry/" + LuaEntryScript, which returns a
// table: its `update` runs every frame while the state reports no error, its `on_pause(paused)`
// on every pause and focus change, its `destroy` when the entry is destroyed. Destruction then
// disposes the state and releases the code packs; at quit it finally asks the SDK shell to stop
// the application. A second start while a state exists is ignored. A failed start, or a script
// error reported while running, is told to the hot update's boot guard (PatchUpdater) once.
// Main thread only.
//
// The registry and the SDK shell live in layers above this one: the host that builds the scene
// hands the entry their parts (addBindLists, stopApp), as the scene data sets LuaEntryScript.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Engine.h"
#include "platform/luart/LuaRef.h"
#include "startup/ErrorOut.h"

struct lua_State;

namespace qor::luart {
class LuaRuntime;
}

namespace qor {

class LuaEntry : public engine::Component {
public:
    // Where the entry stands; the host reads it to tell a failed start from a running game.
    enum class Status {
        Idle,      // created, no Lua state (not started, or destroyed)
        Starting,  // start_inner ran; the registry has not completed yet
        Running,   // the entry script ran and returned its table
        Failed,    // the start failed: no code pack, or the entry script failed
    };

    static constexpr const char* kScriptFolder = "Lua/Entry/";

    // Left by a reload: called once with the next entry to start, from its engine start, and
    // cleared before the call. Empty: the entry waits for the SDK receiver.
    static inline std::function<void(LuaEntry&)> onluaVMReloaded;

    // Name of the entry script inside "Lua/Entry/"; the scene data may set another.
    std::string LuaEntryScript = "lua_entry";
    // Adds the registration lists to the new runtime before its Initialise runs them (the host
    // hands over the binding registry's). Empty: the scripts get no native classes.
    std::function<void(luart::LuaRuntime&)> addBindLists;
    // Asks the platform to stop the application (the SDK shell's MyStopApp); called once at
    // quit, after the Lua state and the code packs are gone. Empty: nothing is asked.
    std::function<void()> stopApp;
    // Asked first for every script the state loads (the entry script, every `require`), as the
    // runtime's loader is; when it gives none, the code packs serve the name. The test runner
    // serves its own entry and helpers this way. Empty: the code packs alone.
    std::function<std::optional<std::vector<std::uint8_t>>(const std::string& fn, std::string& absoluteFn)>
        scriptSource;
    // Told how each start ended: true once the entry script has run and returned its table,
    // false when the start failed. Set by the host that watches the game; may be empty.
    std::function<void(bool started)> onStartFinished;
    // Told once per start when a reported script error has stopped the game: in the first frame
    // that shows the error overlay instead of calling update, with the state's last-error text
    // ("message\nstack dump"). Set by the host that watches the game; may be empty.
    std::function<void(const std::string& error)> onScriptStopped;

    // Starts the Lua state (see the top of this file); ignored, with an info log, while the
    // entry has a state. A missing base code pack ends the start before any state exists.
    void start_inner();

    Status status() const noexcept { return status_; }
    // The runtime while a state exists (null before start_inner and after destruction).
    luart::LuaRuntime* runtime() const noexcept { return L.get(); }
    // The main state once the entry script has run; null while starting, after a failed start
    // and after destruction.
    lua_State* mainState() const noexcept { return MS; }
    bool paused() const noexcept { return isPaused; }
    ErrorOut& errorOut() noexcept { return error_out; }

    LuaEntry();
    ~LuaEntry() override;

    void OnStarted() override;
    void OnFrame() override;
    void OnPauseChanged(bool pauseStatus) override;
    void OnFocusChanged(bool hasFocus) override;
    void OnDestroying() override;

private:
    void complete();     // the registry's completion: runs the entry script
    // The entry table's member `key`, read inside a protected call: none when nil; throws
    // LuaError when the read raises (reported like a script error) or gives no function.
    std::optional<luart::LuaFunctionRef> ReadFunction(const char* key);
    bool WantsToQuit();  // the engine's quit request: remembers it, lets it go ahead
    void CallOnPause();
    void Finish(Status status);  // the start's outcome: Running or Failed
    // Once per entry: the start failed or a script error was reported, which the update's boot
    // guard keeps for a version on probation.
    void TellBootGuardOfFailure();
    void Unsubscribe() noexcept;

    std::unique_ptr<luart::LuaRuntime> L;            // null: no state
    std::optional<luart::LuaTableRef> self;          // the entry script's table
    std::optional<luart::LuaFunctionRef> on_pause;   // its members; none: absent
    std::optional<luart::LuaFunctionRef> update;
    std::optional<luart::LuaFunctionRef> destroy;
    ErrorOut error_out;
    lua_State* MS = nullptr;                          // set once the entry script has run
    float start_time = 0;                             // real seconds since start at start_inner
    bool isPaused = false;                            // last value passed to on_pause
    bool quitting = false;                            // the engine is quitting
    bool stopTold_ = false;                           // onScriptStopped has been told
    engine::QuitHandlerId quitHandler_ = 0;           // the current engine's; 0: not subscribed
    Status status_ = Status::Idle;
    bool failureTold_ = false;                        // the boot guard has heard of a failure
};

}  // namespace qor
