// The reload: restarts the whole game inside the running process. Reloader::DoReload makes a
// driver object ("Reloader", in the current scene) whose routine destroys every persistent
// object through DontDestroyOnLoadManager (which takes the script host entry and its Lua state
// down), waits until the Lua runtime's proxy object is gone, leaves the entry's
// onluaVMReloaded so the next entry starts by itself, requests scene 0, destroys the driver,
// resets the platform statics that outlive scenes (script timers, the UI toolkit's counters)
// and tells the reload event's subscribers. Dllunloader is the entry's module-unload hook.
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Ref.h"
#include "platform/engine/scene/Routine.h"
#include "startup/ReloadEvent.h"

namespace qor {

class ReloaderCmp;

class Reloader {
public:
    // True from DoReload until the reload's last step; the scripts read and write it.
    static inline bool InReload = false;

    // Starts a reload. While one runs (its driver exists), the request goes to that driver,
    // which refuses it with the error log "reload start!!!". Needs an engine.
    static void DoReload();

    // The subscribers told at the end of the next reload (each subscription lasts one reload).
    static qor::ReloadEvent& ReloadEvent() { return qor::ReloadEvent::Global(); }

private:
    // The finishing step: subscribers told (an exception is logged and ends the telling), the
    // event emptied, InReload false.
    static void Finish();

    static inline engine::Ref<ReloaderCmp> driver_;  // the running reload's driver; empty: none
};

// Drives one reload frame by frame on its own object.
class ReloaderCmp : public engine::Component {
public:
    // Runs the reload routine on this driver, then on_finish; a second call logs
    // "reload start!!!" (error) and does nothing.
    void StartReload(std::function<void()> on_finish);

private:
    engine::Routine WaitDontDestroyOnLoadCleanFinish(std::function<void()> on_finish);

    std::optional<engine::RoutineHandle> routine;  // set by the first StartReload
};

// The hook the script host entry calls when it shuts down, with the native Lua library's
// module name. Nothing is loaded as a module on this platform, so it does nothing.
class Dllunloader {
public:
    static void UnloadImportedDll(std::string_view moduleName);
};

}  // namespace qor
