// The UI event system: the selected object, the input modules that turn the input state
// (Input.h) into UI events, and the handler interfaces that components implement to receive
// them. One event system is current per engine: the first enabled one, in order of enabling.
//
// Frame step (Engine.h, step 4a, after the input state and its feeders): the current event
// system ticks every module on its object (UpdateModule), then picks the active module: the
// first enabled module, in order of addition, that is supported and wants to activate (else the
// first supported one when none is active). A change deactivates the old module and activates
// the new one; otherwise the active module's Process runs. A handler that throws is logged at
// exception level and the step carries on.
//
// Events go to one object: every enabled component on it that implements the handler gets the
// call, in order of addition. Pointer events go to the nearest object, from the one hit upwards,
// that has such a component.
//
// Pointer hit test: the topmost object under the pointer among those active in the hierarchy
// with an enabled RectNode. Topmost: last in the engine's depth-first order (scene roots, then
// persistent ones, each subtree parent before children), as a later sibling draws over an
// earlier one. A node's place on the screen: a root node with an enabled CanvasScaler covers the
// screen at the scaler's scale; another root is centred on the screen at one pixel per unit; a
// child's pivot sits at its anchors' reference point in its parent's rectangle plus
// anchoredPosition, in its parent's units.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "platform/engine/input/Input.h"
#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Ref.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor::engine {

class BaseInputModule;
class EventSystem;
class SceneObject;

enum class MoveDirection { Left = 0, Up = 1, Right = 2, Down = 3, None = 4 };

struct BaseEventData {
    explicit BaseEventData(EventSystem* system) : eventSystem(system) {}
    virtual ~BaseEventData() = default;
    EventSystem* eventSystem;  // the event system that sends it
    bool used = false;         // a handler took it (Use); what sent it stops there
    void Use() noexcept { used = true; }
};

// A navigation move. FromVector picks the direction: none when both |x| and |y| are below the
// dead zone, else the axis with the larger magnitude (x on a tie), by its sign.
struct AxisEventData : BaseEventData {
    using BaseEventData::BaseEventData;
    glm::vec2 moveVector{0.0f};
    MoveDirection moveDir = MoveDirection::None;
    static MoveDirection DirectionOf(glm::vec2 move, float deadZone) noexcept;
};

inline constexpr float kMoveDeadZone = 0.6f;  // what the input modules use

struct PointerEventData : BaseEventData {
    using BaseEventData::BaseEventData;
    int pointerId = 0;                 // a touch's finger id; the mouse: -1 - button
    int button = 0;                    // mouse button (touches: 0)
    glm::vec2 position{0.0f};          // screen pixels
    glm::vec2 delta{0.0f};             // moved since the previous frame
    glm::vec2 pressPosition{0.0f};     // where the press was
    Ref<SceneObject> hovered;          // the object under the pointer (focus)
    Ref<SceneObject> rawPointerPress;  // the object hit at the press
    Ref<SceneObject> pointerPress;     // the object that handled the press (or gets the click)
    Ref<SceneObject> pointerDrag;      // the object that can be dragged by this press
    bool pressing = false;             // between the press and its release
    bool eligibleForClick = false;     // released here, a click (no drag started)
    bool dragging = false;
    int clickCount = 0;
    double clickTime = 0;              // unscaled time of the last click
};

// --- Handlers: a component implements one to receive that event ---
struct IUpdateSelectedHandler {
    virtual ~IUpdateSelectedHandler() = default;
    virtual void OnUpdateSelected(BaseEventData& e) = 0;
};
struct ISelectHandler { virtual ~ISelectHandler() = default; virtual void OnSelect(BaseEventData& e) = 0; };
struct IDeselectHandler { virtual ~IDeselectHandler() = default; virtual void OnDeselect(BaseEventData& e) = 0; };
struct IMoveHandler { virtual ~IMoveHandler() = default; virtual void OnMove(AxisEventData& e) = 0; };
struct ISubmitHandler { virtual ~ISubmitHandler() = default; virtual void OnSubmit(BaseEventData& e) = 0; };
struct ICancelHandler { virtual ~ICancelHandler() = default; virtual void OnCancel(BaseEventData& e) = 0; };
struct IPointerEnterHandler {
    virtual ~IPointerEnterHandler() = default;
    virtual void OnPointerEnter(PointerEventData& e) = 0;
};
struct IPointerExitHandler {
    virtual ~IPointerExitHandler() = default;
    virtual void OnPointerExit(PointerEventData& e) = 0;
};
struct IPointerDownHandler {
    virtual ~IPointerDownHandler() = default;
    virtual void OnPointerDown(PointerEventData& e) = 0;
};
struct IPointerUpHandler { virtual ~IPointerUpHandler() = default; virtual void OnPointerUp(PointerEventData& e) = 0; };
struct IPointerClickHandler {
    virtual ~IPointerClickHandler() = default;
    virtual void OnPointerClick(PointerEventData& e) = 0;
};
struct IBeginDragHandler { virtual ~IBeginDragHandler() = default; virtual void OnBeginDrag(PointerEventData& e) = 0; };
struct IDragHandler { virtual ~IDragHandler() = default; virtual void OnDrag(PointerEventData& e) = 0; };
struct IEndDragHandler { virtual ~IEndDragHandler() = default; virtual void OnEndDrag(PointerEventData& e) = 0; };

