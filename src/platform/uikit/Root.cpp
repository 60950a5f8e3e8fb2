#include "platform/uikit/Root.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/engine/Engine.h"
#include "platform/uikit/Toolkit.h"
#include "platform/uikit/Window.h"

namespace qor::uikit {

namespace {
class ModalLayer : public Container {
public:
    ModalLayer() : Container("ModalLayer") {}
};
}  // namespace

Root::Root(const engine::Engine& engine)
    : engine_(&engine), stage_(std::make_shared<Stage>(*this)), modalLayer_(std::make_shared<ModalLayer>()) {}

Root::~Root() {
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
    if (modalLayerShown()) stage_->Detach(*modalLayer_);
    while (stage_->childCount() > 0) {
        std::shared_ptr<Element> w = stage_->Detach(stage_->child(stage_->childCount() - 1));
        w->Dispose();
    }
}

void Root::AdjustModalLayer() {
    if (modalLayerShown()) stage_->Detach(*modalLayer_);
    for (std::size_t i = stage_->childCount(); i-- > 0;) {
        auto* w = dynamic_cast<Window*>(&stage_->child(i));
        if (w && w->modal) {
            stage_->Insert(modalLayer_, i);
            return;
        }
    }
}

}  // namespace qor::uikit
