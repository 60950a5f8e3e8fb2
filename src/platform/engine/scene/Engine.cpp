/*
 * Runs the scene: owns the tree of objects, advances it frame by frame and tears it down. Tick
 * takes the core through a fixed order of phases, from the clock and scene load through starts,
 * input, OnFrame, routines, physics, late calls and rendering to destruction and quit. Destroy,
 * LoadScene and RequestQuit only leave a request in the core, which a later step carries out, so
 * they take no object away under a running call. The process has one engine at a time, reached
 * through g_current.
 */
#include "platform/engine/scene/Engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/engine/core/AssetManager.h"
#include "platform/engine/core/Errors.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/core/OutsideWork.h"
#include "platform/engine/core/Trace.h"
#include "platform/engine/scene/Engine_private.h"

namespace qor::engine {

using detail::Phase;

namespace {

Engine* g_current = nullptr;  // the one engine of the process

// Shutting down destroys what destruction calls create, but not forever.
constexpr int kShutdownPasses = 100;

// The areas' steps by place (AreaStep); null: nothing installed.
std::array<std::atomic<void (*)(Engine&)>, kAreaStepCount> g_areaSteps{};

void RunAreaStep(AreaStep place, Engine& engine) {
    // The pointer is loaded once, so a step uninstalled between the test and the call cannot turn
    // it into null.
    if (auto* step = g_areaSteps[static_cast<std::size_t>(place)].load()) step(engine);
}

// "/data//" becomes "/data", while a lone "/" stays as it is.
std::string WithoutTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Depth first, the object before its children.
template <class F>
void Walk(SceneObject& o, F&& f) {
    f(o);
    // The count is read on every turn, so children appended during the walk are visited too.
    for (std::size_t i = 0; i < o.childCount(); ++i) Walk(o.child(i), f);
}

SceneObject* FindActive(SceneObject& o, std::string_view name) {
    if (!o.activeInHierarchy()) return nullptr;  // nor is anything below it
    if (o.name() == name) return &o;
    for (std::size_t i = 0; i < o.childCount(); ++i)
        if (SceneObject* found = FindActive(o.child(i), name)) return found;
    return nullptr;
}

}  // namespace

// The steps belong to the process, not to an engine, so they stay installed from one engine to the
// next; null removes one.
void InstallAreaStep(AreaStep place, void (*step)(Engine&)) noexcept {
    g_areaSteps[static_cast<std::size_t>(place)].store(step);
}

// ---------------------------------------------------------------------------------------------
// Engine: construction, objects, scenes

Engine::Engine(EngineConfig config) : config_(std::move(config)) {
    if (g_current) throw std::logic_error("an engine already exists");
    // Written as a negation so that NaN is refused along with 0 and negative steps.
    if (config_.fixedDeltaTime && !(*config_.fixedDeltaTime > 0))
        throw std::invalid_argument("the fixed frame step must be positive");
    config_.streamingAssetsPath = WithoutTrailingSlash(config_.streamingAssetsPath);
    config_.persistentDataPath = WithoutTrailingSlash(config_.persistentDataPath);
    std::error_code ec;
    std::filesystem::create_directories(config_.persistentDataPath, ec);
    if (ec) ThrowSystemError(ec, "cannot create the data folder", config_.persistentDataPath);
    prefs_ = std::make_unique<Prefs>(config_.persistentDataPath);
    core_ = std::make_unique<Core>(*this);
    SetPackageFolder(config_.streamingAssetsPath);
    // Set last: a constructor that throws gets no destructor call, so an earlier assignment would
    // leave a pointer to an engine that never came to be.
    g_current = this;
}

Engine::~Engine() {
    // No worker outlives the engine; the requests themselves stay usable (never done).
    RunAreaStep(AreaStep::End, *this);
    // Released while the core is intact, so that destructors which reach the engine find it.
    auto routines = std::move(core_->routines);
    // The lists are moved into locals before they are cleared, so a destructor that reaches the
    // engine does not meet a list in the middle of being emptied. Routines go first, since their
    // bodies may still refer to objects.
    routines.clear();
    auto roots = std::move(core_->roots);
    roots.clear();
    core_.reset();
    if (g_current == this) {
        g_current = nullptr;
        SetPackageFolder(std::nullopt);
    }
}

Engine* Engine::Current() noexcept { return g_current; }

Engine& Engine::Get() {
    if (!g_current) throw std::logic_error("no engine exists");
    return *g_current;
}

bool Engine::HasFont(std::string_view name) const noexcept {
    return std::find(config_.fonts.begin(), config_.fonts.end(), name) != config_.fonts.end();
}

SceneObject& Engine::CreateObject(std::string name, SceneObject* parent) {
    auto o = std::make_shared<SceneObject>(SceneObject::Key{}, *this, std::move(name));
    core_->Own(o);
    // Taken before the shared pointer is moved into its container, after which `o` is empty.
    SceneObject& created = *o;
    if (parent) {
        o->parent_ = parent;
        // A child made under an inactive parent starts out inactive in the hierarchy.
        o->activeInHierarchy_ = parent->activeInHierarchy_;
        parent->children_.push_back(std::move(o));
    } else {
        core_->roots.push_back(std::move(o));
    }
    return created;
}

// Two passes over the roots, scene ones first, so a scene object wins over a persistent one of the
// same name. Within a tree the search is depth first, and the first match ends it.
SceneObject* Engine::FindActiveObject(std::string_view name) const {
    for (bool persistent : {false, true})
        for (const auto& root : core_->roots)
            if (root->persistent_ == persistent)
                if (SceneObject* found = FindActive(*root, name)) return found;
    return nullptr;
}

std::vector<SceneObject*> Engine::RootObjects() const {
    std::vector<SceneObject*> out;
    for (bool persistent : {false, true})
        for (const auto& root : core_->roots)
            if (root->persistent_ == persistent) out.push_back(root.get());
    return out;
}

void Engine::Destroy(SceneObject& object) {
    // Queued at most once; an object already being torn down is not queued at all.
    if (object.destroyRequested_ || object.dying_) return;
    object.destroyRequested_ = true;
    core_->destroyQueue.emplace_back(&object);
}

void Engine::Destroy(Component& component) {
    if (component.destroyRequested_ || component.dying_) return;
    component.destroyRequested_ = true;
    core_->destroyQueue.emplace_back(&component);
}

// The mark sits on the root, which is where a scene load looks, so keeping one object keeps its
// whole tree.
void Engine::KeepAcrossLoads(SceneObject& object) { object.root().persistent_ = true; }

void Engine::RegisterScene(int buildIndex, SceneBuilder builder) {
    core_->scenes[buildIndex] = std::move(builder);
}

bool Engine::LoadScene(int buildIndex) {
    if (!core_->scenes.contains(buildIndex)) {
        Log::Error("no scene with build index {} is registered", buildIndex);
        return false;
    }
    // A later request replaces one not yet carried out: LoadScene(1) and then LoadScene(2) before
    // the load step loads only 2.
    core_->pendingScene = buildIndex;
    return true;
}

int Engine::currentScene() const noexcept { return core_->currentScene; }

bool Engine::LoadSceneNow(int buildIndex) {
    // Loading destroys objects at once, which inside a frame could take away the one whose call is
    // running.
    if (core_->phase != detail::Phase::Idle) throw std::logic_error("LoadSceneNow called from inside a frame");
    if (!LoadScene(buildIndex)) return false;
    core_->LoadPendingScene();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Engine: frame loop, quit, pause, time

bool Engine::Tick() {
    Core& k = *core_;
    if (k.quit) return false;
    // Thrown before the guard below exists; otherwise a nested call would set the outer frame's
    // phase back to Idle on its way out.
    if (k.phase != Phase::Idle) throw std::logic_error("Tick called from inside a frame");
    struct Idle {  // back to Idle however the frame ends
        Core& k;
        ~Idle() { k.phase = Phase::Idle; }
    } idle{k};

    k.phase = Phase::Time;
    k.AdvanceTime(config_);
    trace::Span frame("frame", "Frame", k.time.frameCount);
    k.phase = Phase::Web;
    RunAreaStep(AreaStep::Web, *this);
    k.phase = Phase::SceneLoad;
    // Steps that often have nothing to do are spans only when they have.
    {
        std::optional<trace::Span> span;
        if (k.pendingScene) span.emplace("frame", "SceneLoad");
        k.LoadPendingScene();
    }
    k.phase = Phase::Start;
    {
        std::optional<trace::Span> span;
        if (!k.startQueue.empty()) span.emplace("frame", "Start");
        k.RunStarts();
    }
    k.phase = Phase::Input;
    {
        trace::Span span("frame", "Input");  // the UI's event systems and their input modules
        RunAreaStep(AreaStep::Input, *this);
    }
    k.phase = Phase::Frame;
    {
        trace::Span span("frame", "OnFrame");
        k.RunList(k.frameList, &Component::OnFrame);
    }
    k.phase = Phase::Routines;
    {
        trace::Span span("frame", "Routines");
        k.RunRoutines();
    }
    k.phase = Phase::Physics;
    {
        trace::Span span("frame", "Physics");
        RunAreaStep(AreaStep::Physics, *this);
    }
    k.phase = Phase::Late;
    {
        trace::Span span("frame", "LateFrame");
        k.RunList(k.lateList, &Component::OnLateFrame);
    }
    k.phase = Phase::Render;
    {
        trace::Span span("frame", "Render");
        k.RunRender();
    }
    k.phase = Phase::FrameEnd;
    {
        trace::Span span("frame", "FrameEnd");
        k.RunFrameEndRoutines();
    }
    // Comes after the frame's calls, so an object destroyed in OnFrame is still there for the
    // late, render and frame-end steps.
    k.phase = Phase::Destroy;
    {
        std::optional<trace::Span> span;
        if (!k.destroyQueue.empty()) span.emplace("frame", "Destroy");
        k.RunDestructions();
    }
    // Ended routines are swept after the destructions, so those ended by a destroyed component go
    // in the same frame.
    std::erase_if(k.routines, [](const auto& r) { return r->ended; });
    k.phase = Phase::Quit;
    // Last, so a frame in which a quit is requested still runs to its end.
    k.HandleQuit();
    return !k.quit;
}

// The frame in which the engine quits is counted; a limit of 0, or an engine that has already
// quit, gives 0.
std::int64_t Engine::Run(std::optional<std::int64_t> maxFrames) {
    std::int64_t frames = 0;
    while (!core_->quit && (!maxFrames || frames < *maxFrames)) {
        Tick();
        ++frames;
    }
    return frames;
}

// Leaves the exit code alone: RequestQuit(3) followed by RequestQuit() still ends with 3.
void Engine::RequestQuit() noexcept { core_->quitRequested = true; }

void Engine::RequestQuit(int exitCode) noexcept {
    core_->exitCode = exitCode;
    core_->quitRequested = true;
}

int Engine::exitCode() const noexcept { return core_->exitCode; }

bool Engine::hasQuit() const noexcept { return core_->quit; }

QuitHandlerId Engine::AddQuitHandler(QuitHandler handler) {
    // Ids come from a rising counter, so removing a handler twice cannot hit one added later.
    const QuitHandlerId id = core_->nextQuitId++;
    core_->quitHandlers.emplace_back(id, std::move(handler));
    return id;
}

void Engine::RemoveQuitHandler(QuitHandlerId id) {
    std::erase_if(core_->quitHandlers, [id](const auto& h) { return h.first == id; });
}

namespace {

// Every created, enabled, active component, collected first: the calls may change the tree.
std::vector<Ref<Component>> Listeners(const std::vector<std::shared_ptr<SceneObject>>& roots) {
    std::vector<Ref<Component>> out;
    for (const auto& root : roots)
        Walk(*root, [&](SceneObject& o) {
            // Components are taken unfiltered. The callers test created, dying and active just
            // before each call, because an earlier call of the same round may have changed them.
            for (std::size_t i = 0; i < o.componentCount(); ++i) out.emplace_back(o.component(i));
        });
    return out;
}

}  // namespace

// The last value is not remembered, so SetPaused(true) twice signals twice. A component destroyed
// during the round gives a null reference and is passed over.
void Engine::SetPaused(bool paused) {
    for (const auto& ref : Listeners(core_->roots))
        if (Component* c = ref.get(); c && c->created_ && !c->dying_ && c->activeAndEnabled())
            SafeCall(*c, &Component::OnPauseChanged, paused);
}

void Engine::SetFocused(bool focused) {
    for (const auto& ref : Listeners(core_->roots))
        if (Component* c = ref.get(); c && c->created_ && !c->dying_ && c->activeAndEnabled())
            SafeCall(*c, &Component::OnFocusChanged, focused);
}

void Engine::SetMultiTouch(bool on) noexcept { core_->multiTouch = on; }
bool Engine::multiTouch() const noexcept { return core_->multiTouch; }

const FrameTime& Engine::time() const noexcept { return core_->time; }
double Engine::timeScale() const noexcept { return core_->timeScale; }
// Infinity is cut to kMaxTimeScale, and negative values become 0, at which game time stands still
// while real time goes on.
void Engine::SetTimeScale(double scale) {
    core_->timeScale = scale > 0 ? std::min(scale, kMaxTimeScale) : 0.0;  // NaN fails "> 0"
}
int Engine::targetFrameRate() const noexcept { return core_->targetFrameRate; }
// 0 means no limit: AdvanceTime sleeps only for a rate above 0.
void Engine::SetTargetFrameRate(int fps) { core_->targetFrameRate = fps > 0 ? fps : 0; }

// With a fixed step the value changes only from frame to frame; otherwise the clock is read on
// each call, so it also moves within a frame.
double Engine::RealTimeSinceStart() const {
    if (fixedStep()) return core_->time.realSeconds;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - core_->start).count();
}

// ---------------------------------------------------------------------------------------------
// Core: destruction, scene loading, clock, quit

std::shared_ptr<SceneObject> Engine::Core::Detach(SceneObject& o) {
    auto& from = o.parent_ ? o.parent_->children_ : roots;
    auto it = std::find_if(from.begin(), from.end(), [&](const auto& p) { return p.get() == &o; });
    if (it == from.end()) return nullptr;  // cannot happen: every object is in its container
    // Moved out before the erase, so removing the slot does not run the object's destructor while
    // the list is being changed.
    std::shared_ptr<SceneObject> taken = std::move(*it);
    from.erase(it);
    o.parent_ = nullptr;
    return taken;
}

void Engine::Core::DestroyNow(SceneObject& o) {
    if (o.dying_) return;
    // The whole subtree is marked before the first call, so a destruction call that asks to
    // destroy an object in it is ignored.
    Walk(o, [](SceneObject& x) { x.dying_ = true; });
    // Holds the object until the function returns; Detach's result is dropped at once and could
    // otherwise be the last owner.
    std::shared_ptr<SceneObject> keep = std::static_pointer_cast<SceneObject>(o.self_.lock());
    // Children before parent; each object's components in order of addition.
    struct Calls {
        Core& k;
        void operator()(SceneObject& x) const {
            // A copy, since the calls may change the child list; the parent test then skips a
            // child that was moved elsewhere meanwhile.
            const auto children = x.children_;
            for (const auto& child : children)
                if (child->parent_ == &x) (*this)(*child);
            for (std::size_t i = 0; i < x.components_.size(); ++i) {
                // An owning copy keeps the component alive through its own teardown, even if the
                // list changes.
                std::shared_ptr<Component> c = x.components_[i];
                k.TearDown(*c);
            }
        }
    };
    Calls{*this}(o);
    // Detached only after the calls, so OnDestroying still finds the object in its place in the
    // tree.
    Detach(o);
}

void Engine::Core::RunDestructions() {
    // Destruction calls may queue more work. Each batch is moved out before it is walked, and the
    // loop goes on until none is left, so follow-up requests are carried out in the same step.
    while (!destroyQueue.empty()) {
        auto batch = std::move(destroyQueue);
        destroyQueue.clear();
        for (const auto& ref : batch) {
            // Null when the target is already gone, as when a parent and its child were both
            // queued; both casts then fail and the entry is skipped.
            EngineObject* e = ref.get();
            if (auto* o = dynamic_cast<SceneObject*>(e)) {
                DestroyNow(*o);
            } else if (auto* c = dynamic_cast<Component*>(e); c && !c->dying_) {
                auto& list = c->object_->components_;
                auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == c; });
                std::shared_ptr<Component> keep = *it;
                TearDown(*c);
                // Erased by value: the calls in TearDown may have changed the list, so `it` can no
                // longer be relied on.
                std::erase(list, keep);
            }
        }
    }
    CompactLists();
}

