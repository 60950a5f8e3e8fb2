// The on-screen error overlay: finds the overlay prepared in the scene, keeps it hidden, and
// shows the Lua state's last error in red when the script host asks. It draws nothing itself;
// the overlay is scene data:
//
//   "CanvasErrorReport"    an active scene object (the canvas)
//     "ErrorOutRoot"       its direct child (the panel): hidden by Init, shown with an error
//       "TextOutError"     the panel's direct child, with a uikit::Panel whose content holds a
//                          TextField (the first one among its direct children): the error text
//
// Owned by the script host entry (LuaEntry). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/scene/Ref.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor::engine {
class Engine;
}

namespace qor::uikit {
class TextField;
}

namespace qor {

class ErrorOut {
public:
    static constexpr const char* kCanvas = "CanvasErrorReport";
    static constexpr const char* kRoot = "ErrorOutRoot";
    static constexpr const char* kText = "TextOutError";

    // Builds the overlay's three objects as roots of the scene being built (the host's scene 1
    // and the tests use it): the text field is empty, the panel active until Init hides it.
    static engine::SceneObject& CreateOverlayObjects(engine::Engine& engine);

    ErrorOut() = default;

    // Finds the overlay (see the top of this file). Without a canvas nothing changes; a canvas
    // without the panel leaves both references empty. A panel whose "TextOutError" has no text
    // field is hidden all the same, and errors are then not shown (an error log says so).
    void Init();
    // Shows the current Lua runtime's last-error text once: when it is not empty, ShowError
    // with it, then the text is emptied. No runtime or no text: nothing happens.
    void Update();
    // Activates the panel and shows `error` in pure red, replacing any earlier text. Nothing
    // happens before a successful Init.
    void ShowError(const std::string& error);

    // What Init found, for the host and tests: the panel (empty: none) and the text field
    // (null: none, or gone with its panel).
    engine::SceneObject* root() const noexcept { return error_out_root.get(); }
    uikit::TextField* text() const noexcept;

private:
    engine::Ref<engine::SceneObject> error_out_root;  // the panel; empty: no overlay found
    std::weak_ptr<uikit::TextField> text_out;         // the error text; expired: none
    std::int32_t fontSize = 20;                       // font size given to the text at Init
};

}  // namespace qor
