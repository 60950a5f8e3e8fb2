// A window: a component shown on a root, with content, an optional modal layer below it, and
// show and hide steps a derived class (or a script override) may animate. Showing asks the
// "OnGetGlobalIndex" override where to go (_global_index), a due show animation asks
// "DoShowAnimation", a due hide animation "DoHideAnimation"; without an override taking charge
// the window is shown (OnShown) or hidden at once. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/uikit/Component.h"

namespace qor::uikit {

class Root;

class Window : public Component {
public:
    explicit Window(std::string name = {}) : Component(std::move(name)) {}

    // The content (a child of the window); replacing it disposes the old one; null: none.
    Component* contentPane() const noexcept { return content_.get(); }
    void SetContentPane(std::shared_ptr<Component> content);

    bool modal = false;             // a modal layer blocks what is below the window
    std::int32_t _global_index = -1;  // the child position the root shows it at; -1: on top

    // On the toolkit's root (needs an engine), or on `root`: the "OnGetGlobalIndex" override
    // sets _global_index when there is one (-1 when it gives nothing), the root places the
    // window there, and a window that was not shown yet runs its show animation. The window
    // must be held by a std::shared_ptr (std::logic_error otherwise).
    void Show();
    void Show(Root& root);
    // Runs the hide animation when the window is shown; no-op otherwise.
    void Hide();
    // Takes the window off its root at once, then OnHide.
    void HideImmediately();

    bool isShowing() const noexcept;
    // Whether the shown handling ran since the window was last shown (OnShown, not yet hidden).
    bool shown() const noexcept { return shown_; }

    // The shown handling: ends the show animation. An override that took charge of the
    // animation calls it when its animation is over.
    virtual void OnShown();

protected:
    // Defaults: the override of that name, or at once OnShown / HideImmediately.
    virtual void DoShowAnimation();
    virtual void DoHideAnimation();
    virtual void OnHide() {}

private:
    std::shared_ptr<Component> content_;
    bool shown_ = false;
};

}  // namespace qor::uikit
