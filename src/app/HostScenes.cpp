#include "app/HostScenes.h"

#include <functional>
#include <utility>

#include "binding/QorStandaloneInputModule.h"
#include "binding/Registry.h"
#include "platform/engine/Engine.h"
#include "platform/engine/EventSystem.h"
#include "platform/engine/ScriptedInput.h"
#include "platform/engine/SceneObject.h"
#include "platform/uikit/Toolkit.h"
#include "sdk/SDKCbRecvier.h"
#include "sdk/SDKShell.h"
#include "startup/DontDestroyOnLoadManager.h"
#include "startup/ErrorOut.h"
#include "startup/LuaEntry.h"
#include "startup/WinCSLoading.h"

namespace qor::app {

namespace {

// Scene 0: the loading window.
void BuildLoadingScene(engine::Engine& engine, ScriptHostWatch* watch) {
    engine::SceneObject& window = WinCSLoading::CreateWindowObject(engine, kLoadingWindowObject);
    if (!watch) return;
    window.Get<WinCSLoading>()->onStartFailed = [watch](const std::string& error) { watch->hostError = error; };
}

// Scene 1: the error overlay, the UI event system with the scripts' input module, the entry and
// the receiver that starts it. The overlay exists before the entry starts, which is when the
// entry looks for it.
void BuildScriptHostScene(engine::Engine& engine, const ScriptHostSetup& setup, ScriptHostWatch* watch) {
    ErrorOut::CreateOverlayObjects(engine);
    engine::SceneObject& events = engine.CreateObject(kEventSystemObject);
    events.Add<engine::EventSystem>();
    events.Add<QorStandaloneInputModule>();
    LuaEntry& entry = engine.CreateObject(kEntryObject).Add<LuaEntry>();
    entry.LuaEntryScript = setup.entryScript;
    ComposeEntry(entry);
    SDKCbRecvier& receiver = engine.CreateObject(kReceiverObject).Add<SDKCbRecvier>();
    receiver.luaEntry = &entry;
    if (!watch) return;
    watch->receiver = &receiver;
    entry.onStartFinished = [watch](bool started) { (started ? watch->started : watch->failed) = true; };
}

}  // namespace

void ComposeEntry(LuaEntry& entry) {
    entry.addBindLists = binding::AddBindLists;
    entry.stopApp = [] { SDKShell::getInstance().MyStopApp(); };
}

void AddScriptedInput(engine::Engine& engine, std::vector<engine::InputEvent> events) {
    engine::SceneObject& object = engine.CreateObject(kScriptedInputObject);
    engine.KeepAcrossLoads(object);
    object.Add<engine::ScriptedInputFeeder>().SetEvents(std::move(events));
}

void RegisterHostScenes(engine::Engine& engine, ScriptHostSetup setup, ScriptHostWatch* watch) {
    // The toolkit's service objects outlive scenes: the reload destroys them with the other
    // persistent objects (priority 2), and their reset makes the toolkit forget them.
    uikit::Toolkit::Get().SetServiceObjectHook([](engine::SceneObject& object, std::function<void()> reset) {
        DontDestroyOnLoadManager::DontDestroyOnLoad(object, 2, std::move(reset));
    });
    engine.RegisterScene(0, [watch](engine::Engine& e) { BuildLoadingScene(e, watch); });
    engine.RegisterScene(1, [setup = std::move(setup), watch](engine::Engine& e) {
        BuildScriptHostScene(e, setup, watch);
    });
}

}  // namespace qor::app
