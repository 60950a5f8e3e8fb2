#include "platform/java/MessageRouter.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor::java {

namespace {

class RouterComponent;

struct Message {
    std::string object;
    std::string operation;
    std::string text;
    std::int64_t frame;  // delivered in the first per-frame step of a later frame
};

// What senders on any thread and the router on the main thread share, under `mutex`.
struct Shared {
    std::mutex mutex;
    RouterComponent* router = nullptr;  // the current engine's router; null: none
    std::thread::id mainThread;         // the thread that installed the router
    std::int64_t dispatchedFrame = 0;   // the frame of the router's last per-frame step
    std::vector<Message> queue;         // in order of sending
};

Shared& TheShared() {
    static Shared shared;
    return shared;
}

void Deliver(engine::Engine& engine, const Message& m) {
    engine::SceneObject* object = engine.FindActiveObject(m.object);
    if (!object) {
        engine::Log::Error("java message to {}.{}: no active object of that name", m.object, m.operation);
        return;
    }
    bool delivered = false;
    for (MessageTarget* target : object->GetAll<MessageTarget>()) {
        if (!target->HasOperation(m.operation)) continue;
        delivered = true;
        try {
            target->Invoke(m.operation, m.text);
        } catch (const std::exception& e) {
            engine::Log::Exception("java message to {}.{} failed: {}", m.object, m.operation, e.what());
        }  // anything else is not ours: it passes
    }
    if (!delivered)
        engine::Log::Error("java message to {}.{}: the object has no such operation", m.object, m.operation);
}

// Delivers the queued messages of earlier frames, once per frame. Its object is persistent and
// active (the per-frame step skips inactive objects); it uninstalls itself when it goes.
class RouterComponent final : public engine::Component {
public:
    explicit RouterComponent(engine::Engine& engine) : engine_(&engine) {}
    ~RouterComponent() override {
        Shared& s = TheShared();
        std::lock_guard lock(s.mutex);
        if (s.router == this) {
            s.router = nullptr;
            s.queue.clear();  // addressed to this engine's objects
        }
    }

    engine::Engine& engine() const noexcept { return *engine_; }

    void OnFrame() override {
        const std::int64_t now = engine_->time().frameCount;
        std::vector<Message> batch;
        {
            Shared& s = TheShared();
            std::lock_guard lock(s.mutex);
            s.dispatchedFrame = now;
            std::vector<Message> later;
            for (auto& m : s.queue) (m.frame < now ? batch : later).push_back(std::move(m));
            s.queue = std::move(later);
        }
        // Outside the lock: operations may send further messages (they go to the next frame).
        for (const auto& m : batch) Deliver(*engine_, m);
    }

private:
    engine::Engine* engine_;  // the owner of the router's object
};

}  // namespace

void SendMessageToObject(std::string objectName, std::string operation, std::string text) {
    {
        Shared& s = TheShared();
        std::lock_guard lock(s.mutex);
        if (s.router) {
            // The main thread knows which frame it is in; another thread cannot, so its message
            // waits for the router's next step.
            const std::int64_t frame = std::this_thread::get_id() == s.mainThread
                                           ? s.router->engine().time().frameCount
                                           : s.dispatchedFrame;
            s.queue.push_back({std::move(objectName), std::move(operation), std::move(text), frame});
            return;
        }
    }
    engine::Log::Error("java message to {}.{}: no engine to deliver it; dropped", objectName, operation);
}

void MessageRouter::Install() {
    engine::Engine& e = engine::Engine::Get();
    Shared& s = TheShared();
    {
        std::lock_guard lock(s.mutex);
        if (s.router && &s.router->engine() == &e) return;
    }
    engine::SceneObject& object = e.CreateObject("JavaMessageRouter");
    e.KeepAcrossLoads(object);
    RouterComponent& router = object.Add<RouterComponent>(e);
    std::lock_guard lock(s.mutex);
    s.router = &router;
    s.mainThread = std::this_thread::get_id();
    s.dispatchedFrame = e.time().frameCount;
}

bool MessageRouter::Installed() noexcept {
    engine::Engine* e = engine::Engine::Current();
    Shared& s = TheShared();
    std::lock_guard lock(s.mutex);
    return e && s.router && &s.router->engine() == e;
}

std::size_t MessageRouter::Pending() noexcept {
    Shared& s = TheShared();
    std::lock_guard lock(s.mutex);
    return s.queue.size();
}

// ---------------------------------------------------------------------------------------------
// MessageTarget

MessageTarget::MessageTarget() { MessageRouter::Install(); }

void MessageTarget::SetOperation(std::string name, Operation operation) {
    operations_.insert_or_assign(std::move(name), std::move(operation));
}

bool MessageTarget::HasOperation(std::string_view name) const noexcept {
    return operations_.find(name) != operations_.end();
}

bool MessageTarget::Invoke(std::string_view name, const std::string& text) {
    auto it = operations_.find(name);
    if (it == operations_.end()) return false;
    const Operation operation = it->second;  // a copy: the operation may replace itself
    operation(text);
    return true;
}

}  // namespace qor::java
