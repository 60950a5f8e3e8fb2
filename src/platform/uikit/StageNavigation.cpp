/*
 * Passes engine move and submit events to the current toolkit's root, as focus moves and clicks.
 * Without a current toolkit, or when there is no focused button to submit, the event stays unused.
 */
#include "platform/uikit/StageNavigation.h"

#include "platform/uikit/Toolkit.h"

namespace qor::uikit {

namespace {
Root* CurrentRoot() {
    Toolkit* t = Toolkit::Current();
    return t ? &t->root() : nullptr;
}
}  // namespace

void StageNavigation::OnMove(engine::AxisEventData& e) {
    Root* root = CurrentRoot();
    if (!root) return;
    using engine::MoveDirection;
    switch (e.moveDir) {
        case MoveDirection::Left: root->MoveFocus(Direction::Left); break;
        case MoveDirection::Up: root->MoveFocus(Direction::Up); break;
        case MoveDirection::Right: root->MoveFocus(Direction::Right); break;
        case MoveDirection::Down: root->MoveFocus(Direction::Down); break;
        case MoveDirection::None: return;
    }
    // Any real direction uses up the event, even when MoveFocus found nowhere to go.
    e.Use();
}

void StageNavigation::OnSubmit(engine::BaseEventData& e) {
    if (Root* root = CurrentRoot(); root && root->SubmitFocus()) e.Use();
}

}  // namespace qor::uikit
