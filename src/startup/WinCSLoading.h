// The start-up loading window, the component of scene 0: fixes the display and input settings
// and the UI scaling, shows the loading background from the application package, builds the
// asset catalogue, makes GLoaderEx the toolkit's loader type and loads scene 1; a catalogue
// that cannot be built ends the start with its error on the error overlay (built in scene 0 for
// it) instead. Its object is persistent
// (priority 0) and lives until a reload destroys it; its clean-up callback then drops the
// catalogue and the toolkit's custom types.
//
// The object must also carry a uikit::Panel whose content has the children "prog_process"
// (progress bar), "txt_desc" (text field) and "loader_bg" (image loader).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/engine/scene/Component.h"
#include "platform/uikit/Root.h"

namespace qor::engine {
class Engine;
class SceneObject;
}  // namespace qor::engine

namespace qor::uikit {
class ImageLoader;
class ProgressBar;
class TextField;
}  // namespace qor::uikit

namespace qor {

class WinCSLoading : public engine::Component {
public:
    static constexpr std::int32_t DESIGN_WIDTH = 1080;  // design resolution of the whole UI, portrait
    static constexpr std::int32_t DESIGN_HEIGHT = 1920;
    static constexpr const char* kFontName = "FZQingKeBenYueSongS-R-GB";
    static constexpr const char* kBackground = "cs_loading_pack.jpg";  // in the streaming assets

    // Width when the screen is taller, as a ratio, than DESIGN_HEIGHT / DESIGN_WIDTH in whole
    // numbers (1): every portrait screen matches width, square and landscape ones height.
    static uikit::MatchMode ChooseMatchMode(int screenWidth, int screenHeight);

    // Creates the window's object in the scene being built: a panel with the three children,
    // then this component.
    static engine::SceneObject& CreateWindowObject(engine::Engine& engine, std::string name);

    void EnableProgress(bool enable);  // shows or hides the progress bar and the text field
    void SetProgress(double progress);
    // The hot update's progress on the loading window of the running engine (the active object
    // named `name`, kept until a reload): the bar shown at `progress` (clamped to 0..1, NaN as 0),
    // on the bar's range, or hidden for a negative value. False when there is no such window.
    static bool ShowUpdateProgress(double progress, std::string_view name = "WinCSLoading");
    // Animates the bar to `progress` over `duration` seconds of game time; `done` (if any) runs
    // when the animation completes.
    void TweenProgress(double progress, float duration, std::function<void()> done = nullptr);

    void OnCreated() override;
    void OnStarted() override;

    // Called once when the start ends because the catalogue cannot be built, with the text the
    // window shows on the error overlay; the host that runs the game sets it to end the run.
    std::function<void(const std::string&)> onStartFailed;

    // The panel's children, set when the window starts; null until then or when missing.
    uikit::ProgressBar* processBar = nullptr;
    uikit::TextField* label = nullptr;
    uikit::ImageLoader* loader = nullptr;

private:
    void InitGUI();
    void SetLoaderTexFromAsset();
    void ShowStartError(const std::string& text);
};

}  // namespace qor
