/*
 * Builds the start-up window and drives the start from its two lifecycle calls. OnCreated makes
 * the object persistent and settles display and scaling; OnStarted finds the widgets, shows the
 * background, lets the updater finish interrupted work, reads the catalogue and then loads the
 * next scene or shows an error. The widget pointers found in OnStarted are shared by the progress
 * methods, which check them for null, so a panel without one of the children still gets through
 * the start.
 */
#include "startup/WinCSLoading.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "assets/AssetFileManager.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/picture/Texture.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/uikit/Panel.h"
#include "platform/uikit/Toolkit.h"
#include "startup/DontDestroyOnLoadManager.h"
#include "startup/ErrorOut.h"
#include "ui/GLoaderEx.h"
#include "util/IOEx.h"
#include "update/PatchUpdater.h"

namespace qor {

using engine::Log;

// The integer quotient 1920 / 1080 is 1, so a 1080 by 2400 screen (2.22) matches width and a 1920
// by 1080 one (0.56) height. A square screen gives exactly 1, which is not greater, and so matches
// height.
uikit::MatchMode WinCSLoading::ChooseMatchMode(int screenWidth, int screenHeight) {
    const double ratio = static_cast<double>(screenHeight) / static_cast<double>(screenWidth);
    return ratio > DESIGN_HEIGHT / DESIGN_WIDTH ? uikit::MatchMode::Width : uikit::MatchMode::Height;
}

engine::SceneObject& WinCSLoading::CreateWindowObject(engine::Engine& engine, std::string name) {
    engine::SceneObject& window = engine.CreateObject(std::move(name));
    uikit::Toolkit& toolkit = uikit::Toolkit::Get();
    // The child names below are the keys OnStarted looks up; a name changed here must change there
    // too.
    auto content = toolkit.CreateComponent("cs_loading", "cs_loading");
    content->Add(toolkit.CreateProgressBar("prog_process"));
    content->Add(toolkit.CreateTextField("txt_desc"));
    content->Add(toolkit.CreateLoader("loader_bg"));
    window.Add<uikit::Panel>(std::move(content));
    window.Add<WinCSLoading>();
    return window;
}

void WinCSLoading::OnCreated() {
    DontDestroyOnLoadManager::DontDestroyOnLoad(object(), 0, [] {
        AssetFileManager::Destroy();
        // Current is tested for null, so the clean-up also works when no toolkit exists any more.
        if (uikit::Toolkit* toolkit = uikit::Toolkit::Current()) toolkit->ClearCustomTypes();
    });
    InitGUI();
}

void WinCSLoading::InitGUI() {
    engine::Engine& engine = object().engine();
    engine.SetTargetFrameRate(30);
    engine.SetMultiTouch(false);
    uikit::Toolkit& toolkit = uikit::Toolkit::Get();
    toolkit.options().raiseWindowOnClick = false;
    // A missing font costs only a warning; the start goes on without registering it.
    if (engine.HasFont(kFontName))
        toolkit.RegisterFont(kFontName, uikit::Font{kFontName, {}});
    else
        Log::Warning("the font {} is not among the game's fonts", kFontName);
    uikit::Root& root = toolkit.root();
    // The match mode is picked once, from the screen size at creation.
    root.SetDesignResolution(DESIGN_WIDTH, DESIGN_HEIGHT, ChooseMatchMode(root.screenWidth(), root.screenHeight()));
}

void WinCSLoading::OnStarted() {
    if (const uikit::Panel* panel = object().Get<uikit::Panel>(); panel && panel->content()) {
        processBar = panel->content()->FindAs<uikit::ProgressBar>("prog_process");
        label = panel->content()->FindAs<uikit::TextField>("txt_desc");
        loader = panel->content()->FindAs<uikit::ImageLoader>("loader_bg");
    }
    if (!processBar || !label || !loader)
        Log::Error("WinCSLoading: the panel lacks prog_process, txt_desc or loader_bg");

    // The background is read from the streaming assets, not through the catalogue, so it can be
    // shown before the catalogue exists and stays visible if building that fails.
    SetLoaderTexFromAsset();
    EnableProgress(false);
    StopAllRoutines();
    // A switch or a rollback cut short is completed first, and a version on probation counts
    // this start: the catalogue then reads one version whole.
    PatchUpdater::Recover(AssetFileManager::LOCAL_DIR());
    try {
        AssetFileManager::Init();
    } catch (const std::exception& e) {
        // The start ends here: the window stays with its background and the error in front of
        // it, scene 1 is not loaded.
        const std::string text = fmt::format("AssetFileManager.Init failed: {}", e.what());
        Log::Error("{}", text);
        ShowStartError(text);
        if (onStartFailed) onStartFailed(text);
        return;
    }
    // Every loader the toolkit makes from now on is one whose content the scripts load.
    uikit::Toolkit::Get().SetLoaderType([] { return std::make_shared<GLoaderEx>(); });
    // Comes last, so that the catalogue and the loader type are in place before scene 1 is loaded.
    object().engine().LoadScene(1);
}

// Scene 0 has no overlay of its own: it gets one for the error, shown over the window.
void WinCSLoading::ShowStartError(const std::string& text) {
    ErrorOut::CreateOverlayObjects(object().engine());
    ErrorOut overlay;
    overlay.Init();
    overlay.ShowError(text);
}

void WinCSLoading::SetLoaderTexFromAsset() {
    std::optional<Bytes> bytes = IOEx::ReadAllBytesFromStreamingAssets(kBackground);
    // Without the file or the loader the window simply has no background.
    if (!bytes || !loader) return;
    auto texture = std::make_shared<engine::Texture>(2, 2);
    if (!texture->DecodeImage(*bytes)) {
        Log::Error("{} is not a JPEG or PNG image", kBackground);
        return;
    }
    loader->SetTexture(uikit::Toolkit::Get().WrapTexture(std::move(texture)));
}

void WinCSLoading::EnableProgress(bool enable) {
    if (processBar) processBar->SetVisible(enable);
    if (label) label->SetVisible(enable);
}

// True means that the window was found, even if it has no bar or the bar was just hidden.
bool WinCSLoading::ShowUpdateProgress(double progress, std::string_view name) {
    engine::SceneObject* object = engine::Engine::Get().FindActiveObject(name);
    WinCSLoading* window = object ? object->Get<WinCSLoading>() : nullptr;
    if (!window) return false;
    // Written as a negated comparison so that NaN, for which every comparison is false, shows the
    // bar.
    window->EnableProgress(!(progress < 0));
    if (progress < 0 || !window->processBar) return true;
    // 0..1 onto the bar's own range.
    const double p = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    const uikit::ProgressBar& bar = *window->processBar;
    // On a bar ranging from 10 to 60, a progress of 0.5 gives 10 + 0.5 * 50 = 35.
    window->SetProgress(bar.min() + p * (bar.max() - bar.min()));
    return true;
}

// Takes a value in the bar's own units, not a 0..1 share; ShowUpdateProgress converts before it
// calls this.
void WinCSLoading::SetProgress(double progress) {
    if (processBar) processBar->SetValue(progress);
}

// The target is in the bar's own units, as in SetProgress. Without a bar this returns before
// `done` is used, so a caller must not depend on the callback when the bar may be missing.
void WinCSLoading::TweenProgress(double progress, float duration, std::function<void()> done) {
    if (!processBar) return;
    auto tween = processBar->AnimateTo(progress, duration);
    if (done) tween->OnDone(std::move(done));
}

}  // namespace qor
