// The one place through which objects are made to outlive scene loads: every registration is
// remembered with a priority and an optional clean-up callback, and DestroyAll returns the
// routine that destroys them all (lowest priority first, waiting frame by frame until each is
// gone) and then runs the callbacks. Priorities in use: 0 the loading window and the scripts'
// objects, 1 the script host entry, 2 the SDK receiver and the UI toolkit's service objects.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/engine/scene/Ref.h"
#include "platform/engine/scene/Routine.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor {

class DontDestroyOnLoadManager {
public:
    using Callback = std::function<void()>;

    struct ObjectHolder {
        std::int32_t priority = 0;          // destruction order: lower first
        engine::Ref<engine::SceneObject> go;  // the registered object (owned by the engine)
        std::string name;                   // the object's name at registration
        std::uint64_t id = 0;               // the object's instance id (a key that outlives it)
        std::uint64_t serial = 0;           // registration number; a clean-up takes those before it
    };

    static void DontDestroyOnLoad(engine::SceneObject& go);
    static void DontDestroyOnLoad(engine::SceneObject& go, std::int32_t priority);
    static void DontDestroyOnLoad(engine::SceneObject& go, Callback on_destory);
    static void DontDestroyOnLoad(engine::SceneObject& go, std::int32_t priority, Callback on_destory);

    // The clean-up as a routine; nothing happens until it is run. Registrations made while it
    // runs are kept for the next clean-up. A callback that throws ends the routine there: later
    // callbacks do not run and the registry is not cleared; the error reaches the runner.
    static engine::Routine DestroyAll();

    // Not script-visible: the registrations in destruction order, and a reset for a host that
    // ends its engine (and for tests).
    static const std::vector<ObjectHolder>& Holders() { return _ddolObjects; }
    static void Clear();

private:
    static void DontDestroyOnLoadInner(engine::SceneObject& go, std::int32_t priority, Callback on_destory);
    static engine::Routine CleanUp();

    struct Registered {
        Callback callback;
        std::uint64_t serial = 0;  // of the registration that set it
    };

    static inline std::vector<ObjectHolder> _ddolObjects;  // sorted by priority, ascending
    static inline std::unordered_map<std::uint64_t, Registered> _map;  // object id -> clean-up callback
    static inline std::uint64_t nextSerial_ = 1;
};

}  // namespace qor
