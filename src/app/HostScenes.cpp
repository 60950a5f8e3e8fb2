#include "app/HostScenes.h"

#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"
#include "startup/WinCSLoading.h"

namespace qor::app {

namespace {

// Scene 0: the loading window.
void BuildLoadingScene(engine::Engine& engine) { WinCSLoading::CreateWindowObject(engine, kLoadingWindowObject); }

void BuildScriptHostScene(engine::Engine& engine) { (void)engine; }

}  // namespace

void RegisterHostScenes(engine::Engine& engine) {
    engine.RegisterScene(0, BuildLoadingScene);
    engine.RegisterScene(1, BuildScriptHostScene);
}

}  // namespace qor::app
