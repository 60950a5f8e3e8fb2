#include "app/HostScenes.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "binding/QorStandaloneInputModule.h"
#include "binding/Registry.h"
#include "editor/EditorDrawLine.h"
#include "editor/Gizmos.h"
#include "platform/engine/input/EventSystem.h"
#include "platform/engine/input/ScriptedInput.h"
#include "platform/engine/physics/Physics.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/uikit/Toolkit.h"
#include "sdk/SDKCbRecvier.h"
#include "sdk/SDKShell.h"
#include "startup/DontDestroyOnLoadManager.h"
#include "startup/ErrorOut.h"
#include "startup/LuaEntry.h"
#include "startup/WinCSLoading.h"
#include "util/Log2File.h"

namespace qor::app {

namespace {

// Scene 0: the loading window; at the first start also the log file writer, which sees the
// whole run: kept across scene loads and reloads (it is none of the reload's persistent
// objects) and destroyed at the quit.
void BuildLoadingScene(engine::Engine& engine, ScriptHostWatch* watch) {
    if (!engine.FindActiveObject(Log2File::kObjectName)) {
        engine::SceneObject& log = engine.CreateObject(std::string(Log2File::kObjectName));
        log.Add<Log2File>();
        engine.KeepAcrossLoads(log);
    }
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
    if (watch) {
        watch->receiver = &receiver;
        entry.onStartFinished = [watch](bool started) { (started ? watch->started : watch->failed) = true; };
        entry.onScriptStopped = [watch](const std::string& error) {
            // The message without the stack dump, on one line.
            std::string message = error.substr(0, error.find("\nstack traceback:"));
            std::replace_if(message.begin(), message.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
            watch->stoppedBy = message.empty() ? "(no message)" : message;
        };
    }
    if (setup.prepareEntry) setup.prepareEntry(entry);
}

// Scene 2: the map editor preview. What a level designer sees of a small level in the editor
// view; in the game its gizmos remove themselves and the maps draw nothing.
void BuildEditorPreviewScene(engine::Engine& engine) {
    auto& map = engine.CreateObject("Map").Add<MapEditor::EditorDrawLine>();
    map.Width = 8;
    map.Height = 6;
    map.Covers = {{-4, -1}, {0, 2}};
    map.EnableDrawMouseWorldPos(true, {1.5f, 0, 1.5f}, 1);

    engine::SceneObject& obliqueObject = engine.CreateObject("ObliqueMap");
    obliqueObject.transform().SetLocalPosition({16, 0, 0});
    auto& oblique = obliqueObject.Add<MapEditor::EditorDrawLine>();
    oblique.Width = oblique.Height = 6;
    oblique.Oblique = true;
    oblique.SetObliqueAngle(60);

    engine::SceneObject& gate = engine.CreateObject("BarrierGate");
    gate.transform().SetLocalPosition({-7, 0, 0});
    gate.Add<engine::BoxCollider>().size = {1, 2, 4};
    gate.Add<EditorSupport::BarrierGateGizmos>();

    engine::SceneObject& trigger = engine.CreateObject("BarrierTrigger");
    trigger.transform().SetLocalPosition({-7, 0, 5});
    auto& shape = trigger.Add<EditorSupport::BarrierTriggerGizmos>();
    shape.IsSphere = true;
    shape.Size = {1.5f, 0, 0};

    engine::SceneObject& zone = engine.CreateObject("ActiveZone");
    zone.transform().SetLocalPosition({4, 0, 0});
    auto& box = zone.Add<engine::BoxCollider>();
    box.size = {32, 4, 16};
    box.isTrigger = true;
    zone.Add<SceneActiveZoneGizmos>();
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
    engine.RegisterScene(kEditorPreviewScene, BuildEditorPreviewScene);
}

}  // namespace qor::app
