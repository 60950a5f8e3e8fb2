// The UI input module whose navigation comes from the scripts: they report two axis values and
// the submit and cancel presses with onLuaInputEvent, and the module turns them into move,
// submit and cancel events for the selected object. Touches and the mouse are processed as the
// pointer module does. Placed beside the event system; main thread only.
//
// Move events repeat while the direction stays similar (dot product with the last move > 0):
// the second after repeatDelay, the others every 1 / inputActionsPerSecond; a new direction
// waits only 1 / inputActionsPerSecond after the last move. A submit or cancel press is used by
// the next processed frame and then dropped; the axis values stay until the scripts change them.
#pragma once

#include <cstdint>

#include <glm/glm.hpp>

#include "platform/engine/input/EventSystem.h"

namespace qor {

class QorStandaloneInputModule : public engine::PointerInputModule {
public:
    // The scripts' navigation: the last call wins; nothing is queued.
    void onLuaInputEvent(float horizontalAxisVal, float verticalAxisVal, bool submitKeyDown, bool cancelKeyDown);

    void UpdateModule() override;
    bool IsModuleSupported() override;
    bool ShouldActivateModule() override;
    void ActivateModule() override;
    void DeactivateModule() override;
    void Process() override;

    bool forceModuleActive() const noexcept { return m_ForceModuleActive; }
    void SetForceModuleActive(bool on) noexcept { m_ForceModuleActive = on; }
    bool allowActivationOnMobileDevice() const noexcept { return m_ForceModuleActive; }
    void SetAllowActivationOnMobileDevice(bool on) noexcept { m_ForceModuleActive = on; }
    float inputActionsPerSecond() const noexcept { return m_InputActionsPerSecond; }
    void SetInputActionsPerSecond(float v) noexcept { m_InputActionsPerSecond = v; }
    float repeatDelay() const noexcept { return m_RepeatDelay; }
    void SetRepeatDelay(float v) noexcept { m_RepeatDelay = v; }

    // State, for the tests and the curious.
    std::int32_t consecutiveMoveCount() const noexcept { return m_ConsecutiveMoveCount; }
    bool submitKeyDown() const noexcept { return m_SubmitKeyDown; }
    bool cancelKeyDown() const noexcept { return m_CancelKeyDown; }
    engine::SceneObject* focusedObject() const noexcept { return m_CurrentFocusedGameObject.get(); }
    const engine::PointerEventData& inputPointerEvent() const noexcept { return m_InputPointerEvent; }

protected:
    void OnPressProcessed(const engine::PointerEventData& data) override { m_InputPointerEvent = data; }

private:
    // Inputs are ignored without the application's focus only on desktop systems; this
    // platform is a phone.
    static constexpr bool ShouldIgnoreEventsOnNoFocus() noexcept { return false; }
    bool SendUpdateEventToSelectedObject();
    bool SendMoveEventToSelectedObject();
    bool SendSubmitEventToSelectedObject();

    double m_PrevActionTime = 0;              // unscaled seconds of the last move event sent
    glm::vec2 m_LastMoveVector{0.0f};         // move vector of the last move event sent
    std::int32_t m_ConsecutiveMoveCount = 0;  // move events sent in a row in a similar direction
    glm::vec2 m_LastMousePosition{0.0f};      // mouse position at the previous frame
    glm::vec2 m_MousePosition{0.0f};          // mouse position at this frame
    engine::Ref<engine::SceneObject> m_CurrentFocusedGameObject;  // under the mouse, focused
    engine::PointerEventData m_InputPointerEvent{nullptr};        // of the last processed press
    float m_HorizontalAxisVal = 0;            // as the scripts gave it
    float m_VerticalAxisVal = 0;
    bool m_SubmitKeyDown = false;             // a submit press not yet processed
    bool m_CancelKeyDown = false;             // a cancel press not yet processed
    float m_InputActionsPerSecond = 10;       // move events per second when not repeating
    float m_RepeatDelay = 0.5f;               // seconds before the second move in a direction
    bool m_ForceModuleActive = false;         // supported and active whatever the devices
};

}  // namespace qor
