/*
 * Holds the voice SDK's completions until they are due and raises them. Queue and Post append
 * entries under the mutex; Poll takes the due ones out under that lock, then runs their work and
 * raises their events with the lock released. Nothing is raised before Init, whose calling thread
 * becomes the one Poll accepts. The test functions at the end act on the same instance, and Queue
 * picks up the codes and delays they set.
 */
#include "platform/voice/VoiceContext.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/voice/VoiceTestControl.h"

namespace qor::voice {

namespace {

class ServiceComponent;
ServiceComponent* gService = nullptr;  // the current engine's service object; null: none

// Polls the SDK once a frame. Its object is persistent; it forgets itself when it goes.
class ServiceComponent final : public engine::Component {
public:
    explicit ServiceComponent(engine::Engine& engine) : engine_(&engine) {}
    ~ServiceComponent() override {
        // A newer engine's service may already be registered when an older one is destroyed, so
        // only the registered object clears the pointer.
        if (gService == this) gService = nullptr;
    }
    engine::Engine* engine() const noexcept { return engine_; }
    void OnFrame() override { VoiceContext::GetInstance().Poll(); }

private:
    engine::Engine* engine_;  // the owner of the object
};

std::int64_t FrameNow() noexcept {
    engine::Engine* e = engine::Engine::Current();
    return e ? e->time().frameCount : 0;
}

}  // namespace

VoiceContext& VoiceContext::GetInstance() {
    static VoiceContext context;
    return context;
}

double VoiceContext::Now() noexcept {
    engine::Engine* e = engine::Engine::Current();
    return e ? e->time().gameSeconds : 0.0;
}

std::int32_t VoiceContext::Init() {
    engine::Engine& e = engine::Engine::Get();
    if (!gService || gService->engine() != &e) {
        engine::SceneObject& object = e.CreateObject("VoiceService");
        e.KeepAcrossLoads(object);
        gService = &object.Add<ServiceComponent>(e);
    }
    mainThread_ = std::this_thread::get_id();
    initialized_ = true;
    return kOk;
}

void VoiceContext::Shutdown() {
    ptt_.StopAll();
    initialized_ = false;
    std::lock_guard lock(mutex_);
    queue_.clear();
}

std::size_t VoiceContext::Pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void VoiceContext::Queue(Operation op, Work work, double seconds) {
    // Taking the tag resets it to 0, so the next operation is untagged unless TagNext runs again.
    const std::uint64_t tag = std::exchange(nextTag_, 0);
    std::lock_guard lock(mutex_);
    Forced forced;
    forced.seconds = seconds;
    if (auto& f = forced_[static_cast<int>(op)]) forced = *std::exchange(f, std::nullopt);
    // At least one frame is added: queued in frame 10 with frames 0, the entry is due in frame 11.
    queue_.push_back({op, std::move(work), Completion{}, forced.code, FrameNow() + std::max(1, forced.frames),
                      Now() + forced.seconds, tag});
}

void VoiceContext::Post(Completion c) {
    std::lock_guard lock(mutex_);
    const Operation op = c.op;
    // Frame 0 and time 0 have passed even without an engine, where FrameNow and Now give 0.
    queue_.push_back({op, nullptr, std::move(c), std::nullopt, 0, 0.0, 0});
}

void VoiceContext::Cancel(Operation op, const std::function<bool(std::uint64_t)>& drop) {
    std::lock_guard lock(mutex_);
    // The mutex is held while drop runs, so drop must not call Queue, Post or Pending, which lock
    // it again.
    std::erase_if(queue_, [&](const Queued& p) { return p.op == op && p.tag != 0 && drop(p.tag); });
}

int VoiceContext::Poll() {
    if (initialized_ && std::this_thread::get_id() != mainThread_)
        throw std::logic_error("the voice SDK polls on the main thread only");
    const std::int64_t frame = FrameNow();
    const double now = Now();
    std::vector<Queued> due;
    {
        std::lock_guard lock(mutex_);
        std::vector<Queued> later;
        for (Queued& p : queue_) (p.dueFrame <= frame && p.dueSeconds <= now ? due : later).push_back(std::move(p));
        queue_ = std::move(later);
    }
    // Outside the lock: work and handlers may queue more (for later frames) or post.
    int raised = 0;
    for (Queued& p : due) {
        if (!initialized_) break;  // a handler ended the SDK: the rest is dropped with the queue
        // With kIoError forced, the work gets false and the code becomes 1008 below; with kOk
        // forced, the work runs but its own code is overwritten by 0.
        Completion c = p.work ? p.work(!p.code || *p.code == kOk) : std::move(p.done);
        c.op = p.op;
        if (p.code) c.code = *p.code;
        ptt_.Raise(c);
        ++raised;
    }
    return raised;
}

// ---------------------------------------------------------------------------------------------
// VoiceTestControl

void VoiceTestControl::SetNext(Operation op, Next next) {
    VoiceContext& c = VoiceContext::GetInstance();
    std::lock_guard lock(c.mutex_);
    c.forced_[static_cast<int>(op)] = VoiceContext::Forced{next.code, next.seconds, next.frames};
}

void VoiceTestControl::Post(Completion c) { VoiceContext::GetInstance().Post(std::move(c)); }

void VoiceTestControl::SetSpokenText(std::string text) { VoiceContext::GetInstance().spokenText_ = std::move(text); }

void VoiceTestControl::Reset() {
    VoiceContext& c = VoiceContext::GetInstance();
    // Shutdown locks the mutex itself, so it has to finish before the lock below is taken.
    c.Shutdown();
    c.ptt_.RemoveAllHandlers();
    c.spokenText_.clear();
    c.uploads_.clear();
    std::lock_guard lock(c.mutex_);
    for (auto& f : c.forced_) f.reset();
}

}  // namespace qor::voice
