// The root of the UI: scales all content from a design resolution to the screen. Its current
// size is the engine's screen size (from the engine's configuration); one of the two design
// sides is matched to the screen and the other follows, so the logical size (the screen in
// design units) keeps the screen's proportions. Windows are shown as the root's children, in
// drawing order (the last on top); a modal window has the modal layer right below it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/uikit/Element.h"

namespace qor::engine {
class Engine;
}

namespace qor::uikit {

class Button;
class Root;
class Window;

enum class Direction { Left, Up, Right, Down };

// What the root's children hang on; knows its root while the root exists.
class Stage : public Container {
public:
    explicit Stage(Root& root) : Container("Stage"), root_(&root) {}
    Root* root() const noexcept { return root_; }

private:
    friend class Root;
    Root* root_;  // null once the root is gone
};

enum class MatchMode {
    Width,   // the design width fills the screen width
    Height,  // the design height fills the screen height
};

class Root {
public:
    explicit Root(const engine::Engine& engine);
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    // The current size in screen pixels.
    int screenWidth() const noexcept;
    int screenHeight() const noexcept;

    // std::invalid_argument unless both design sides are at least 1.
    void SetDesignResolution(int designWidth, int designHeight, MatchMode match);
    bool hasDesign() const noexcept { return design_.has_value(); }
    int designWidth() const noexcept { return design_ ? design_->width : 0; }
    int designHeight() const noexcept { return design_ ? design_->height : 0; }
    MatchMode match() const noexcept { return design_ ? design_->match : MatchMode::Width; }

    // Screen pixels per design unit: screen width / design width (match width) or screen
    // height / design height (match height); 1 before a design resolution is set.
    double scale() const noexcept;
    // The screen in design units (screen size / scale).
    double logicalWidth() const noexcept { return screenWidth() / scale(); }
    double logicalHeight() const noexcept { return screenHeight() / scale(); }

    // Places `window` as a child at `index` when that is 0 or more (past the end: on top),
    // otherwise on top; a window shown already (here or on another root) moves there. Then
    // adjusts the modal layer. std::invalid_argument for null, a disposed window, or one that
    // is a child of something other than a root.
    void ShowWindow(const std::shared_ptr<Window>& window, int index = -1);
    // Takes the window off (not disposed), then adjusts the modal layer; no-op when it is not
    // shown here.
    void HideWindow(Window& window);
    // Disposes every window shown here (what the end of the stage root does) and takes the
    // modal layer off.
    void CloseAll();
    // Puts the modal layer right below the topmost modal window, or takes it off without one.
    void AdjustModalLayer();

    // Navigation among the buttons of the top window (the last shown, the modal layer left
    // out): visible buttons whose ancestors are visible. The focus is one of them or none.
    Button* focus() const noexcept;
    // Null: none. std::invalid_argument for a button that is not in a shown window.
    void SetFocus(Button* button);
    // Moves the focus to the nearest button in `direction` from the focused one's centre (its
    // centre beyond the focused one's on that axis; nearest by the distance along the axis plus
    // twice the distance across it). Without a focus (or when it left the top window) the first
    // button of the top window, in child order, is focused. False when the focus did not change.
    bool MoveFocus(Direction direction);
    // Clicks the focused button; false without one.
    bool SubmitFocus();
    // The buttons the focus can go to, in child order (depth first).
    std::vector<Button*> FocusCandidates() const;

    Stage& stage() noexcept { return *stage_; }
    std::size_t childCount() const noexcept { return stage_->childCount(); }
    Element& child(std::size_t index) const { return stage_->child(index); }
    // The dimming layer under a modal window; a child only while a modal window is shown.
    Element& modalLayer() const noexcept { return *modalLayer_; }
    bool modalLayerShown() const noexcept { return modalLayer_->parent() == stage_.get(); }

private:
    struct Design {
        int width;
        int height;
        MatchMode match;
    };

    const engine::Engine* engine_;  // the toolkit's engine; outlives the root
    std::optional<Design> design_;  // none: content is not scaled
    std::shared_ptr<Stage> stage_;  // the children: windows and the modal layer
    std::shared_ptr<Container> modalLayer_;
    std::weak_ptr<Element> focus_;  // a Button
};

}  // namespace qor::uikit
