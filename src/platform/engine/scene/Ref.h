// Handles to engine-owned objects (scene objects and components). The engine alone owns them;
// everyone else holds a Ref, which reports the object as gone once the engine has destroyed it,
// so no holder is ever left with a dangling pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace qor::engine {

class Engine;

// Common base of everything a Ref can point at. Not copyable: identity matters.
class EngineObject {
public:
    virtual ~EngineObject() = default;
    EngineObject(const EngineObject&) = delete;
    EngineObject& operator=(const EngineObject&) = delete;

    // Unique among everything the engine has owned, never reused, so it can key a map that
    // outlives the object. 0 only before the engine has taken ownership.
    std::uint64_t id() const noexcept { return id_; }
    // True from the destruction request until the engine carries it out (end of frame); the
    // object is still fully usable meanwhile.
    bool destroyRequested() const noexcept { return destroyRequested_; }

protected:
    EngineObject() = default;

private:
    template <class T> friend class Ref;
    friend class Engine;
    friend class SceneObject;

    std::weak_ptr<EngineObject> self_;  // set by the engine when it takes ownership
    std::uint64_t id_ = 0;              // set with self_
    bool destroyRequested_ = false;     // Destroy was called; carried out at the end of the frame
};

// Thrown when a gone object is used through a Ref.
class ObjectGone : public std::logic_error {
public:
    ObjectGone() : std::logic_error("the object has been destroyed") {}
};

// A weak handle: get() gives the object, or null once it has been destroyed (or for an empty
// Ref). Two Refs compare equal when they name the same live object; every gone or empty Ref
// equals nullptr. Main thread only, like the objects themselves.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    // From a live engine object (null gives an empty Ref).
    Ref(T* object) : ptr_(object) {
        if (object) weak_ = static_cast<const EngineObject*>(object)->self_;
    }
    Ref(T& object) : Ref(&object) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    Ref(const Ref<U>& other) : weak_(other.weak_), ptr_(other.get()) {}

    T* get() const noexcept { return weak_.expired() ? nullptr : ptr_; }
    bool gone() const noexcept { return get() == nullptr; }
    explicit operator bool() const noexcept { return get() != nullptr; }
    // Throws ObjectGone when the object is gone.
    T& operator*() const { return Checked(); }
    T* operator->() const { return &Checked(); }

    // The same object as a U (dynamic_cast), or an empty Ref.
    template <class U>
    Ref<U> As() const {
        return Ref<U>(dynamic_cast<U*>(get()));
    }

    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.get() == b.get(); }
    friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.get() == nullptr; }

private:
    template <class U> friend class Ref;

    T& Checked() const {
        T* p = get();
        if (!p) throw ObjectGone();
        return *p;
    }

    std::weak_ptr<EngineObject> weak_;  // expires when the engine releases the object
    T* ptr_ = nullptr;                  // meaningful only while weak_ has not expired
};

}  // namespace qor::engine
