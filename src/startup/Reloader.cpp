#include "startup/Reloader.h"

#include <utility>

#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaRuntime.h"
#include "platform/uikit/Toolkit.h"
#include "startup/DontDestroyOnLoadManager.h"
#include "startup/LuaEntry.h"

namespace qor {

using engine::Log;

namespace {
constexpr double kProxyPollSeconds = 0.1;  // game time between looks for the proxy object
}

// ---------------------------------------------------------------------------------------------
// Reloader

void Reloader::DoReload() {
    if (ReloaderCmp* running = driver_.get()) {
        running->StartReload(&Finish);  // refused there, with its log
        return;
    }
    engine::Engine& engine = engine::Engine::Get();  // before the flag: no engine, no reload
    InReload = true;
    ReloaderCmp& driver = engine.CreateObject("Reloader").Add<ReloaderCmp>();
    driver_ = &driver;
    driver.StartReload(&Finish);
}

void Reloader::Finish() {
    ReloadEvent().Raise();  // logs a subscriber's exception and empties the event in any case
    driver_ = nullptr;
    InReload = false;
}

// ---------------------------------------------------------------------------------------------
// ReloaderCmp

void ReloaderCmp::StartReload(std::function<void()> on_finish) {
    if (routine) {
        Log::Error("reload start!!!");
        return;
    }
    routine = StartRoutine(WaitDontDestroyOnLoadCleanFinish(std::move(on_finish)));
}

engine::Routine ReloaderCmp::WaitDontDestroyOnLoadCleanFinish(std::function<void()> on_finish) {
    // 1. Every persistent object, the script host entry and its Lua state among them.
    co_yield StartRoutine(DontDestroyOnLoadManager::DestroyAll());

    // 2. The disposed state's proxy object goes at the end of a frame.
    engine::Engine& engine = object().engine();
    while (engine.FindActiveObject(luart::LuaRuntime::kProxyObjectName))
        co_yield engine::WaitGameTime{kProxyPollSeconds};

    // 3.-5. The next entry starts without waiting for the SDK; start-up runs again.
    LuaEntry::onluaVMReloaded = [](LuaEntry& entry) { entry.start_inner(); };
    engine.LoadScene(0);
    object().Destroy();

    // 6. Platform state that outlives scenes.
    luart::LuaRuntime::ResetTimers();
    if (uikit::Toolkit* toolkit = uikit::Toolkit::Current()) toolkit->ResetForReload();

    // 7.
    on_finish();
}

// ---------------------------------------------------------------------------------------------
// Dllunloader

void Dllunloader::UnloadImportedDll(std::string_view moduleName) { (void)moduleName; }

}  // namespace qor
