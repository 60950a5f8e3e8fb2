/*
 * Each frame, StepInput takes in the fed input and steps the current event system, which picks one
 * active input module from its object and lets it process. A pointer module then turns touches and
 * the mouse into events: it hit-tests the scene, moves the focus, handles press and release, then
 * drags. Each pointer's state lives in a PointerEventData record that lasts from one frame to the
 * next, so these steps must keep their order, each reading what the one before stored. Module
 * calls made by the event system run guarded, so one that fails is logged and the frame continues.
 */
#include "platform/engine/input/EventSystem.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>

#include "platform/engine/core/Log.h"
#include "platform/engine/input/Input_private.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/RectNode.h"

namespace qor::engine {

namespace {

constexpr double kDoubleClickSeconds = 0.3;  // a second click within this counts up clickCount

// Runs one step of the event system or a feeder; what it throws is logged and the frame goes on.
void Guarded(const char* what, const std::function<void()>& f) {
    // Only exceptions derived from std::exception stop here; others pass on to the caller. A step
    // that throws is cut short, so a result it was to set by reference keeps its initial value,
    // which Step relies on for `wants` and `supported`.
    try {
        f();
    } catch (const std::exception& e) {
        Log::Exception("{} failed: {}", what, e.what());
    }
}

// Where a node's own units land on the screen: screen = origin + scale × (point from the pivot).
struct Placement {
    glm::vec2 origin{0.0f};
    float scale = 1.0f;
};

// Recurses up to the root and composes on the way back. Scale comes only from the root's
// CanvasScaler, so a whole tree shares one factor.
Placement PlacementOf(const RectNode& node, const Engine& engine) {
    if (const RectNode* parent = node.parentNode()) {
        const Placement p = PlacementOf(*parent, engine);
        const Rect pr = parent->rect();
        // Stretched anchors are blended per axis by the pivot: anchors 0 and 1 with pivot 0.25
        // give 0.25 of the parent's size. Equal anchors give that same point whatever the pivot.
        const glm::vec2 anchor = glm::mix(node.anchorMin, node.anchorMax, node.pivot);
        const glm::vec2 ref = glm::vec2(pr.x, pr.y) + pr.size() * anchor + node.anchoredPosition;
        return {p.origin + p.scale * ref, p.scale};
    }
    const CanvasScaler* scaler = node.object().Get<CanvasScaler>();
    if (scaler && scaler->enabled()) {
        const float s = scaler->scaleFactor();
        const Rect r = node.rect();
        // With a rectangle starting at (-960, -540) and scale 0.5 the origin is (480, 270), so
        // that corner lands on 480 + 0.5 × -960 = 0, and likewise 0 in y.
        return {-s * glm::vec2(r.x, r.y), s};  // the rectangle's corner at the screen's
    }
    return {glm::vec2(engine.screenWidth(), engine.screenHeight()) * 0.5f, 1.0f};
}

// All four edges count as inside, so a point on the shared edge of two neighbours is in both, and
// the visiting order decides between them.
bool Contains(const RectNode& node, const Engine& engine, glm::vec2 screen) {
    const Placement p = PlacementOf(node, engine);
    const Rect r = node.rect();
    const glm::vec2 lo = p.origin + p.scale * glm::vec2(r.x, r.y);
    const glm::vec2 hi = lo + p.scale * r.size();
    return screen.x >= lo.x && screen.x <= hi.x && screen.y >= lo.y && screen.y <= hi.y;
}

// Visits a parent before its children, and an inactive object cuts off its whole subtree.
// RaycastTopmost depends on this order.
void VisitActive(SceneObject& o, const std::function<void(SceneObject&)>& visit) {
    if (!o.activeInHierarchy()) return;
    visit(o);
    for (std::size_t i = 0; i < o.childCount(); ++i) VisitActive(o.child(i), visit);
}

}  // namespace

// ============================================================================ events

MoveDirection AxisEventData::DirectionOf(glm::vec2 move, float deadZone) noexcept {
    // With a dead zone of 0.6, (0.5, 0.5) is None, (0.3, -0.7) is Down and (0.7, 0.7) is Right.
    // One axis at or past the zone is enough.
    if (std::abs(move.x) < deadZone && std::abs(move.y) < deadZone) return MoveDirection::None;
    if (std::abs(move.x) >= std::abs(move.y)) return move.x > 0 ? MoveDirection::Right : MoveDirection::Left;
    return move.y > 0 ? MoveDirection::Up : MoveDirection::Down;
}

// ============================================================================ EventSystem

EventSystem* EventSystem::Current(Engine& engine) { return detail::InputSceneOf(engine).current.get(); }

void EventSystem::MakeCurrent() {
    if (!activeAndEnabled()) throw std::logic_error("an event system that is not enabled cannot be current");
    detail::InputSceneOf(object().engine()).current = this;
}

void EventSystem::OnEnabled() {
    auto& scene = detail::InputSceneOf(object().engine());
    // Systems are kept in order of enabling; a later one waits in the list and doesn't displace
    // the current one.
    scene.eventSystems.emplace_back(this);
    if (!scene.current) scene.current = this;
}

void EventSystem::OnDisabled() {
    auto& scene = detail::InputSceneOf(object().engine());
    // References to destroyed systems go too, so the front taken below as successor isn't a dead
    // entry.
    std::erase_if(scene.eventSystems, [this](const Ref<EventSystem>& r) { return r.get() == this || r.gone(); });
    if (scene.current.get() == this)
        scene.current = scene.eventSystems.empty() ? Ref<EventSystem>() : scene.eventSystems.front();
    if (BaseInputModule* m = module_.get()) {
        // Cleared before the call, so whatever runs during deactivation already sees no active
        // module.
        module_ = nullptr;
        Guarded("input module deactivation", [m] { m->DeactivateModule(); });
    }
}

void EventSystem::SetSelectedGameObject(SceneObject* selected) {
    // A select or deselect handler that sets the selection again is ignored, which keeps the two
    // events from nesting.
    if (selecting_) return;
    if (selected == selected_.get()) return;
    selecting_ = true;
    // Resets the flag on every way out, a throwing handler included; otherwise the selection would
    // stay locked for good.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{selecting_};
    BaseEventData e(this);
    Execute<IDeselectHandler>(selected_.get(), e, &IDeselectHandler::OnDeselect);
    // Set between the two events: OnDeselect handlers still find the old object selected, OnSelect
    // handlers the new one. If deselecting throws, the old selection stays.
    selected_ = selected;
    Execute<ISelectHandler>(selected, e, &ISelectHandler::OnSelect);
}

// Visits every active object without stopping at a hit; each later hit overwrites the earlier one,
// so the last drawn wins. Each node is tested by its own rectangle alone, so a child reaching
// outside its parent can still be hit there.
SceneObject* EventSystem::RaycastTopmost(glm::vec2 screen) const {
    Engine& engine = object().engine();
    SceneObject* top = nullptr;
    for (SceneObject* root : engine.RootObjects())
        VisitActive(*root, [&](SceneObject& o) {
            const RectNode* node = o.Get<RectNode>();
            if (node && node->enabled() && Contains(*node, engine, screen)) top = &o;
        });
    return top;
}

// Null leaves no module active. The old module is still the current one while it deactivates, and
// because the call is guarded, its failure doesn't prevent the switch.
void EventSystem::ChangeModule(BaseInputModule* module) {
    if (module == module_.get()) return;
    if (BaseInputModule* old = module_.get()) Guarded("input module deactivation", [old] { old->DeactivateModule(); });
    module_ = module;
    if (module) Guarded("input module activation", [module] { module->ActivateModule(); });
}

void EventSystem::Step() {
    // Held as Refs because any module call below may destroy another module; each one is looked up
    // again before use.
    std::vector<Ref<BaseInputModule>> modules;
    for (BaseInputModule* m : object().GetAll<BaseInputModule>())
        if (m->activeAndEnabled()) modules.emplace_back(m);
    if (BaseInputModule* m = module_.get(); m && !m->activeAndEnabled()) ChangeModule(nullptr);

    for (const auto& ref : modules)
        if (BaseInputModule* m = ref.get()) Guarded("input module update", [m] { m->UpdateModule(); });

    bool changed = false;
    // The first module that wants activation wins, even over an active one further down the list.
    // The loop also ends when that module is active already, so later ones can't take over.
    for (const auto& ref : modules) {
        BaseInputModule* m = ref.get();
        bool wants = false;
        if (m)
            Guarded("input module activation check", [&] { wants = m->IsModuleSupported() && m->ShouldActivateModule(); });
        if (!wants) continue;
        if (module_.get() != m) {
            ChangeModule(m);
            changed = true;
        }
        break;
    }
    // Reached with an active module, this is skipped: a module that no longer wants activation
    // stays until another one does or it is disabled.
    if (!module_) {
        for (const auto& ref : modules) {
            BaseInputModule* m = ref.get();
            bool supported = false;
            if (m) Guarded("input module support check", [&] { supported = m->IsModuleSupported(); });
            if (!supported) continue;
            ChangeModule(m);
            changed = true;
            break;
        }
    }
    // A module activated in this step waits until the next one to process.
    if (BaseInputModule* m = module_.get(); m && !changed) Guarded("input module processing", [m] { m->Process(); });
}

// ============================================================================ BaseInputModule

EventSystem* BaseInputModule::eventSystem() const { return object().Get<EventSystem>(); }
Input& BaseInputModule::input() const { return Input::Of(object().engine()); }
double BaseInputModule::unscaledTime() const { return object().engine().RealTimeSinceStart(); }

// ============================================================================ PointerInputModule

PointerEventData& PointerInputModule::PointerData(int pointerId) {
    // Records are held by unique_ptr, so a reference returned here survives the vector growing
    // when another pointer is added. It ends when that pointer's record is erased.
    for (auto& p : pointers_)
        if (p->pointerId == pointerId) return *p;
    pointers_.push_back(std::make_unique<PointerEventData>(eventSystem()));
    pointers_.back()->pointerId = pointerId;
    return *pointers_.back();
}

SceneObject* PointerInputModule::mouseFocus() const {
    for (const auto& p : pointers_)
        if (p->pointerId == -1) return p->hovered.get();
    return nullptr;
}

void PointerInputModule::UpdateFocus(PointerEventData& data, SceneObject* hit) {
    if (data.hovered.get() == hit) return;
    SceneObject* old = data.hovered.get();
    // Stored before the events, so exit and enter handlers both see the new focus. Since each
    // event climbs to the nearest handler, moving between two children of one handling parent
    // sends that parent an exit and then an enter.
    data.hovered = hit;
    Execute<IPointerExitHandler>(FindHandler<IPointerExitHandler>(old), data, &IPointerExitHandler::OnPointerExit);
    Execute<IPointerEnterHandler>(FindHandler<IPointerEnterHandler>(hit), data, &IPointerEnterHandler::OnPointerEnter);
}

// Works on the object last stored by UpdateFocus, which must run first. The press is handled
// before the release, so both in one frame still make a full press.
void PointerInputModule::ProcessPress(PointerEventData& data, bool pressed, bool released) {
    SceneObject* hit = data.hovered.get();
    if (pressed) {
        data.pressing = true;
        data.eligibleForClick = true;
        data.dragging = false;
        data.used = false;
        data.delta = glm::vec2(0.0f);
        data.pressPosition = data.position;
        data.rawPointerPress = hit;
        if (EventSystem* system = eventSystem()) {
            // Pressing elsewhere than the selection moves the selection there (or clears it).
            SceneObject* selectable = FindHandler<ISelectHandler>(hit);
            if (selectable != system->currentSelectedGameObject()) system->SetSelectedGameObject(selectable);
        }
        // Without a down handler, the nearest click handler is remembered as the pressed object,
        // though it gets no down event.
        SceneObject* target = FindHandler<IPointerDownHandler>(hit);
        if (target)
            Execute<IPointerDownHandler>(target, data, &IPointerDownHandler::OnPointerDown);
        else
            target = FindHandler<IPointerClickHandler>(hit);
        const double now = unscaledTime();
        if (target && target == data.pointerPress.get() && now - data.clickTime < kDoubleClickSeconds)
            ++data.clickCount;
        else
            data.clickCount = 1;
        data.clickTime = now;
        data.pointerPress = target;
        data.pointerDrag = FindHandler<IDragHandler>(hit);
        OnPressProcessed(data);
    }
    // A release without a recorded press does nothing. The order is up, click, end of drag, and
    // the state is cleared only afterwards, so the handlers can still read it.
    if (released && data.pressing) {
        Execute<IPointerUpHandler>(data.pointerPress.get(), data, &IPointerUpHandler::OnPointerUp);
        // Looked up from what is under the pointer now, so sliding off before release gives no
        // click. An object that took the down event gets one only if it is also the nearest click
        // handler.
        SceneObject* clickTarget = FindHandler<IPointerClickHandler>(hit);
        if (data.eligibleForClick && data.pointerPress && data.pointerPress.get() == clickTarget)
            Execute<IPointerClickHandler>(clickTarget, data, &IPointerClickHandler::OnPointerClick);
        if (data.dragging) Execute<IEndDragHandler>(data.pointerDrag.get(), data, &IEndDragHandler::OnEndDrag);
        data.pressing = false;
        data.eligibleForClick = false;
        data.dragging = false;
        data.pointerPress = nullptr;
        data.rawPointerPress = nullptr;
        data.pointerDrag = nullptr;
    }
}

void PointerInputModule::ProcessMoveAndDrag(PointerEventData& data) {
    if (!data.pressing || !data.pointerDrag) return;
    if (!data.dragging) {
        const EventSystem* system = eventSystem();
        const float threshold = system ? static_cast<float>(system->pixelDragThreshold) : 0.0f;
        const glm::vec2 travel = data.position - data.pressPosition;
        // Compares squares to avoid a root: at threshold 10, travel (6, 7) gives 85 and waits,
        // while (6, 8) gives 100 and starts the drag.
        if (glm::dot(travel, travel) < threshold * threshold) return;
        Execute<IBeginDragHandler>(FindHandler<IBeginDragHandler>(data.pointerDrag.get()), data,
                                   &IBeginDragHandler::OnBeginDrag);
        data.dragging = true;
        data.eligibleForClick = false;  // a drag is no click
        // When another object takes the drag, the pressed one gets its up event now and is
        // forgotten, so the later release sends it neither a second up nor a click.
        if (data.pointerPress != data.pointerDrag) {
            Execute<IPointerUpHandler>(data.pointerPress.get(), data, &IPointerUpHandler::OnPointerUp);
            data.pointerPress = nullptr;
        }
    }
    if (data.delta != glm::vec2(0.0f)) Execute<IDragHandler>(data.pointerDrag.get(), data, &IDragHandler::OnDrag);
}

bool PointerInputModule::ProcessTouchEvents() {
    const std::vector<Touch> touches = input().touches();  // a copy: handlers may feed input
    EventSystem* system = eventSystem();
    for (const Touch& t : touches) {
        PointerEventData& data = PointerData(t.fingerId);
        const bool pressed = t.phase == TouchPhase::Began;
        const bool released = t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled;
        // A new finger's record starts at position (0, 0), so a touch beginning at (300, 200)
        // would otherwise report that whole distance as movement.
        data.delta = pressed ? glm::vec2(0.0f) : t.position - data.position;
        data.position = t.position;
        UpdateFocus(data, system ? system->RaycastTopmost(t.position) : nullptr);
        ProcessPress(data, pressed, released);
        if (released) {
            UpdateFocus(data, nullptr);  // a lifted finger hovers nothing
            // `data` dangles from here on, so the exit event has to come first. A later touch with
            // the same finger id starts from a fresh record.
            std::erase_if(pointers_, [&](const auto& p) { return p->pointerId == t.fingerId; });
        } else {
            ProcessMoveAndDrag(data);
        }
    }
    return !touches.empty();
}

void PointerInputModule::ProcessMouseEvent() {
    Input& in = input();
    EventSystem* system = eventSystem();
    // The mouse's record isn't erased after a release as a finger's is, so its position carries
    // over to the next delta.
    PointerEventData& data = PointerData(-1);
    data.delta = in.mousePosition() - data.position;
    data.position = in.mousePosition();
    UpdateFocus(data, system ? system->RaycastTopmost(data.position) : nullptr);
    ProcessPress(data, in.GetMouseButtonDown(0), in.GetMouseButtonUp(0));
    ProcessMoveAndDrag(data);
}

void PointerInputModule::ReleaseAllPointers() {
    // Taken out of the member first, so a handler that asks for a pointer's state gets a new
    // record and can't disturb this loop. No click is sent on this path.
    auto pointers = std::move(pointers_);
    pointers_.clear();
    for (auto& p : pointers) {
        if (p->pressing) Execute<IPointerUpHandler>(p->pointerPress.get(), *p, &IPointerUpHandler::OnPointerUp);
        if (p->dragging) Execute<IEndDragHandler>(p->pointerDrag.get(), *p, &IEndDragHandler::OnEndDrag);
        UpdateFocus(*p, nullptr);
    }
}

void PointerInputModule::DeactivateModule() { ReleaseAllPointers(); }

// ============================================================================ the frame step

namespace detail {

void StepInput(Engine& engine) {
    InputScene& scene = InputSceneOf(engine);
    // Feeders run before BeginFrame, and a failing feeder doesn't keep the frame's input or the
    // event system from advancing.
    Guarded("input feeding", [&] { scene.input.RunFeeders(engine.time().frameCount); });
    scene.input.BeginFrame();
    if (EventSystem* system = scene.current.get(); system && system->activeAndEnabled()) system->Step();
}

}  // namespace detail

}  // namespace qor::engine