// Sends an event to `target`: calls `call` on every enabled component of it that is an H, in
// order of addition. True when there was at least one (a null target: false).
template <class H, class E>
bool Execute(SceneObject* target, E& data, void (H::*call)(E&));
// The nearest object from `from` upwards with an enabled component that is an H, or null.
template <class H>
SceneObject* FindHandler(SceneObject* from);

class EventSystem final : public Component {
public:
    Ref<SceneObject> firstSelectedGameObject;  // selected when a module activates
    bool sendNavigationEvents = true;          // move, submit and cancel are sent
    int pixelDragThreshold = 10;               // pointer travel (pixels) that starts a drag

    SceneObject* firstSelected() const noexcept { return firstSelectedGameObject.get(); }
    void SetFirstSelected(SceneObject* object) { firstSelectedGameObject = object; }

    // The current event system of `engine`, or null.
    static EventSystem* Current(Engine& engine);
    // Makes this one current (it must be enabled and active; else std::logic_error).
    void MakeCurrent();

    SceneObject* currentSelectedGameObject() const noexcept { return selected_.get(); }
    // Deselect to the old object, select to the new one; ignored while a change is under way.
    void SetSelectedGameObject(SceneObject* selected);
    bool alreadySelecting() const noexcept { return selecting_; }
    // The application has focus (Engine::SetFocused; true at the start).
    bool isFocused() const noexcept { return focused_; }
    BaseInputModule* currentInputModule() const noexcept { return module_.get(); }

    // The topmost object under a screen point (see the top of this file), or null.
    SceneObject* RaycastTopmost(glm::vec2 screen) const;
    // The frame step (see the top of this file); the engine calls it for the current system.
    void Step();

    void OnEnabled() override;
    void OnDisabled() override;
    void OnFocusChanged(bool focused) override { focused_ = focused; }

private:
    void ChangeModule(BaseInputModule* module);

    Ref<SceneObject> selected_;
    Ref<BaseInputModule> module_;  // the active module
    bool selecting_ = false;
    bool focused_ = true;
};

// An input module: placed on the event system's object, which calls its operations.
class BaseInputModule : public Component {
public:
    virtual void UpdateModule() {}
    virtual bool IsModuleSupported() { return true; }
    // Enabled and on an active object.
    virtual bool ShouldActivateModule() { return activeAndEnabled(); }
    virtual void ActivateModule() {}
    virtual void DeactivateModule() {}
    virtual void Process() = 0;

    // The event system on this object (null without one).
    EventSystem* eventSystem() const;
    Input& input() const;
    // Unscaled time now (Engine::RealTimeSinceStart).
    double unscaledTime() const;
};

// Touch and mouse processing: press, release, click, drag past the threshold, and focus (the
// object under the pointer gets enter and exit). A press also moves the selection to the
// nearest object upwards from the hit that handles select (none: the selection is cleared).
// A press and its release on the same click handler, without a drag between, is a click.
class PointerInputModule : public BaseInputModule {
public:
    void DeactivateModule() override;  // releases every press and clears focus

protected:
    // Every touch of this frame; false when there was none.
    bool ProcessTouchEvents();
    // The mouse with its primary button (the other buttons send nothing).
    void ProcessMouseEvent();
    // The pointer state of a touch or mouse pointer id, made on first use.
    PointerEventData& PointerData(int pointerId);
    // Pointer events of the last processed press (for subclasses that keep it).
    virtual void OnPressProcessed(const PointerEventData& data) { (void)data; }
    // The focused object of the mouse (what is under it), or null.
    SceneObject* mouseFocus() const;
    // Every pointer lets go: up to the pressed objects, end to the dragged ones, exit from the
    // focused ones; the pointer states are dropped.
    void ReleaseAllPointers();

private:
    void ProcessPress(PointerEventData& data, bool pressed, bool released);
    void ProcessMoveAndDrag(PointerEventData& data);
    void UpdateFocus(PointerEventData& data, SceneObject* hit);
    std::vector<std::unique_ptr<PointerEventData>> pointers_;
};

// ---------------------------------------------------------------------------------------------

template <class H, class E>
bool Execute(SceneObject* target, E& data, void (H::*call)(E&)) {
    if (!target) return false;
    std::vector<Ref<Component>> found;
    for (std::size_t i = 0; i < target->componentCount(); ++i)
        if (dynamic_cast<H*>(&target->component(i))) found.emplace_back(target->component(i));
    bool any = false;
    for (const auto& ref : found) {
        Component* c = ref.get();
        if (!c || !c->activeAndEnabled()) continue;
        any = true;
        (dynamic_cast<H*>(c)->*call)(data);
    }
    return any;
}

template <class H>
SceneObject* FindHandler(SceneObject* from) {
    for (SceneObject* o = from; o; o = o->parent())
        for (std::size_t i = 0; i < o->componentCount(); ++i)
            if (dynamic_cast<H*>(&o->component(i)) && o->component(i).activeAndEnabled()) return o;
    return nullptr;
}

}  // namespace qor::engine
