#include "app/HostScenes.h"

#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"
#include "platform/uikit/Panel.h"
#include "platform/uikit/Toolkit.h"
#include "startup/WinCSLoading.h"

namespace qor::app {

namespace {

// Scene 0: the loading window's object with its panel (progress bar, description, background).
void BuildLoadingScene(engine::Engine& engine) {
    engine::SceneObject& window = engine.CreateObject(kLoadingWindowObject);
    uikit::Toolkit& toolkit = uikit::Toolkit::Get();
    auto content = toolkit.CreateComponent("cs_loading", "cs_loading");
    content->Add(toolkit.CreateProgressBar("prog_process"));
    content->Add(toolkit.CreateTextField("txt_desc"));
    content->Add(toolkit.CreateLoader("loader_bg"));
    window.Add<uikit::Panel>(std::move(content));
    window.Add<WinCSLoading>();
}

void BuildScriptHostScene(engine::Engine& engine) { (void)engine; }

}  // namespace

void RegisterHostScenes(engine::Engine& engine) {
    engine.RegisterScene(0, BuildLoadingScene);
    engine.RegisterScene(1, BuildScriptHostScene);
}

}  // namespace qor::app
