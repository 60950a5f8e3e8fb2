// Scene objects: a named node of the scene hierarchy with an active switch, a transform and
// components. The engine owns every object (Engine::CreateObject); hold a Ref<SceneObject> to
// keep one beyond the current frame.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Ref.h"
#include "platform/engine/scene/Transform.h"

namespace qor::engine {

namespace detail {
// Whether T overrides a lifecycle call: if T does not, &T::Call still names Component's own.
// A call T declares where it cannot be named from here counts as overridden.
template <class T>
constexpr bool OverridesFrame() {
    if constexpr (requires { &T::OnFrame; })
        return !std::is_same_v<decltype(&T::OnFrame), void (Component::*)()>;
    else
        return true;
}
template <class T>
constexpr bool OverridesLate() {
    if constexpr (requires { &T::OnLateFrame; })
        return !std::is_same_v<decltype(&T::OnLateFrame), void (Component::*)()>;
    else
        return true;
}
template <class T>
constexpr bool OverridesWillRender() {
    if constexpr (requires { &T::OnWillRender; })
        return !std::is_same_v<decltype(&T::OnWillRender), void (Component::*)(const Camera&)>;
    else
        return true;
}
template <class T>
constexpr bool OverridesDrawGizmos() {
    if constexpr (requires { &T::OnDrawGizmos; })
        return !std::is_same_v<decltype(&T::OnDrawGizmos), void (Component::*)(DebugDraw&)>;
    else
        return true;
}
// Whether T overrides none of the calls the engine makes to components (then it cannot tell
// when it was created).
template <class T>
constexpr bool OverridesNoCall() {
    using Plain = void (Component::*)();
    return requires {
        requires std::is_same_v<decltype(&T::OnCreated), Plain>;
        requires std::is_same_v<decltype(&T::OnStarted), Plain>;
        requires std::is_same_v<decltype(&T::OnFrame), Plain>;
        requires std::is_same_v<decltype(&T::OnLateFrame), Plain>;
        requires std::is_same_v<decltype(&T::OnEnabled), Plain>;
        requires std::is_same_v<decltype(&T::OnDisabled), Plain>;
        requires std::is_same_v<decltype(&T::OnDestroying), Plain>;
        requires std::is_same_v<decltype(&T::OnPauseChanged), void (Component::*)(bool)>;
        requires std::is_same_v<decltype(&T::OnFocusChanged), void (Component::*)(bool)>;
        requires std::is_same_v<decltype(&T::OnTriggerEnter), void (Component::*)(Collider&)>;
        requires std::is_same_v<decltype(&T::OnTriggerExit), void (Component::*)(Collider&)>;
        requires std::is_same_v<decltype(&T::OnWillRender), void (Component::*)(const Camera&)>;
        requires std::is_same_v<decltype(&T::OnDrawGizmos), void (Component::*)(DebugDraw&)>;
    };
}
}  // namespace detail

class SceneObject final : public EngineObject {
    struct Key {};  // only the engine creates objects

public:
    SceneObject(Key, Engine& engine, std::string name);
    ~SceneObject() override;