void Engine::Core::DestroyEverything() {
    // A destruction call may create new roots, so passes repeat until none remain or the limit is
    // reached. Scene roots go before persistent ones, and a snapshot root that is already dying is
    // skipped by DestroyNow.
    for (int pass = 0; pass < kShutdownPasses && !roots.empty(); ++pass) {
        const auto snapshot = roots;
        for (bool persistent : {false, true})
            for (const auto& root : snapshot)
                if (root->persistent_ == persistent) DestroyNow(*root);
        RunDestructions();
    }
    if (!roots.empty()) Log::Error("destruction calls keep creating objects; {} left undestroyed", roots.size());
    std::erase_if(routines, [](const auto& r) { return r->ended; });
}

void Engine::Core::LoadPendingScene() {
    if (!pendingScene) return;
    const int index = *pendingScene;
    // Cleared before any other code runs, so a LoadScene made by a destruction call or the builder
    // stays pending for the next load.
    pendingScene.reset();
    const SceneBuilder builder = scenes.at(index);  // a copy: the builder may register scenes

    const auto snapshot = roots;
    for (const auto& root : snapshot)
        if (!root->persistent_) DestroyNow(*root);
    // Carries out what those teardowns queued, along with older requests, before the builder adds
    // new objects.
    RunDestructions();

    skyMaterial.reset();
    currentScene = index;
    building = true;
    try {
        builder(engine);
    } catch (const std::exception& e) {
        // The load still goes through: the scene stays current, and components added before the
        // failure get their creation calls below.
        Log::Exception("building scene {} failed: {}", index, e.what());
    } catch (...) {
        building = false;  // not ours: it passes, the engine stays consistent
        throw;
    }
    building = false;
    // Moved out before the loop because OnCreated may add components; with `building` off again,
    // those are not held back. A component that is gone by its turn is skipped.
    const auto held = std::move(heldCreations);
    heldCreations.clear();
    for (const auto& ref : held)
        if (Component* c = ref.get()) Create(*c);
    Log::Info("scene {} loaded", index);
}

