// The engine stand-in's process-wide context: the two folders the host is given, the services
// that live as long as the engine (preferences), the scene objects and scenes, and the frame
// loop with its time. One engine exists at a time; the host's main and each test fixture create
// it, and everything else reaches it through Get(). Main thread only, except where noted.
//
// One frame (Tick), in this order:
//   1. time: the clock advances (fixed step, or real time paced to the target frame rate; a
//      fixed step is paced to real time while outside work is pending, when configured)
//   2. web requests (web/WebRequest.h) whose worker has ended by now get their result
//      published, in order of starting; a request is never done in the frame that started it
//   3. a pending scene load: every object that is not persistent is destroyed (destruction calls
//      included), the sky material is dropped, then the scene's builder runs and its
//      components get OnCreated/OnEnabled
//   4. start: OnStarted for every component that is waiting and enabled and active, including
//      those that other OnStarted calls add (so objects created during frame N start in N+1)
//   4a. input (input/Input.h, input/EventSystem.h): the input feeders give this frame's events,
//      the input state starts the frame with every event queued since the last one, then the
//      current event system ticks its input modules and runs the active one
//   5. OnFrame of every started, enabled, active component, in order of starting
//   6. routines whose wait is over, in order of starting
//   7. the physics step (physics/Physics.h): rigid bodies move (MovePosition, velocity), then
//      trigger entries and exits are reported; one step per frame, over the frame's game time
//   8. OnLateFrame, like step 5
//   9. render (Camera.h): for each enabled camera on an active object, in order of creation,
//      OnWillRender of every component that gets OnFrame's calls and overrides it, in order of
//      starting; nothing is drawn
//   10. routines waiting for the end of the frame (FrameEnd)
//   11. destructions requested so far, and those requested by the destruction calls
//   12. a pending quit request: all quit handlers are asked; if all agree, every object is
//      destroyed and the loop ends
// Steps 2, 4a and 7 belong to the areas built on the scene; each area installs its step when the
// process first uses it (Engine_private.h, InstallAreaStep), and until then the frame skips it.
// Destruction of an object: its subtree's calls run children before parent (depth first), each
// object's components in order of addition, each component OnDisabled (if enabled and active)
// then OnDestroying; then the whole subtree is released and every Ref to it reports gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/core/Prefs.h"

namespace qor::engine {

class Camera;
class CameraShake;
class Component;
class Engine;
class Material;
class SceneObject;

// Every field has a default, so callers name only what they set (the first two, usually).
struct EngineConfig {
    std::string streamingAssetsPath{};       // the application package's streaming assets (read-only)
    std::string persistentDataPath{};        // the per-user writable data folder; created if missing
    std::optional<double> fixedDeltaTime{};  // seconds per frame of a fixed-step clock (tests,
                                             // `--fixed-dt`); none: the real clock
    int screenWidth = 1080;                  // pixels; portrait by default
    int screenHeight = 1920;
    std::vector<std::string> fonts{};        // names of the fonts the game ships (no font data here)
    bool editorView = false;                 // the engine shows scenes to a level designer instead
                                             // of running the game (`qorhost gizmos`): components
                                             // that exist for the editor keep themselves
    bool paceOutsideWork = false;            // fixed step: while outside work is pending
                                             // (OutsideWork.h), a frame lasts at least its step
                                             // in real time (`qorhost run --fixed-dt`)
};

// Time as of the start of the current frame. Under a fixed step, real time is frames × step.
struct FrameTime {
    std::int64_t frameCount = 0;  // frames begun; 0 before the first Tick
    double gameSeconds = 0;       // game time since the engine was created (scaled)
    double realSeconds = 0;       // real time since the engine was created (unscaled)
    double gameDelta = 0;         // this frame's step of game time: realDelta × time scale
    double realDelta = 0;         // this frame's step of real time
};

// Builds a scene: creates its objects through the engine (they go into the scene being built).
using SceneBuilder = std::function<void(Engine&)>;
// Answers a quit request: true lets the quit go ahead.
using QuitHandler = std::function<bool()>;
using QuitHandlerId = std::uint64_t;  // 0 is never handed out

class Engine {
public:
    // Becomes the current engine; throws std::logic_error while another one exists, and
    // std::invalid_argument for a fixed step that is not positive.
    // Trailing "/" of both paths is dropped, so "{0}/{1}" joins give single separators.
    explicit Engine(EngineConfig config);
    // Releases every remaining object without lifecycle calls (their C++ destructors run; the
    // engine is still current meanwhile). A quit (RequestQuit) is the end with destruction calls.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static Engine* Current() noexcept;  // null when no engine exists; any thread
    static Engine& Get();               // throws std::logic_error when no engine exists

