// Components: their lifecycle calls and the routine runner.
#include "platform/engine/scene/Component.h"

#include <algorithm>
#include <exception>

#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine_private.h"

namespace qor::engine {

using detail::Phase;
using detail::RunningRoutine;
using detail::WaitKind;

namespace {

// Time waits compare sums of frame steps; this absorbs their rounding.
constexpr double kTimeSlack = 1e-9;

Engine::Core& CoreOf(const Component& c) { return Engine::Core::Of(c.object().engine()); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Calls

namespace {

template <class Call>
void Guarded(Component& c, Call&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        Log::Exception("a component of \"{}\" failed: {}", c.object().name(), e.what());
    }  // anything else is not ours (a script runtime's own error): it passes to its catcher
}

}  // namespace

void SafeCall(Component& c, void (Component::*call)()) {
    Guarded(c, [&] { (c.*call)(); });
}

void SafeCall(Component& c, void (Component::*call)(bool), bool arg) {
    Guarded(c, [&] { (c.*call)(arg); });
}

void SafeCall(Component& c, void (Component::*call)(Collider&), Collider& arg) {
    Guarded(c, [&] { (c.*call)(arg); });
}

void SafeCall(Component& c, void (Component::*call)(const Camera&), const Camera& arg) {
    Guarded(c, [&] { (c.*call)(arg); });
}

// ---------------------------------------------------------------------------------------------
// Component

Component::~Component() = default;

Transform& Component::transform() const noexcept { return object_->transform(); }

bool Component::activeAndEnabled() const noexcept {
    return enabled_ && object_ && object_->activeInHierarchy();
}

void Component::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    if (object_) CoreOf(*this).RefreshEnabled(*this);
}

void Component::Destroy() {
    if (object_) object_->engine().Destroy(*this);
}

RoutineHandle Component::StartRoutine(Routine body) {
    if (dying_ || !object_ || !object_->activeInHierarchy()) {
        Log::Error("cannot start a routine on \"{}\": the object is inactive or being destroyed",
                   object_ ? object_->name() : std::string("?"));
        return {};
    }
    Engine::Core& core = CoreOf(*this);
    auto r = std::make_shared<RunningRoutine>();
    r->body = std::move(body);
    r->owner = this;
    ++routineCount_;
    core.routines.push_back(r);
    core.Step(r);
    r->steppedInFrame = core.time.frameCount;
    return RoutineHandle(r);
}

void Component::StopRoutine(const RoutineHandle& routine) {
    auto r = routine.state_.lock();
    if (r && !r->ended && r->owner == this) CoreOf(*this).End(*r);
}

void Component::StopAllRoutines() {
    if (object_) CoreOf(*this).StopRoutinesOf(*this);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void Engine::Core::AfterAttach(Component& c, bool hasCalls) {
    if (building && hasCalls)
        heldCreations.emplace_back(c);
    else
        Create(c);
}

void Engine::Core::Create(Component& c) {
    if (c.created_ || c.dying_) return;
    c.created_ = true;
    SafeCall(c, &Component::OnCreated);
    RefreshEnabled(c);
}

void Engine::Core::RefreshEnabled(Component& c) {
    if (!c.created_) return;
    const bool want = !c.dying_ && c.activeAndEnabled();
    if (want && !c.started_ && !c.startQueued_) {
        c.startQueued_ = true;
        startQueue.emplace_back(c);
    }
    if (want != c.signalledEnabled_) {
        c.signalledEnabled_ = want;
        SafeCall(c, want ? &Component::OnEnabled : &Component::OnDisabled);
    }
    // From the state after the call: it may have switched things again.
    c.runs_ = c.started_ && !c.dying_ && c.activeAndEnabled();
}

void Engine::Core::RunStarts() {
    // By index: OnStarted may add components, which start in this same step.
    for (std::size_t i = 0; i < startQueue.size(); ++i) {
        Component* c = startQueue[i].get();
        if (!c) continue;
        c->startQueued_ = false;
        if (c->started_ || c->dying_ || !c->activeAndEnabled()) continue;
        c->started_ = true;
        if (c->wantsFrame_) {
            c->frameSlot_ = static_cast<std::int32_t>(frameList.size());
            frameList.push_back(c);
        }
        if (c->wantsLate_) {
            c->lateSlot_ = static_cast<std::int32_t>(lateList.size());
            lateList.push_back(c);
        }
        if (c->wantsRender_) {
            c->renderSlot_ = static_cast<std::int32_t>(renderList.size());
            renderList.push_back(c);
        }
        c->runs_ = true;
        SafeCall(*c, &Component::OnStarted);
    }
    startQueue.clear();
}

void Engine::Core::RunList(std::vector<Component*>& list, void (Component::*call)()) {
    // Only the start step adds to the lists, and removal leaves a null, so indices stay valid.
    const std::size_t n = list.size();
    for (std::size_t i = 0; i < n; ++i) {
        Component* c = list[i];
        if (c && c->runs_) SafeCall(*c, call);
    }
}

void Engine::Core::TearDown(Component& c) {
    if (c.dying_) return;
    c.dying_ = true;
    StopRoutinesOf(c);
    RefreshEnabled(c);  // OnDisabled when it was enabled and active
    c.runs_ = false;
    ClearSlots(c);
    if (c.created_) SafeCall(c, &Component::OnDestroying);
}

void Engine::Core::ClearSlots(Component& c) {
    if (c.frameSlot_ >= 0) frameList[static_cast<std::size_t>(c.frameSlot_)] = nullptr;
    if (c.lateSlot_ >= 0) lateList[static_cast<std::size_t>(c.lateSlot_)] = nullptr;
    if (c.renderSlot_ >= 0) renderList[static_cast<std::size_t>(c.renderSlot_)] = nullptr;
    if (c.frameSlot_ >= 0 || c.lateSlot_ >= 0 || c.renderSlot_ >= 0) listsHaveHoles = true;
    c.frameSlot_ = c.lateSlot_ = c.renderSlot_ = -1;
}

void Engine::Core::CompactLists() {
    if (!listsHaveHoles) return;
    listsHaveHoles = false;
    std::erase(frameList, nullptr);
    std::erase(lateList, nullptr);
    std::erase(renderList, nullptr);
    for (std::size_t i = 0; i < frameList.size(); ++i) frameList[i]->frameSlot_ = static_cast<std::int32_t>(i);
    for (std::size_t i = 0; i < lateList.size(); ++i) lateList[i]->lateSlot_ = static_cast<std::int32_t>(i);
    for (std::size_t i = 0; i < renderList.size(); ++i) renderList[i]->renderSlot_ = static_cast<std::int32_t>(i);
}

// ---------------------------------------------------------------------------------------------
// Routines

void Engine::Core::Step(const std::shared_ptr<RunningRoutine>& r) {
    bool more = false;
    r->executing = true;
    try {
        more = r->body.MoveNext();
    } catch (const std::exception& e) {
        Log::Exception("routine on \"{}\" failed: {}", r->owner ? r->owner->object().name() : "?", e.what());
    } catch (...) {
        // Not ours (a script runtime's own error unwinding to its protected call): the routine
        // has failed and ends here, so no later frame runs a step that already raised.
        r->executing = false;
        End(*r);
        throw;
    }
    r->executing = false;
    if (r->ended) {  // stopped from inside its own step
        r->body = Routine();
        return;
    }
    if (more)
        SetWait(*r);
    else
        End(*r);
}

void Engine::Core::SetWait(RunningRoutine& r) {
    const std::any& e = r.body.Current();
    if (const auto* h = std::any_cast<RoutineHandle>(&e)) {
        r.wait = WaitKind::Routine;
        r.awaited = h->state_;
    } else if (const auto* g = std::any_cast<WaitGameTime>(&e)) {
        r.wait = WaitKind::GameTime;
        r.readyAt = time.gameSeconds + g->seconds;
    } else if (const auto* t = std::any_cast<WaitRealTime>(&e)) {
        r.wait = WaitKind::RealTime;
        r.readyAt = time.realSeconds + t->seconds;
    } else if (std::any_cast<FrameEnd>(&e)) {
        // This frame's end while it is still to come, otherwise the next frame's.
        r.wait = WaitKind::FrameEnd;
        const bool toCome = phase >= Phase::Time && phase < Phase::FrameEnd;
        r.readyFrame = time.frameCount + (toCome ? 0 : 1);
    } else {  // NextFrame, nothing, or a value the engine does not know
        r.wait = WaitKind::Frame;
        r.readyFrame = time.frameCount + 1;
    }
}

void Engine::Core::End(RunningRoutine& r) {
    if (r.ended) return;
    r.ended = true;
    ++routinesEnded;
    if (r.owner) --r.owner->routineCount_;
    r.owner = nullptr;
    r.awaited.reset();
    if (!r.executing) r.body = Routine();
}

void Engine::Core::StopRoutinesOf(Component& c) {
    if (c.routineCount_ == 0) return;
    for (const auto& r : routines)
        if (!r->ended && r->owner == &c) End(*r);
}

void Engine::Core::RunRoutines() {
    const auto ready = [this](const RunningRoutine& r) {
        if (r.ended || r.steppedInFrame == time.frameCount) return false;
        switch (r.wait) {
            case WaitKind::Frame: return time.frameCount >= r.readyFrame;
            case WaitKind::GameTime: return time.gameSeconds + kTimeSlack >= r.readyAt;
            case WaitKind::RealTime: return time.realSeconds + kTimeSlack >= r.readyAt;
            case WaitKind::FrameEnd: return false;
            case WaitKind::Routine: {
                auto awaited = r.awaited.lock();
                return !awaited || awaited->ended;
            }
        }
        return false;
    };
    // Another pass while routines end, so that a routine waiting on one that ended later in
    // the list still resumes in this step. Each routine steps at most once per frame here.
    std::uint64_t endsBefore;
    do {
        endsBefore = routinesEnded;
        for (std::size_t i = 0; i < routines.size(); ++i) {
            auto r = routines[i];  // a copy: starting routines may reallocate the list
            if (!ready(*r)) continue;
            r->steppedInFrame = time.frameCount;
            Step(r);
        }
    } while (routinesEnded != endsBefore);
}

void Engine::Core::RunFrameEndRoutines() {
    for (std::size_t i = 0; i < routines.size(); ++i) {
        auto r = routines[i];
        if (!r->ended && r->wait == WaitKind::FrameEnd && time.frameCount >= r->readyFrame) Step(r);
    }
}

}  // namespace qor::engine
