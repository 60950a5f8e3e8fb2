// The engine's input state: the mouse, the touches and named keys as of the current frame. The
// engine has no devices: everything here is set by feeders (InputFeeder, such as the scripted
// input of ScriptedInput.h) at the frame's input step, and read by the UI event system and the
// game. One state per engine (Input::Of). Main thread only.
//
// Whatever is fed, by a feeder or by anyone between frames, is queued and takes effect at the
// next input step (Engine.h, step 4a): every enabled feeder's Feed, in order of enabling; then
// BeginFrame (the "this frame" flags are dropped, ended touches go, the others become
// stationary, then the queued events apply in order); then the event system runs
// (EventSystem.h). So an event fed during frame N's OnFrame is seen in frame N + 1, and a
// feeder's events for frame N in frame N.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Ref.h"

namespace qor::engine {

class Engine;

enum class TouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Canceled = 4 };

struct Touch {
    int fingerId = 0;
    glm::vec2 position{0.0f};       // screen pixels, origin bottom-left (Camera.h)
    glm::vec2 deltaPosition{0.0f};  // moved since the previous frame
    TouchPhase phase = TouchPhase::Began;
};

inline constexpr int kMouseButtons = 3;  // 0 primary, 1 secondary, 2 middle

class Input {
public:
    // The state of `engine`, made on first use.
    static Input& Of(Engine& engine);

    // --- Reading ---
    bool mousePresent() const noexcept { return mousePresent_; }
    bool touchSupported() const noexcept { return touchSupported_; }
    glm::vec2 mousePosition() const noexcept { return mousePosition_; }
    // Held, went down this frame, went up this frame; a button outside 0..2 is never held.
    bool GetMouseButton(int button) const noexcept;
    bool GetMouseButtonDown(int button) const noexcept;
    bool GetMouseButtonUp(int button) const noexcept;
    // Touches present this frame, in order of beginning (an ended one stays for its frame).
    const std::vector<Touch>& touches() const noexcept { return touches_; }
    int touchCount() const noexcept { return static_cast<int>(touches_.size()); }
    // Keys by name (any text, exact spelling: "submit", "cancel", "space", ...).
    bool GetKey(std::string_view key) const;
    bool GetKeyDown(std::string_view key) const;
    bool GetKeyUp(std::string_view key) const;

    // --- Feeding (queued; see the top of this file) ---
    void SetMousePresent(bool present);
    void SetTouchSupported(bool supported);
    // Moving, pressing or releasing the mouse also makes it present. A press of a held button
    // and a release of a free one change nothing. Buttons outside 0..2 throw std::out_of_range
    // at once.
    void MoveMouse(glm::vec2 position);
    void PressMouse(int button);
    void ReleaseMouse(int button);
    // Touches also make touch supported. Beginning a finger that is down moves it instead;
    // moving or ending a finger that is not down does nothing. A touch begun and ended at one
    // step is seen only as ended.
    void BeginTouch(int fingerId, glm::vec2 position);
    void MoveTouch(int fingerId, glm::vec2 position);
    void EndTouch(int fingerId);
    void PressKey(std::string key);
    void ReleaseKey(std::string key);

    // The frame's start: see the top of this file. The engine calls it.
    void BeginFrame();

    // Feeders take part from their OnEnabled to their OnDisabled.
    void AddFeeder(Component& feeder);
    void RemoveFeeder(Component& feeder);
    // Each enabled feeder's Feed for `frame`; the engine calls it after BeginFrame.
    void RunFeeders(std::int64_t frame);

private:
    enum class OpKind { MousePresent, TouchSupported, MouseMove, MouseDown, MouseUp, TouchBegin, TouchMove, TouchEnd,
                        KeyDown, KeyUp };
    struct Op {
        OpKind kind;
        int number = 0;           // button, finger id, or a flag
        glm::vec2 position{0.0f};
        std::string key{};
    };
    void Apply(const Op& op);
    Touch* FindTouch(int fingerId) noexcept;

    std::vector<Op> queued_;  // fed, applied at the next BeginFrame
    bool mousePresent_ = false;     // until a feeder says otherwise or uses the mouse
    bool touchSupported_ = true;    // the platform is a phone: its screen takes touches
    glm::vec2 mousePosition_{0.0f};
    bool held_[kMouseButtons] = {};
    bool down_[kMouseButtons] = {};  // went down this frame
    bool up_[kMouseButtons] = {};    // went up this frame
    std::vector<Touch> touches_;
    std::set<std::string, std::less<>> keysHeld_, keysDown_, keysUp_;
    std::vector<Ref<Component>> feeders_;  // in order of enabling; gone ones pruned
};

// A component that puts events into the input state at the input step.
class InputFeeder : public Component {
public:
    void OnEnabled() override;
    void OnDisabled() override;
    // Applies the events of `frame` (the engine's frame count) to `input`.
    virtual void Feed(Input& input, std::int64_t frame) = 0;
};

}  // namespace qor::engine
