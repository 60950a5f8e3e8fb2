// The stage root's receiver of the engine's UI navigation: while the event system has the
// stage object selected, a move event moves the root's focus among the top window's buttons
// (Root::MoveFocus) and a submit clicks the focused button (Root::SubmitFocus). The toolkit adds
// it to the stage object when it makes that object.
#pragma once

#include "platform/engine/input/EventSystem.h"
#include "platform/engine/scene/Component.h"

namespace qor::uikit {

class StageNavigation final : public engine::Component,
                              public engine::IMoveHandler,
                              public engine::ISubmitHandler {
public:
    void OnMove(engine::AxisEventData& e) override;
    void OnSubmit(engine::BaseEventData& e) override;
};

}  // namespace qor::uikit
