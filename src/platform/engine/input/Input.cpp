/*
 * Feeding calls only append an Op to queued_, and BeginFrame later drains that queue through
 * Apply, so what readers see changes once per input step and not in the middle of a frame. Mouse
 * buttons and keys keep a held state plus separate down and up edges, which Apply sets only on a
 * real change. Feeders are kept as weak-style references in enabling order, and RunFeeders calls
 * them to fill the same queue. InputSceneOf makes the per-engine state on first use and hooks the
 * input step into the frame.
 */
#include "platform/engine/input/Input.h"

#include <algorithm>
#include <stdexcept>

#include "platform/engine/input/Input_private.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/Engine_private.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor::engine {

namespace {

// The check runs while the argument is built, before push_back, so a bad button throws in the
// caller and leaves the queue unchanged. Apply relies on it: it indexes held_, down_ and up_
// without checking again.
int CheckButton(int button) {
    if (button < 0 || button >= kMouseButtons) throw std::out_of_range("mouse button out of 0..2");
    return button;
}

bool InRange(int button) noexcept { return button >= 0 && button < kMouseButtons; }

}  // namespace

namespace detail {

InputScene& InputSceneOf(Engine& engine) {
    auto& p = Engine::Core::Of(engine).input;
    if (!p) {
        p = std::make_shared<InputScene>();
        InstallAreaStep(AreaStep::Input, &StepInput);  // from now on the frame steps the input
    }
    return *p;
}

}  // namespace detail

Input& Input::Of(Engine& engine) { return detail::InputSceneOf(engine).input; }

// The range test must stay on the left of &&, since it keeps a bad number from indexing the array.
bool Input::GetMouseButton(int button) const noexcept { return InRange(button) && held_[button]; }
bool Input::GetMouseButtonDown(int button) const noexcept { return InRange(button) && down_[button]; }
bool Input::GetMouseButtonUp(int button) const noexcept { return InRange(button) && up_[button]; }

// The sets use std::less<>, so a string_view is looked up without building a std::string.
bool Input::GetKey(std::string_view key) const { return keysHeld_.contains(key); }
bool Input::GetKeyDown(std::string_view key) const { return keysDown_.contains(key); }
bool Input::GetKeyUp(std::string_view key) const { return keysUp_.contains(key); }

void Input::SetMousePresent(bool present) { queued_.push_back({OpKind::MousePresent, present ? 1 : 0}); }
void Input::SetTouchSupported(bool supported) { queued_.push_back({OpKind::TouchSupported, supported ? 1 : 0}); }
void Input::MoveMouse(glm::vec2 position) { queued_.push_back({OpKind::MouseMove, 0, position}); }
void Input::PressMouse(int button) { queued_.push_back({OpKind::MouseDown, CheckButton(button)}); }
void Input::ReleaseMouse(int button) { queued_.push_back({OpKind::MouseUp, CheckButton(button)}); }
void Input::BeginTouch(int fingerId, glm::vec2 position) {
    queued_.push_back({OpKind::TouchBegin, fingerId, position});
}
void Input::MoveTouch(int fingerId, glm::vec2 position) { queued_.push_back({OpKind::TouchMove, fingerId, position}); }
void Input::EndTouch(int fingerId) { queued_.push_back({OpKind::TouchEnd, fingerId}); }
void Input::PressKey(std::string key) { queued_.push_back({OpKind::KeyDown, 0, {}, std::move(key)}); }
void Input::ReleaseKey(std::string key) { queued_.push_back({OpKind::KeyUp, 0, {}, std::move(key)}); }

// Ended touches stay in touches_ until the next BeginFrame, so they are skipped here. A finger
// lifted and put down again within one step thus gets a second entry with the same id.
Touch* Input::FindTouch(int fingerId) noexcept {
    for (Touch& t : touches_)
        if (t.fingerId == fingerId && t.phase != TouchPhase::Ended && t.phase != TouchPhase::Canceled) return &t;
    return nullptr;
}

