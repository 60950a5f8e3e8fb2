/*
 * Takes a window through showing and hiding on a root. Show places the window and, if it was not
 * showing before, starts the show step that ends in OnShown; Hide starts the step that ends in
 * HideImmediately and OnHide. Both steps first offer the work to a script override, which must
 * then make the closing call itself.
 */
#include "platform/uikit/Window.h"

#include <stdexcept>

#include "platform/uikit/Root.h"
#include "platform/uikit/Toolkit.h"

namespace qor::uikit {

void Window::SetContentPane(std::shared_ptr<Component> content) {
    if (content == content_) return;
    if (content) Add(content);  // refuses what cannot be a child before anything changes
    if (content_) content_->Dispose();
    content_ = std::move(content);
}

bool Window::isShowing() const noexcept {
    auto* stage = dynamic_cast<const Stage*>(parent());
    return stage && stage->root();
}

void Window::Show() { Show(Toolkit::Get().root()); }

void Window::Show(Root& root) {
    auto self = std::dynamic_pointer_cast<Window>(weak_from_this().lock());
    if (!self) throw std::logic_error("uikit: window \"" + name() + "\" is not a shared object");
    std::optional<OverrideValue> index;
    // Without an override the index set earlier stays.
    if (CallLuaOverride("OnGetGlobalIndex", index)) _global_index = index ? ToInt32(*index) : -1;
    // Read before ShowWindow changes the answer; a window already showing is placed again without
    // replaying its animation.
    const bool wasShowing = isShowing();
    root.ShowWindow(self, _global_index);
    if (!wasShowing) {
        shown_ = false;
        DoShowAnimation();
    }
}

void Window::Hide() {
    if (isShowing()) DoHideAnimation();
}

void Window::HideImmediately() {
    auto* stage = dynamic_cast<Stage*>(parent());
    if (!stage || !stage->root()) return;
    // Keeps the window alive if the root held the last reference, since members are used after
    // HideWindow.
    std::shared_ptr<Element> keep = weak_from_this().lock();
    stage->root()->HideWindow(*this);
    shown_ = false;
    OnHide();
}

void Window::OnShown() { shown_ = true; }

void Window::DoShowAnimation() {
    std::optional<OverrideValue> took;
    // An override that gives nothing or a false value has not taken charge.
    if (!CallLuaOverride("DoShowAnimation", took) || !took || !ToBool(*took)) OnShown();
}

void Window::DoHideAnimation() {
    std::optional<OverrideValue> took;
    if (!CallLuaOverride("DoHideAnimation", took) || !took || !ToBool(*took)) HideImmediately();
}

}  // namespace qor::uikit