    Engine& engine() const noexcept { return *engine_; }
    const std::string& name() const noexcept { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // The object's own switch, and whether it and all its ancestors are active. Switching
    // makes OnEnabled/OnDisabled calls at once (the object first, then its children) and ends
    // the routines of every component that stops being active.
    bool activeSelf() const noexcept { return activeSelf_; }
    bool activeInHierarchy() const noexcept { return activeInHierarchy_; }
    void SetActive(bool active);

    Transform& transform() noexcept { return transform_; }
    const Transform& transform() const noexcept { return transform_; }

    // The physics layer (Physics.h), 0..31; 0 (Default) for a new object. Another number is
    // refused with std::invalid_argument.
    int layer() const noexcept { return layer_; }
    void SetLayer(int layer);

    // Hierarchy. SetParent(nullptr) makes the object a root of the scene (or the persistent set)
    // its old root belonged to; a root that gets a parent joins its parent's. keepWorldPose keeps
    // the world position, rotation and scale (scale only approximately under a skewing parent).
    // Refused (error log, no change) for a parent inside the object's own subtree.
    SceneObject* parent() const noexcept { return parent_; }
    SceneObject& root() noexcept;
    void SetParent(SceneObject* parent, bool keepWorldPose = true);
    std::size_t childCount() const noexcept { return children_.size(); }
    SceneObject& child(std::size_t index) const { return *children_.at(index); }
    // The first direct child with this name (active or not), or null.
    SceneObject* FindChild(std::string_view name) const noexcept;

    // Creates a T (any Component subclass) on this object and returns it; the engine then makes
    // OnCreated (see Component.h). Overriding OnFrame, OnLateFrame or OnWillRender is what puts a
    // component in the engine's per-frame, late or render lists, so components without them cost
    // nothing per frame.
    template <class T, class... Args>
        requires std::derived_from<T, Component>
    T& Add(Args&&... args) {
        auto component = std::make_shared<T>(std::forward<Args>(args)...);
        T& added = *component;
        Attach(std::move(component), detail::OverridesFrame<T>(), detail::OverridesLate<T>(),
               detail::OverridesWillRender<T>(), detail::OverridesDrawGizmos<T>(), !detail::OverridesNoCall<T>());
        return added;
    }
    // The first component that is a T (or derives from T), in order of addition, or null.
    template <class T>
    T* Get() const noexcept {
        for (const auto& c : components_)
            if (auto* p = dynamic_cast<T*>(c.get())) return p;
        return nullptr;
    }
    template <class T>
    std::vector<T*> GetAll() const {
        std::vector<T*> out;
        for (const auto& c : components_)
            if (auto* p = dynamic_cast<T*>(c.get())) out.push_back(p);
        return out;
    }
    // Search of the subtree in the engine's order: this object's components in order of
    // addition, then each child's subtree depth first, children in order of attachment. An
    // object that is not active in the hierarchy (this one too) is skipped with everything below
    // it unless includeInactive. A T matches as in Get (subclasses too).
    template <class T>
    T* GetInChildren(bool includeInactive = false) const {
        T* found = nullptr;
        ForEachInChildren(includeInactive, [&found](Component& c) { return !(found = dynamic_cast<T*>(&c)); });
        return found;
    }
    template <class T>
    std::vector<T*> GetAllInChildren(bool includeInactive = false) const {
        std::vector<T*> out;
        ForEachInChildren(includeInactive, [&out](Component& c) {
            if (auto* p = dynamic_cast<T*>(&c)) out.push_back(p);
            return true;
        });
        return out;
    }
    // The same for a class registered in ComponentTypes; throws as ComponentTypes::Add for another.
    Component* GetComponentInChildren(std::type_index type, bool includeInactive = false) const;
    std::vector<Component*> GetComponentsInChildren(std::type_index type, bool includeInactive = false) const;
    // Calls `visit` on the components of that search until it returns false.
    void ForEachInChildren(bool includeInactive, const std::function<bool(Component&)>& visit) const;
    std::size_t componentCount() const noexcept { return components_.size(); }
    Component& component(std::size_t index) const { return *components_.at(index); }

    // Asks the engine to destroy this object and its subtree at the end of the frame; again: no-op.
    void Destroy();
    // Whether the object's root is kept across scene loads (Engine::KeepAcrossLoads).
    bool persistent() const noexcept;

private:
    friend class Engine;
    friend class Component;
    friend class Transform;

    // hasCalls: the class overrides a call the engine makes (detail::OverridesNoCall).
    void Attach(std::shared_ptr<Component> component, bool wantsFrame, bool wantsLate, bool wantsRender,
                bool wantsGizmos, bool hasCalls);
    void UpdateActive(bool parentActive);  // recomputes activeInHierarchy_ down the subtree

    Engine* engine_;                                   // the engine that owns the object
    std::string name_;
    bool activeSelf_ = true;
    bool activeInHierarchy_ = true;                    // activeSelf_ of it and all ancestors
    bool persistent_ = false;                          // roots only: kept across scene loads
    bool dying_ = false;                               // destruction is being carried out
    int layer_ = 0;                                    // physics layer, 0..31
    SceneObject* parent_ = nullptr;                    // null: a root
    std::vector<std::shared_ptr<SceneObject>> children_;    // owned, in order of attachment
    std::vector<std::shared_ptr<Component>> components_;    // owned, in order of addition
    Transform transform_;
};

}  // namespace qor::engine
