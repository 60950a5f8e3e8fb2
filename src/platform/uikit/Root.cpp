/*
 * Keeps a stack of windows on a stage, the last child on top, and moves a focus between the
 * buttons of the topmost one. ShowWindow and HideWindow change the stack, then call
 * AdjustModalLayer to put the layer back in its place. The focus is a weak reference that
 * MoveFocus checks against a fresh FocusCandidates list, so a window can go without telling it.
 * The scale is worked out from the engine's screen size on each call, not stored.
 */
#include "platform/uikit/Root.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/engine/scene/Engine.h"
#include "platform/uikit/Controls.h"
#include "platform/uikit/Toolkit.h"
#include "platform/uikit/Window.h"

namespace qor::uikit {

namespace {
// Not a Window, so the casts in AdjustModalLayer and FocusCandidates pass over it. A root has one
// instance, moved on and off the stage.
class ModalLayer : public Container {
public:
    ModalLayer() : Container("ModalLayer") {}
};
}  // namespace

Root::Root(const engine::Engine& engine)
    : engine_(&engine), stage_(std::make_shared<Stage>(*this)), modalLayer_(std::make_shared<ModalLayer>()) {}

Root::~Root() {
    // Cleared first: the stage is shared and may outlive the root, and code that runs during
    // Dispose must find no root.
    stage_->root_ = nullptr;
    stage_->Dispose();  // the windows end with their root
}

// A screen side below one pixel would give a zero scale; it counts as one pixel.
int Root::screenWidth() const noexcept { return std::max(1, engine_->screenWidth()); }
int Root::screenHeight() const noexcept { return std::max(1, engine_->screenHeight()); }

void Root::SetDesignResolution(int designWidth, int designHeight, MatchMode match) {
    if (designWidth < 1 || designHeight < 1)
        throw std::invalid_argument("uikit: design resolution " + std::to_string(designWidth) +
                                    " x " + std::to_string(designHeight) + " is empty");
    design_ = Design{designWidth, designHeight, match};
}

// With a 1920 x 1080 design on a 2400 x 1080 screen, Width gives 1.25 and a logical size of 1920 x
// 864; Height gives 1 and 2400 x 1080.
double Root::scale() const noexcept {
    if (!design_) return 1.0;
    return design_->match == MatchMode::Width
               ? static_cast<double>(screenWidth()) / design_->width
               : static_cast<double>(screenHeight()) / design_->height;
}

// ---------------------------------------------------------------------------------------------
// Windows

void Root::ShowWindow(const std::shared_ptr<Window>& window, int index) {
    if (!window || window->disposed()) throw std::invalid_argument("uikit: no window to show");
    if (Toolkit* t = Toolkit::Current(); t && &t->root() == this) t->EnsureStageObject();
    std::shared_ptr<Element> held = window;
    if (auto* other = dynamic_cast<Stage*>(window->parent()); other && other != stage_.get() && other->root())
        other->root()->HideWindow(*window);  // moves from another root
    if (window->parent() == stage_.get()) {
        // Detached before the insert, so `index` counts the children that remain, the modal layer
        // among them while it is shown.
        stage_->Detach(*window);
    } else if (window->parent()) {
        throw std::invalid_argument("uikit: window \"" + window->name() + "\" belongs to \"" +
                                    window->parent()->name() + "\"");
    }
    if (index >= 0)
        stage_->Insert(std::move(held), static_cast<std::size_t>(index));
    else
        stage_->Add(std::move(held));
    AdjustModalLayer();
}

void Root::HideWindow(Window& window) {
    if (window.parent() != stage_.get()) return;
    std::shared_ptr<Element> keep = stage_->Detach(window);  // alive until hidden
    AdjustModalLayer();
}

void Root::CloseAll() {
    // Taken off before the loop, which disposes what it finds; the layer is used again for later
    // windows.
    if (modalLayerShown()) stage_->Detach(*modalLayer_);
    while (stage_->childCount() > 0) {
        std::shared_ptr<Element> w = stage_->Detach(stage_->child(stage_->childCount() - 1));
        w->Dispose();
    }
}

void Root::AdjustModalLayer() {
    if (modalLayerShown()) stage_->Detach(*modalLayer_);
    // From the top down, with the layer already off: in [A, M, B] with only M modal, i is 1 and
    // the insert gives [A, layer, M, B].
    for (std::size_t i = stage_->childCount(); i-- > 0;) {
        auto* w = dynamic_cast<Window*>(&stage_->child(i));
        if (w && w->modal) {
            stage_->Insert(modalLayer_, i);
            return;
        }
    }
}

namespace {

void CollectButtons(const Element& e, std::vector<Button*>& out) {
    if (!e.visible()) return;
    // No else between the two casts: a button that is also a container is listed before the
    // buttons inside it.
    if (auto* b = dynamic_cast<const Button*>(&e)) out.push_back(const_cast<Button*>(b));
    if (auto* c = dynamic_cast<const Container*>(&e))
        for (std::size_t i = 0; i < c->childCount(); ++i) CollectButtons(c->child(i), out);
}

}  // namespace

std::vector<Button*> Root::FocusCandidates() const {
    std::vector<Button*> out;
    for (std::size_t i = stage_->childCount(); i-- > 0;)
        if (auto* w = dynamic_cast<Window*>(&stage_->child(i))) {
            CollectButtons(*w, out);
            // Stops at the first window from the top even when it has no buttons, so lower windows
            // offer no candidates.
            break;
        }
    return out;
}

Button* Root::focus() const noexcept {
    std::shared_ptr<Element> e = focus_.lock();
    return e && !e->disposed() ? static_cast<Button*>(e.get()) : nullptr;
}

void Root::SetFocus(Button* button) {
    if (!button) {
        focus_.reset();
        return;
    }
    const std::vector<Button*> all = FocusCandidates();
    if (std::find(all.begin(), all.end(), button) == all.end())
        throw std::invalid_argument("uikit: button \"" + button->name() + "\" is not in the top window");
    focus_ = button->weak_from_this();
}

bool Root::MoveFocus(Direction direction) {
    const std::vector<Button*> all = FocusCandidates();
    Button* from = focus();
    if (!from || std::find(all.begin(), all.end(), from) == all.end()) {
        if (all.empty()) {
            const bool changed = from != nullptr;
            focus_.reset();
            return changed;
        }
        focus_ = all.front()->weak_from_this();
        return true;
    }
    const auto centre = [](const Button& b) {
        return std::pair<double, double>(b.globalX() + b.width / 2.0, b.globalY() + b.height / 2.0);
    };
    const auto [fx, fy] = centre(*from);
    Button* best = nullptr;
    double bestScore = 0;
    for (Button* b : all) {
        if (b == from) continue;
        const auto [bx, by] = centre(*b);
        double along = 0, across = 0;
        switch (direction) {
            case Direction::Left: along = fx - bx, across = by - fy; break;
            case Direction::Right: along = bx - fx, across = by - fy; break;
            case Direction::Up: along = fy - by, across = bx - fx; break;
            case Direction::Down: along = by - fy, across = bx - fx; break;
        }
        if (along <= 0) continue;
        // The offset across counts double: going right from (100, 100), a centre at (160, 100)
        // scores 60 and one at (120, 130) scores 20 + 2 * 30 = 80, so the first wins. On a tie the
        // earlier in child order stays.
        const double score = along + 2 * std::abs(across);
        if (!best || score < bestScore) best = b, bestScore = score;
    }
    if (!best) return false;
    focus_ = best->weak_from_this();
    return true;
}

bool Root::SubmitFocus() {
    Button* b = focus();
    if (!b) return false;
    std::shared_ptr<Element> keep = b->shared_from_this();  // the handler may dispose it
    b->Click();
    return true;
}

}  // namespace qor::uikit
