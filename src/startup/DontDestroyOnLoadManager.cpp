#include "startup/DontDestroyOnLoadManager.h"

#include <algorithm>

#include "platform/engine/scene/Engine.h"

namespace qor {

void DontDestroyOnLoadManager::DontDestroyOnLoad(engine::SceneObject& go) { DontDestroyOnLoadInner(go, 0, nullptr); }

void DontDestroyOnLoadManager::DontDestroyOnLoad(engine::SceneObject& go, std::int32_t priority) {
    DontDestroyOnLoadInner(go, priority, nullptr);
}

void DontDestroyOnLoadManager::DontDestroyOnLoad(engine::SceneObject& go, Callback on_destory) {
    DontDestroyOnLoadInner(go, 0, std::move(on_destory));
}

void DontDestroyOnLoadManager::DontDestroyOnLoad(engine::SceneObject& go, std::int32_t priority,
                                                 Callback on_destory) {
    DontDestroyOnLoadInner(go, priority, std::move(on_destory));
}

void DontDestroyOnLoadManager::DontDestroyOnLoadInner(engine::SceneObject& go, std::int32_t priority,
                                                      Callback on_destory) {
    go.engine().KeepAcrossLoads(go);
    const std::uint64_t serial = nextSerial_++;
    _ddolObjects.push_back(ObjectHolder{priority, engine::Ref<engine::SceneObject>(go), go.name(), go.id(), serial});
    std::stable_sort(_ddolObjects.begin(), _ddolObjects.end(),
                     [](const ObjectHolder& a, const ObjectHolder& b) { return a.priority < b.priority; });
    if (on_destory) _map[go.id()] = Registered{std::move(on_destory), serial};
}

engine::Routine DontDestroyOnLoadManager::DestroyAll() { return CleanUp(); }

engine::Routine DontDestroyOnLoadManager::CleanUp() {
    // Everything registered up to now; later registrations wait for the next clean-up.
    const std::uint64_t last = nextSerial_ - 1;
    std::vector<ObjectHolder> walk;
    for (const ObjectHolder& h : _ddolObjects)
        if (h.serial <= last) walk.push_back(h);

    std::vector<Callback> callbacks;
    for (const ObjectHolder& holder : walk) {
        if (engine::SceneObject* go = holder.go.get()) go->Destroy();
        if (auto it = _map.find(holder.id); it != _map.end() && it->second.serial <= last)
            callbacks.push_back(it->second.callback);
        // Destruction happens at the end of the frame: an active object costs a frame, an
        // inactive one none. Waiting for the object itself (not any object of that name)
        // cannot be held up by another object that shares the name.
        while (holder.go && holder.go->activeInHierarchy()) co_yield engine::NextFrame{};
    }

    for (const Callback& cb : callbacks) cb();

    std::erase_if(_ddolObjects, [last](const ObjectHolder& h) { return h.serial <= last; });
    std::erase_if(_map, [last](const auto& entry) { return entry.second.serial <= last; });
    co_yield engine::NextFrame{};
}

void DontDestroyOnLoadManager::Clear() {
    _ddolObjects.clear();
    _map.clear();
}

}  // namespace qor
