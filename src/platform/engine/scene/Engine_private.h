// The engine's internal state and steps, shared by Engine.cpp, SceneObject.cpp and
// Component.cpp: the scene graph's roots, the lifecycle lists, the routine runner and the clock.
// The areas built on the scene (physics, input, web requests) keep their state here too and
// install their frame steps through InstallAreaStep.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/Ref.h"
#include "platform/engine/scene/Routine.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor::engine {

namespace detail {

struct WebTransfer;  // a web request's worker state (WebRequest.cpp)
struct PhysicsScene;  // the physics' contacts and settings (Physics_private.h)
struct InputScene;    // the input state and the event systems (Input_private.h)
struct SnapshotLayers;  // what other layers add to the scene's pictures (SceneSnapshot.cpp)

// Where Tick is; decides which frame a FrameEnd wait belongs to.
enum class Phase {
    Idle, Time, Web, SceneLoad, Start, Input, Frame, Routines, Physics, Late, Render, FrameEnd, Destroy, Quit
};

enum class WaitKind { Frame, GameTime, RealTime, FrameEnd, Routine };

struct RunningRoutine {
    Routine body;
    Component* owner = nullptr;        // null once ended; the owner ends its routines before it goes
    WaitKind wait = WaitKind::Frame;
    std::int64_t readyFrame = 0;       // Frame, FrameEnd: first frame in which it may resume
    double readyAt = 0;                // GameTime, RealTime: the time at which it may resume
    std::weak_ptr<RunningRoutine> awaited;  // Routine: the routine waited for
    std::int64_t steppedInFrame = -1;  // last frame whose routine step (or its start) stepped it
    bool executing = false;            // inside MoveNext: the body must not be released now
    bool ended = false;                // finished, failed or stopped
};

}  // namespace detail

struct Engine::Core {
    explicit Core(Engine& e) : engine(e) {}
    static Core& Of(Engine& e) noexcept { return *e.core_; }

    Engine& engine;

    std::uint64_t nextId = 1;          // EngineObject::id of the next object or component
    // Takes ownership of a new object or component: its handle target and its id.
    void Own(const std::shared_ptr<EngineObject>& o) {
        o->self_ = o;
        o->id_ = nextId++;
    }

    // Scene graph. Scene roots and persistent roots share one list in order of creation;
    // SceneObject::persistent_ tells them apart.
    std::vector<std::shared_ptr<SceneObject>> roots;
    std::map<int, SceneBuilder> scenes;
    int currentScene = -1;
    std::optional<int> pendingScene;   // LoadScene's request for the next frame
    bool building = false;             // inside a scene builder or a prefab: OnCreated is held back
    std::vector<Ref<Component>> heldCreations;  // added while building, created after it

    // Lifecycle lists.
    std::vector<Ref<Component>> startQueue;  // waiting for OnStarted
    std::vector<Component*> frameList;       // started components that override OnFrame; null: gone
    std::vector<Component*> lateList;        // likewise for OnLateFrame
    std::vector<Component*> renderList;      // likewise for OnWillRender
    bool listsHaveHoles = false;
    std::vector<Ref<EngineObject>> destroyQueue;  // requested, carried out at the end of the frame

    // Routines, in order of starting; ended ones are dropped after the frame's destructions.
    std::vector<std::shared_ptr<detail::RunningRoutine>> routines;
    std::uint64_t routinesEnded = 0;   // counts ends, so the routine step sees when to look again

    // Web requests started and not yet published, in order of starting (WebRequest.cpp).
    std::vector<std::shared_ptr<detail::WebTransfer>> webTransfers;

    // Physics state, made by its first use (Physics.cpp).
    std::shared_ptr<detail::PhysicsScene> physics;

    // Input and UI events, made by their first use (Input.cpp).
    std::shared_ptr<detail::InputScene> input;

    // Snapshot layers, made by the first one added (SceneSnapshot.cpp).
    std::shared_ptr<detail::SnapshotLayers> snapshotLayers;

    // Rendering (Camera.cpp).
    std::vector<Ref<Camera>> cameras;        // created cameras, in order of creation; gone ones pruned
    std::shared_ptr<Material> skyMaterial;   // the scene's sky; none by default and after a load
    std::shared_ptr<CameraShake> cameraShake;  // made by its first use

    // Frame loop and quit.
    detail::Phase phase = detail::Phase::Idle;
    bool quitRequested = false;
    bool quit = false;
    int exitCode = 0;                  // of the last quit request that named one
    bool multiTouch = true;            // input: more than one touch is reported
    std::vector<std::pair<QuitHandlerId, QuitHandler>> quitHandlers;
    QuitHandlerId nextQuitId = 1;

    // Clock.
    FrameTime time;
    double timeScale = 1.0;
    int targetFrameRate = 0;           // 0: unpaced
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastFrameStart = start;

    // Lifecycle (Component.cpp).
    // Creates c now, or holds it back while building. One without calls of its own (hasCalls
    // false) is created now either way: nothing can tell when it was, and what the builder
    // creates after it is that much shorter.
    void AfterAttach(Component& c, bool hasCalls);
    void Create(Component& c);
    void RefreshEnabled(Component& c);  // makes OnEnabled/OnDisabled and queues the start
    void RunStarts();
    void RunList(std::vector<Component*>& list, void (Component::*call)());
    void TearDown(Component& c);        // the component's destruction calls; it stays attached
    void ClearSlots(Component& c);
    void CompactLists();
    void RunRender();                   // the render step (Camera.cpp)

    // Routines (Component.cpp).
    void Step(const std::shared_ptr<detail::RunningRoutine>& r);
    void SetWait(detail::RunningRoutine& r);
    void End(detail::RunningRoutine& r);
    void StopRoutinesOf(Component& c);
    void RunRoutines();
    void RunFrameEndRoutines();

    // Objects and scenes (Engine.cpp).
    std::shared_ptr<SceneObject> Detach(SceneObject& o);  // takes it out of its parent or the roots
    void DestroyNow(SceneObject& o);
    void RunDestructions();
    void DestroyEverything();
    void LoadPendingScene();
    void AdvanceTime(const EngineConfig& config);
    void HandleQuit();
};

// The places in the frame (Engine.h) that belong to the areas built on the scene, which link
// above it: the frame loop runs whatever step the area installed there.
enum class AreaStep {
    Web,      // 2: publishes the web requests whose worker has ended (web/WebRequest.cpp)
    Input,    // 4a: the input feeders, the input state, the event system (input/EventSystem.cpp)
    Physics,  // 7: rigid bodies and trigger reports (physics/Physics.cpp)
    End,      // the engine's end, before its objects are released: stops the web workers
};
inline constexpr int kAreaStepCount = 4;

// Installs the step of a place, for every engine of the process from now on. An area installs
// its steps when the process first uses it (a web request started, the input state reached, a
// collider or rigid body made): before that the area has nothing to do in any engine, so an
// empty place is skipped. Installing again replaces. Any thread.
void InstallAreaStep(AreaStep place, void (*step)(Engine&)) noexcept;

// Calls a lifecycle member, logging what it throws.
void SafeCall(Component& c, void (Component::*call)());
void SafeCall(Component& c, void (Component::*call)(bool), bool arg);
void SafeCall(Component& c, void (Component::*call)(Collider&), Collider& arg);
void SafeCall(Component& c, void (Component::*call)(const Camera&), const Camera& arg);

}  // namespace qor::engine