    const std::string& streamingAssetsPath() const { return config_.streamingAssetsPath; }
    const std::string& persistentDataPath() const { return config_.persistentDataPath; }
    Prefs& prefs() { return *prefs_; }
    int screenWidth() const noexcept { return config_.screenWidth; }
    int screenHeight() const noexcept { return config_.screenHeight; }
    // Whether the game ships a font of this name (EngineConfig::fonts; exact spelling).
    bool HasFont(std::string_view name) const noexcept;

    // --- Objects ---
    // A new active root object of the current scene (of the scene being built, inside a
    // builder), or a child of `parent`.
    SceneObject& CreateObject(std::string name, SceneObject* parent = nullptr);
    // The first object active in the hierarchy with this name, searching depth first through
    // the current scene's roots and then the persistent ones, each in order of creation.
    // Objects whose destruction is requested but not yet carried out are still found.
    SceneObject* FindActiveObject(std::string_view name) const;
    std::vector<SceneObject*> RootObjects() const;  // scene roots, then persistent roots
    // Destruction at the end of the frame (see the top of this file). Repeated: no-op.
    void Destroy(SceneObject& object);
    void Destroy(Component& component);
    // Keeps the object's root, and with it the object, across scene loads until destroyed.
    void KeepAcrossLoads(SceneObject& object);

    // --- Scenes ---
    // Registers (or replaces) the builder of scene `buildIndex`.
    void RegisterScene(int buildIndex, SceneBuilder builder);
    // Requests the scene in single mode (it replaces every loaded scene); carried out at the
    // start of the next frame. A later request in the same frame replaces an earlier one.
    // False, with an error log, when no builder is registered for the index.
    bool LoadScene(int buildIndex);
    int currentScene() const noexcept;  // build index of the loaded scene; -1 before the first
    // Carries out a load of `buildIndex` at once, outside a frame, as step 3 of a frame would
    // (destructions, the builder, its creation calls); nothing starts before the next Tick. For
    // the editor view, which shows a scene without running it. False, with an error log, when no
    // builder is registered; std::logic_error inside a frame.
    bool LoadSceneNow(int buildIndex);
    bool editorView() const noexcept { return config_.editorView; }
    // The engine has no asset bundles: kept for callers that unload them all; does nothing.
    void ReleaseAllBundles() noexcept {}

    // --- Rendering (Camera.h) ---
    // The scene's sky material: none by default; a scene load drops it before the new scene's
    // builder runs, so each scene starts without a sky unless its builder installs one.
    const std::shared_ptr<Material>& skyMaterial() const noexcept;
    void SetSkyMaterial(std::shared_ptr<Material> material);
    // The camera-shake facility, one per engine.
    CameraShake& cameraShake();

    // --- Frame loop ---
    // Runs one frame; false once the engine has quit (then it does nothing more). Not reentrant.
    bool Tick();
    // Ticks until the engine quits or `maxFrames` frames have run; gives the frames run.
    std::int64_t Run(std::optional<std::int64_t> maxFrames = std::nullopt);
    // Asks to quit at the end of the current frame (of the next one outside a frame).
    void RequestQuit() noexcept;
    // The same, naming the code the process should end with (a script's os.exit); a later
    // request without a code keeps it.
    void RequestQuit(int exitCode) noexcept;
    // The code of the last request that named one; 0 when none did.
    int exitCode() const noexcept;
    bool hasQuit() const noexcept;
    // Handlers are asked in order of addition, all of them; the quit goes ahead only when all
    // answer true. A handler that throws is logged and counts as agreeing.
    QuitHandlerId AddQuitHandler(QuitHandler handler);
    void RemoveQuitHandler(QuitHandlerId id);
    // Raised by the host; each call is passed on to every created, enabled, active component.
    void SetPaused(bool paused);
    void SetFocused(bool focused);
    // Input: whether more than one simultaneous touch is reported (on by default). Touches come
    // only from input feeders (Input.h), which this setting does not limit; it is kept for the
    // code that makes it.
    void SetMultiTouch(bool on) noexcept;
    bool multiTouch() const noexcept;

    // --- Time ---
    const FrameTime& time() const noexcept;
    static constexpr double kMaxTimeScale = 100.0;  // the largest time scale
    double timeScale() const noexcept;
    // Game time per real time. Clamped so that game time stays finite and never runs back:
    // negative values and NaN count as 0, values above kMaxTimeScale (infinity too) as it.
    void SetTimeScale(double scale);
    int targetFrameRate() const noexcept;
    // Frames per second the real clock paces Tick to; 0 or less: unpaced. Fixed step: no effect.
    void SetTargetFrameRate(int fps);
    bool fixedStep() const noexcept { return config_.fixedDeltaTime.has_value(); }
    // Real time since the engine was created, read now (fixed step: the frame's value).
    double RealTimeSinceStart() const;

    struct Core;  // the scene graph, lists and clock (Engine_private.h)

private:
    friend class SceneObject;
    friend class Component;

    EngineConfig config_;
    std::unique_ptr<Prefs> prefs_;
    std::unique_ptr<Core> core_;
};

}  // namespace qor::engine