void Engine::Core::AdvanceTime(const EngineConfig& config) {
    using namespace std::chrono;
    double real;
    if (config.fixedDeltaTime) {
        // The clock advances by the step, whatever the wall time: 50 frames of 0.02 make about 1
        // second.
        real = *config.fixedDeltaTime;
        time.realSeconds += real;
        if (config.paceOutsideWork && OutsideWork::Pending())
            std::this_thread::sleep_until(lastFrameStart + duration_cast<steady_clock::duration>(duration<double>(real)));
        lastFrameStart = steady_clock::now();
    } else {
        if (targetFrameRate > 0) {
            // Counted from the start of the last frame, so its work uses up part of the interval:
            // at 50 fps, 12 ms of work leaves 8 ms of sleep. A time already past gives no wait.
            const auto next = lastFrameStart + duration_cast<steady_clock::duration>(
                                                   duration<double>(1.0 / targetFrameRate));
            std::this_thread::sleep_until(next);
        }
        const auto now = steady_clock::now();
        real = duration<double>(now - lastFrameStart).count();
        lastFrameStart = now;
        time.realSeconds = duration<double>(now - start).count();
    }
    ++time.frameCount;
    time.realDelta = real;
    // Half speed turns a real step of 0.02 into 0.01. A scale changed during a frame first counts
    // in the next one.
    time.gameDelta = real * timeScale;
    time.gameSeconds += time.gameDelta;
}

void Engine::Core::HandleQuit() {
    if (!quitRequested) return;
    // Cleared before the handlers run: a refused quit is not asked again, while a request made by
    // a handler waits for the next frame.
    quitRequested = false;
    bool agreed = true;
    const auto handlers = quitHandlers;  // a copy: handlers may remove themselves
    for (const auto& [id, handler] : handlers) {
        try {
            // A refusal does not end the loop, so the remaining handlers are still asked. One that
            // throws a std::exception does not count as refusing.
            if (!handler()) agreed = false;
        } catch (const std::exception& e) {
            Log::Exception("quit handler {} failed: {}", id, e.what());
        }  // anything else is not ours: it passes
    }
    if (!agreed) return;
    // Set before the teardown, so hasQuit() is already true in the destruction calls.
    quit = true;
    DestroyEverything();
}

}  // namespace qor::engine
