/*
 * Turns axis and key values pushed in by scripts, together with the engine's mouse and touch
 * input, into UI events. onLuaInputEvent stores the script's values, UpdateModule tracks the
 * mouse, and Process sends the events. The selected object gets its update first, then a move,
 * then submit or cancel, and a step that uses its event holds back the later ones. Key presses are
 * cleared after a completed Process, while axis values stay until replaced or the module is
 * deactivated.
 */
#include "binding/QorStandaloneInputModule.h"

#include <cmath>

#include "platform/engine/input/Input.h"

namespace qor {

using engine::AxisEventData;
using engine::BaseEventData;
using engine::EventSystem;
using engine::Execute;
using engine::MoveDirection;

namespace {

// A value counts as 0 below this magnitude (scripts pass exact zeros when the stick is idle).
constexpr float kZero = 1e-6f;
// The limit itself does not count as zero: 0.0000005 does, 0.000001 does not.
bool ApproximatelyZero(float v) { return std::abs(v) < kZero; }

}  // namespace

void QorStandaloneInputModule::onLuaInputEvent(float horizontalAxisVal, float verticalAxisVal, bool submitKeyDown,
                                               bool cancelKeyDown) {
    // A later call overwrites an earlier one, so a key reported down and then up before Process
    // runs is lost.
    m_HorizontalAxisVal = horizontalAxisVal;
    m_VerticalAxisVal = verticalAxisVal;
    m_SubmitKeyDown = submitKeyDown;
    m_CancelKeyDown = cancelKeyDown;
}

void QorStandaloneInputModule::UpdateModule() {
    const EventSystem* system = eventSystem();
    if (system && !system->isFocused() && ShouldIgnoreEventsOnNoFocus()) {
        ReleaseAllPointers();
        return;
    }
    // The old position has to be saved before the new one is read. The other way round both would
    // be equal and ShouldActivateModule would see no mouse movement.
    m_LastMousePosition = m_MousePosition;
    m_MousePosition = input().mousePosition();
}

bool QorStandaloneInputModule::IsModuleSupported() {
    return m_ForceModuleActive || input().mousePresent() || input().touchSupported();
}

bool QorStandaloneInputModule::ShouldActivateModule() {
    if (!PointerInputModule::ShouldActivateModule()) return false;
    // The squared length is enough to tell movement from rest: a move by (3, 4) gives 25, and no
    // move gives 0.
    const glm::vec2 moved = m_MousePosition - m_LastMousePosition;
    return m_ForceModuleActive || m_SubmitKeyDown || m_CancelKeyDown || !ApproximatelyZero(m_HorizontalAxisVal) ||
           !ApproximatelyZero(m_VerticalAxisVal) || glm::dot(moved, moved) > 0.0f ||
           input().GetMouseButtonDown(0) || input().touchCount() > 0;
}

void QorStandaloneInputModule::ActivateModule() {
    PointerInputModule::ActivateModule();
    m_MousePosition = input().mousePosition();
    // Both positions start equal, so movement from the time before activation is not counted.
    m_LastMousePosition = m_MousePosition;
    EventSystem* system = eventSystem();
    if (!system) return;
    engine::SceneObject* toSelect = system->currentSelectedGameObject();
    if (!toSelect) toSelect = system->firstSelectedGameObject.get();
    system->SetSelectedGameObject(toSelect);
}

void QorStandaloneInputModule::DeactivateModule() {
    PointerInputModule::DeactivateModule();
    if (EventSystem* system = eventSystem()) system->SetSelectedGameObject(nullptr);
    // Stored input is wiped so that a held axis or an old key press does not act when the module
    // is activated again.
    m_HorizontalAxisVal = 0;
    m_VerticalAxisVal = 0;
    m_SubmitKeyDown = false;
    m_CancelKeyDown = false;
}

void QorStandaloneInputModule::Process() {
    EventSystem* system = eventSystem();
    if (!system) return;
    if (!system->isFocused() && ShouldIgnoreEventsOnNoFocus()) return;

    bool used = SendUpdateEventToSelectedObject();
    if (system->sendNavigationEvents && !used) {
        used = SendMoveEventToSelectedObject();
        if (!used) SendSubmitEventToSelectedObject();
    }
    // The mouse is looked at only when no touch was handled, so one contact is not processed
    // twice.
    if (!ProcessTouchEvents() && input().mousePresent()) ProcessMouseEvent();
    m_CurrentFocusedGameObject = mouseFocus();

    // Clearing the keys makes one press give one event. The axis values stay, since a held
    // direction has to repeat.
    m_SubmitKeyDown = false;
    m_CancelKeyDown = false;
}

bool QorStandaloneInputModule::SendUpdateEventToSelectedObject() {
    EventSystem* system = eventSystem();
    engine::SceneObject* selected = system->currentSelectedGameObject();
    if (!selected) return false;
    BaseEventData data(system);
    Execute<engine::IUpdateSelectedHandler>(selected, data, &engine::IUpdateSelectedHandler::OnUpdateSelected);
    return data.used;
}

bool QorStandaloneInputModule::SendMoveEventToSelectedObject() {
    const double t = unscaledTime();
    const glm::vec2 m(m_HorizontalAxisVal, m_VerticalAxisVal);
    if (ApproximatelyZero(m.x) && ApproximatelyZero(m.y)) {
        m_ConsecutiveMoveCount = 0;
        return false;
    }
    // A positive dot product means less than 90 degrees between this direction and the last. (1,
    // 0) after (0, 1) gives 0 and counts as a new direction.
    const bool similar = glm::dot(m, m_LastMoveVector) > 0.0f;
    // The first repeat waits for the longer delay, later ones for the action rate. With a delay of
    // 0.5 and 10 actions per second, a move at 2.0 repeats just after 2.5, then about every 0.1
    // seconds.
    if (similar && m_ConsecutiveMoveCount == 1) {
        if (!(t > m_PrevActionTime + m_RepeatDelay)) return false;
    } else if (!(t > m_PrevActionTime + 1.0 / m_InputActionsPerSecond)) {
        return false;
    }

    EventSystem* system = eventSystem();
    AxisEventData axis(system);
    axis.moveVector = m;
    axis.moveDir = AxisEventData::DirectionOf(m, engine::kMoveDeadZone);
    if (axis.moveDir == MoveDirection::None) {
        m_ConsecutiveMoveCount = 0;
        return axis.used;
    }
    Execute<engine::IMoveHandler>(system->currentSelectedGameObject(), axis, &engine::IMoveHandler::OnMove);
    // A turn restarts the count at 1, so the new direction gets the first-repeat delay again.
    m_ConsecutiveMoveCount = similar ? m_ConsecutiveMoveCount + 1 : 1;
    m_PrevActionTime = t;
    m_LastMoveVector = m;
    return axis.used;
}

bool QorStandaloneInputModule::SendSubmitEventToSelectedObject() {
    EventSystem* system = eventSystem();
    engine::SceneObject* selected = system->currentSelectedGameObject();
    if (!selected) return false;
    // Submit and cancel share one event record, so the result is true if either handler used it.
    BaseEventData data(system);
    if (m_SubmitKeyDown) Execute<engine::ISubmitHandler>(selected, data, &engine::ISubmitHandler::OnSubmit);
    if (m_CancelKeyDown) Execute<engine::ICancelHandler>(selected, data, &engine::ICancelHandler::OnCancel);
    return data.used;
}

}  // namespace qor
