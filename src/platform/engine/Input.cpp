/*
 * Keeps the mouse, touch and key state of an engine, as held state plus down and up marks that
 * last one frame. Feeders register themselves when enabled, and RunFeeders() lets them report
 * events through the press, move and release methods. BeginFrame() must run before a frame's
 * events come in, or it would erase their marks before anyone could query them.
 */
#include "platform/engine/Input.h"

#include <algorithm>
#include <stdexcept>

#include "platform/engine/Engine.h"
#include "platform/engine/Engine_private.h"
#include "platform/engine/Input_private.h"
#include "platform/engine/SceneObject.h"

namespace qor::engine {

namespace {

// Events with a bad button throw, whereas the queries use InRange() and answer false.
int CheckButton(int button) {
    if (button < 0 || button >= kMouseButtons) throw std::out_of_range("mouse button out of 0..2");
    return button;
}

bool InRange(int button) noexcept { return button >= 0 && button < kMouseButtons; }

}  // namespace

namespace detail {

InputScene& InputSceneOf(Engine& engine) {
    // Bound by reference, so the scene made on first use is stored in the engine's core and found
    // again by later calls.
    auto& p = Engine::Core::Of(engine).input;
    if (!p) p = std::make_shared<InputScene>();
    return *p;
}

}  // namespace detail

Input& Input::Of(Engine& engine) { return detail::InputSceneOf(engine).input; }

bool Input::GetMouseButton(int button) const noexcept { return InRange(button) && held_[button]; }
bool Input::GetMouseButtonDown(int button) const noexcept { return InRange(button) && down_[button]; }
bool Input::GetMouseButtonUp(int button) const noexcept { return InRange(button) && up_[button]; }

bool Input::GetKey(std::string_view key) const { return keysHeld_.contains(key); }
bool Input::GetKeyDown(std::string_view key) const { return keysDown_.contains(key); }
bool Input::GetKeyUp(std::string_view key) const { return keysUp_.contains(key); }

void Input::MoveMouse(glm::vec2 position) {
    mousePresent_ = true;
    mousePosition_ = position;
}

void Input::PressMouse(int button) {
    CheckButton(button);
    mousePresent_ = true;
    // A repeated press while held raises no second down mark. Press and release within one frame
    // leave both marks set and `held_` false.
    if (held_[button]) return;
    held_[button] = down_[button] = true;
}

void Input::ReleaseMouse(int button) {
    CheckButton(button);
    mousePresent_ = true;
    if (!held_[button]) return;
    held_[button] = false;
    up_[button] = true;
}

// Finished touches stay listed until the next BeginFrame(); skipping them lets the same finger id
// begin again within the frame.
Touch* Input::FindTouch(int fingerId) noexcept {
    for (Touch& t : touches_)
        if (t.fingerId == fingerId && t.phase != TouchPhase::Ended && t.phase != TouchPhase::Canceled) return &t;
    return nullptr;
}

void Input::BeginTouch(int fingerId, glm::vec2 position) {
    touchSupported_ = true;
    if (FindTouch(fingerId)) return MoveTouch(fingerId, position);
    touches_.push_back(Touch{fingerId, position, glm::vec2(0.0f), TouchPhase::Began});
}

void Input::MoveTouch(int fingerId, glm::vec2 position) {
    Touch* t = FindTouch(fingerId);
    if (!t) return;
    // Adds up all moves of a frame, and needs the old position: 0 to 3 to 5 gives a delta of 5.
    t->deltaPosition += position - t->position;
    t->position = position;
    // A touch that began this frame keeps Began, so its start isn't hidden by an early move.
    if (t->phase != TouchPhase::Began) t->phase = TouchPhase::Moved;
}

void Input::EndTouch(int fingerId) {
    if (Touch* t = FindTouch(fingerId)) t->phase = TouchPhase::Ended;
}

void Input::PressKey(const std::string& key) {
    if (keysHeld_.insert(key).second) keysDown_.insert(key);
}

void Input::ReleaseKey(const std::string& key) {
    if (keysHeld_.erase(key) > 0) keysUp_.insert(key);
}

void Input::BeginFrame() {
    std::fill(std::begin(down_), std::end(down_), false);
    std::fill(std::begin(up_), std::end(up_), false);
    keysDown_.clear();
    keysUp_.clear();
    // Finished touches must go before the loop below, which would otherwise bring them back as
    // Stationary.
    std::erase_if(touches_, [](const Touch& t) { return t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled; });
    for (Touch& t : touches_) {
        t.phase = TouchPhase::Stationary;
        t.deltaPosition = glm::vec2(0.0f);
    }
}

void Input::AddFeeder(Component& feeder) {
    // Prevents double registration and also drops references to components that are gone; a feeder
    // added again moves to the end.
    RemoveFeeder(feeder);
    feeders_.emplace_back(feeder);
}

void Input::RemoveFeeder(Component& feeder) {
    std::erase_if(feeders_, [&](const Ref<Component>& r) { return r.get() == &feeder || r.gone(); });
}

void Input::RunFeeders(std::int64_t frame) {
    const auto feeders = feeders_;  // a feeder may enable or disable others
    // Checked at each turn, since an earlier feeder may have disabled this one after the copy was
    // made.
    for (const auto& ref : feeders)
        if (auto* f = dynamic_cast<InputFeeder*>(ref.get()); f && f->activeAndEnabled()) f->Feed(*this, frame);
}

void InputFeeder::OnEnabled() { Input::Of(object().engine()).AddFeeder(*this); }
void InputFeeder::OnDisabled() { Input::Of(object().engine()).RemoveFeeder(*this); }

}  // namespace qor::engine