void Input::Apply(const Op& op) {
    const int n = op.number;
    switch (op.kind) {
    case OpKind::MousePresent: mousePresent_ = n != 0; break;
    case OpKind::TouchSupported: touchSupported_ = n != 0; break;
    case OpKind::MouseMove:
        mousePresent_ = true;
        mousePosition_ = op.position;
        break;
    case OpKind::MouseDown:
        mousePresent_ = true;
        // A press and a release in one step leave held_ false with both down_ and up_ true, so a
        // quick click is still seen.
        if (!held_[n]) held_[n] = down_[n] = true;
        break;
    case OpKind::MouseUp:
        mousePresent_ = true;
        if (held_[n]) {
            held_[n] = false;
            up_[n] = true;
        }
        break;
    case OpKind::TouchBegin:
        touchSupported_ = true;
        if (FindTouch(n)) return Apply({OpKind::TouchMove, n, op.position});
        touches_.push_back(Touch{n, op.position, glm::vec2(0.0f), TouchPhase::Began});
        break;
    case OpKind::TouchMove:
        if (Touch* t = FindTouch(n)) {
            // Several moves in one step add up: from x = 10 to 15 and then to 25 gives 5 + 10 =
            // 15. The old position is needed here, so it is overwritten afterwards.
            t->deltaPosition += op.position - t->position;
            t->position = op.position;
            // A touch that begins and moves in one step stays Began, otherwise readers would miss
            // its start.
            if (t->phase != TouchPhase::Began) t->phase = TouchPhase::Moved;
        }
        break;
    case OpKind::TouchEnd:
        if (Touch* t = FindTouch(n)) t->phase = TouchPhase::Ended;
        break;
    case OpKind::KeyDown:
        if (keysHeld_.insert(op.key).second) keysDown_.insert(op.key);
        break;
    case OpKind::KeyUp:
        if (keysHeld_.erase(op.key) > 0) keysUp_.insert(op.key);
        break;
    }
}

// The edges of the last frame are cleared before the queue is applied; the other way round, the
// new edges would be wiped before anyone read them.
void Input::BeginFrame() {
    std::fill(std::begin(down_), std::end(down_), false);
    std::fill(std::begin(up_), std::end(up_), false);
    keysDown_.clear();
    keysUp_.clear();
    std::erase_if(touches_,
                  [](const Touch& t) { return t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled; });
    for (Touch& t : touches_) {
        t.phase = TouchPhase::Stationary;
        t.deltaPosition = glm::vec2(0.0f);
    }
    // A moved-from vector has no specified content, so the clear makes sure the queue starts
    // empty.
    const auto ops = std::move(queued_);
    queued_.clear();
    for (const Op& op : ops) Apply(op);
}

void Input::AddFeeder(Component& feeder) {
    // Removing first keeps a feeder from being listed twice, and puts one that is added again at
    // the end of the order.
    RemoveFeeder(feeder);
    feeders_.emplace_back(feeder);
}

void Input::RemoveFeeder(Component& feeder) {
    std::erase_if(feeders_, [&](const Ref<Component>& r) { return r.get() == &feeder || r.gone(); });
}

void Input::RunFeeders(std::int64_t frame) {
    const auto feeders = feeders_;  // a feeder may enable or disable others
    // The enabled test is made just before each call, so a feeder disabled by an earlier one is
    // skipped, while one added during the loop waits for the next run.
    for (const auto& ref : feeders)
        if (auto* f = dynamic_cast<InputFeeder*>(ref.get()); f && f->activeAndEnabled()) f->Feed(*this, frame);
}

void InputFeeder::OnEnabled() { Input::Of(object().engine()).AddFeeder(*this); }
void InputFeeder::OnDisabled() { Input::Of(object().engine()).RemoveFeeder(*this); }

}  // namespace qor::engine
