// Behaviour attached to a scene object: the base class whose calls the engine makes over the
// component's life, and the routines that run on it.
//
// Lifecycle (the engine makes every call; a call that throws is logged at exception level and
// the engine carries on):
//   OnCreated       once, right after SceneObject::Add returns the component to the engine; for
//                   components added by a scene builder, after the builder has returned, in
//                   order of addition. Made whether or not the object is active.
//   OnEnabled       after OnCreated and on every later change to "enabled and its object active
//                   in the hierarchy"; OnDisabled on every change away from it, also just before
//                   OnDestroying of a component that is enabled and active.
//   OnStarted       once, in the start step of the first frame that begins while the component
//                   is enabled and active (a component added during a frame starts in the next
//                   one), always before its first OnFrame.
//   OnFrame         every frame while started, enabled and active; OnLateFrame likewise, later
//                   in the frame. A class takes part only if it overrides the call (override them
//                   in a public section; see SceneObject::Add).
//   OnPauseChanged / OnFocusChanged   when the host signals a change (Engine::SetPaused,
//                   Engine::SetFocused), to every created component that is enabled and active.
//   OnTriggerEnter / OnTriggerExit   at the physics step; see Physics.h.
//   OnWillRender    at the render step, once per enabled camera on an active object (Camera.h),
//                   to components that get OnFrame's conditions (started, enabled, active); a
//                   class takes part only if it overrides the call, like OnFrame.
//   OnDestroying    once, when the engine carries out the destruction (end of the frame).
//   OnDrawGizmos    only in an editor drawing pass (EditorDrawing.h), never in the game's
//                   frames: to every created, enabled, active component whose class overrides it.
//
// Routines started on a component end when the component is destroyed or its object stops
// being active in the hierarchy; disabling the component alone leaves them running.
#pragma once

#include <cstdint>

#include "platform/engine/scene/Ref.h"
#include "platform/engine/scene/Routine.h"

namespace qor::engine {

class Camera;
class Collider;
class DebugDraw;
class SceneObject;
class Transform;

class Component : public EngineObject {
public:
    ~Component() override;

    // The owner. Valid from OnCreated on (not in the constructor) until the component is gone.
    SceneObject& object() const noexcept { return *object_; }
    Transform& transform() const noexcept;

    bool enabled() const noexcept { return enabled_; }
    void SetEnabled(bool enabled);
    // Enabled and its object active in the hierarchy.
    bool activeAndEnabled() const noexcept;

    // Asks the engine to destroy this component at the end of the frame; again: no-op.
    void Destroy();

    // Runs `body` at once up to its first yield, then once per frame as its waits allow. Gives an
    // empty handle (and logs an error) when the object is not active in the hierarchy or the
    // component's destruction is under way; a body that ends in its first step gives a handle
    // that is no longer running.
    RoutineHandle StartRoutine(Routine body);
    void StopRoutine(const RoutineHandle& routine);  // a routine of another component: no-op
    void StopAllRoutines();

    // Lifecycle calls; see the top of this file. Public so that SceneObject::Add can tell which
    // ones a class overrides.
    virtual void OnCreated() {}
    virtual void OnStarted() {}
    virtual void OnFrame() {}
    virtual void OnLateFrame() {}
    virtual void OnEnabled() {}
    virtual void OnDisabled() {}
    virtual void OnPauseChanged(bool paused) { (void)paused; }
    virtual void OnFocusChanged(bool focused) { (void)focused; }
    virtual void OnDestroying() {}
    // Physics (Physics.h), at the frame's physics step, to every component of both objects: a
    // collider of this object and `other` began to overlap (at least one being a trigger), or
    // stopped overlapping (or one of them stopped taking part) after such an entry.
    virtual void OnTriggerEnter(Collider& other) { (void)other; }
    virtual void OnTriggerExit(Collider& other) { (void)other; }
    // Rendering (Camera.h), at the frame's render step: `camera` is about to draw the scene.
    virtual void OnWillRender(const Camera& camera) { (void)camera; }
    // Editor drawing (EditorDrawing.h): what the component shows of itself in the editor view.
    virtual void OnDrawGizmos(DebugDraw& draw) { (void)draw; }
    // The class overrides OnDrawGizmos: the editor drawing pass calls it.
    bool drawsGizmos() const noexcept { return wantsGizmos_; }

protected:
    Component() = default;

private:
    friend class Engine;
    friend class SceneObject;

    SceneObject* object_ = nullptr;  // set when attached; the owner outlives the component
    bool enabled_ = true;            // the component's own switch
    bool created_ = false;           // OnCreated has been made
    bool started_ = false;           // OnStarted has been made
    bool startQueued_ = false;       // waiting in the engine's start list
    bool signalledEnabled_ = false;  // OnEnabled made and not yet answered by OnDisabled
    bool runs_ = false;              // gets OnFrame/OnLateFrame: started, enabled, active, not dying
    bool dying_ = false;             // destruction is being carried out
    bool wantsFrame_ = false;        // the class overrides OnFrame
    bool wantsLate_ = false;         // the class overrides OnLateFrame
    bool wantsRender_ = false;       // the class overrides OnWillRender
    bool wantsGizmos_ = false;       // the class overrides OnDrawGizmos
    std::int32_t frameSlot_ = -1;    // index in the engine's per-frame list; -1: not in it
    std::int32_t lateSlot_ = -1;     // index in the engine's late list; -1: not in it
    std::int32_t renderSlot_ = -1;   // index in the engine's render list; -1: not in it
    std::int32_t routineCount_ = 0;  // routines started on this component that have not ended
};

}  // namespace qor::engine
