// Scene objects: hierarchy, the active switch and its propagation, attaching components.
#include "platform/engine/scene/SceneObject.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/engine/core/Log.h"
#include "platform/engine/scene/ComponentTypes.h"
#include "platform/engine/scene/Engine_private.h"

namespace qor::engine {

SceneObject::SceneObject(Key, Engine& engine, std::string name)
    : engine_(&engine), name_(std::move(name)), transform_(*this) {}

SceneObject::~SceneObject() = default;

void SceneObject::SetActive(bool active) {
    if (activeSelf_ == active) return;
    activeSelf_ = active;
    // A root has no parent that could switch it off, hence true.
    UpdateActive(parent_ ? parent_->activeInHierarchy_ : true);
}

void SceneObject::UpdateActive(bool parentActive) {
    const bool now = parentActive && activeSelf_;
    if (now == activeInHierarchy_) return;  // then nothing below changes either
    activeInHierarchy_ = now;
    Engine::Core& core = Engine::Core::Of(*engine_);
    // By index and with the children copied: the calls may add components or reparent.
    for (std::size_t i = 0; i < components_.size(); ++i) {
        // The copied pointer keeps the component alive while the calls below run, even if they
        // change components_.
        std::shared_ptr<Component> c = components_[i];
        // Routines end on deactivation only; this method starts none again on activation.
        if (!now) core.StopRoutinesOf(*c);
        core.RefreshEnabled(*c);
    }
    const auto children = children_;
    // A child that an earlier call moved elsewhere is skipped, as its new parent now decides its
    // state. The member is passed instead of `now` because a call may have switched this object
    // again meanwhile.
    for (const auto& child : children)
        if (child->parent_ == this) child->UpdateActive(activeInHierarchy_);
}

void SceneObject::SetLayer(int layer) {
    if (layer < 0 || layer > 31)
        throw std::invalid_argument("a layer is a number from 0 to 31, not " + std::to_string(layer));
    layer_ = layer;
}

SceneObject& SceneObject::root() noexcept {
    SceneObject* o = this;
    while (o->parent_) o = o->parent_;
    return *o;
}

// Only the root's flag counts; one set on an object below it has no effect.
bool SceneObject::persistent() const noexcept {
    const SceneObject* o = this;
    while (o->parent_) o = o->parent_;
    return o->persistent_;
}

void SceneObject::SetParent(SceneObject* parent, bool keepWorldPose) {
    if (parent == parent_) return;
    // Walking up from the new parent finds a cycle before anything is changed, including an object
    // put under itself. A null parent skips the loop.
    for (SceneObject* p = parent; p; p = p->parent_) {
        if (p == this) {
            Log::Error("cannot put \"{}\" under \"{}\": that is inside its own subtree", name_, parent->name_);
            return;
        }
    }
    // World pose, scale and persistence all depend on the old parent chain, so they are read
    // before the detach.
    const glm::vec3 position = transform_.worldPosition();
    const glm::quat rotation = transform_.worldRotation();
    // Scale along the chain, ignoring rotation: exact for uniform scales.
    const auto chainScale = [](const SceneObject* o) {
        glm::vec3 s(1.0f);
        for (; o; o = o->parent_) s *= o->transform_.localScale();
        return s;
    };
    const glm::vec3 scale = chainScale(this);
    const bool wasPersistent = persistent();

    Engine::Core& core = Engine::Core::Of(*engine_);
    // `self` holds ownership while the object is in neither list, until it moves into the new
    // parent's children or the roots.
    std::shared_ptr<SceneObject> self = core.Detach(*this);
    parent_ = parent;
    if (parent) {
        persistent_ = false;
        parent->children_.push_back(std::move(self));
    } else {
        // An object taken out of a persistent tree becomes a persistent root; under a parent its
        // own flag is cleared, since the new root's applies.
        persistent_ = wasPersistent;
        core.roots.push_back(std::move(self));
    }
    if (keepWorldPose) {
        transform_.SetWorldPosition(position);
        transform_.SetWorldRotation(rotation);
        // Dividing by the new chain's scale keeps the overall one: 6 under a parent chain of 2
        // gives a local 3. An axis where the parent chain is 0 gets 0 instead of a division by
        // zero. With no parent the chain is 1, so the local scale becomes the old overall scale.
        const glm::vec3 parentScale = chainScale(parent);
        transform_.SetLocalScale(glm::vec3(parentScale.x != 0 ? scale.x / parentScale.x : 0.0f,
                                           parentScale.y != 0 ? scale.y / parentScale.y : 0.0f,
                                           parentScale.z != 0 ? scale.z / parentScale.z : 0.0f));
    }
    // Comes last, so that component calls set off by a changed active state find the new parent
    // and pose in place.
    UpdateActive(parent ? parent->activeInHierarchy_ : true);
}

// Looks at direct children only; among equal names the first in child order wins.
SceneObject* SceneObject::FindChild(std::string_view name) const noexcept {
    for (const auto& c : children_)
        if (c->name_ == name) return c.get();
    return nullptr;
}

// Visits an object's components before its children's, and children in order, each subtree
// completed before the next sibling. A visit that returns false ends the whole walk.
void SceneObject::ForEachInChildren(bool includeInactive, const std::function<bool(Component&)>& visit) const {
    // An explicit stack of (object, next child) keeps deep trees off the call stack. A visit
    // must not change the hierarchy.
    struct Step {
        const SceneObject* object;
        std::size_t next;
    };
    if (!includeInactive && !activeInHierarchy_) return;
    std::vector<Step> stack{{this, 0}};
    for (std::size_t i = 0; i < components_.size(); ++i)
        if (!visit(*components_[i])) return;
    while (!stack.empty()) {
        Step& top = stack.back();
        if (top.next == top.object->children_.size()) {
            stack.pop_back();
            continue;
        }
        // `next` is advanced before the push below, which may reallocate the stack and leave `top`
        // dangling. `child` refers to the object itself, so it stays valid.
        const SceneObject& child = *top.object->children_[top.next++];
        // Leaving the child off the stack drops its whole subtree, which cannot be active under an
        // inactive parent.
        if (!includeInactive && !child.activeInHierarchy_) continue;
        for (std::size_t i = 0; i < child.components_.size(); ++i)
            if (!visit(*child.components_[i])) return;
        stack.push_back({&child, 0});
    }
}

Component* SceneObject::GetComponentInChildren(std::type_index type, bool includeInactive) const {
    const ComponentTypes::Entry& e = ComponentTypes::Known(type);
    Component* found = nullptr;
    ForEachInChildren(includeInactive, [&](Component& c) {
        // The first match stops the walk, so a component on this object wins over one further
        // down.
        if (e.is(c)) found = &c;
        return found == nullptr;
    });
    return found;
}

std::vector<Component*> SceneObject::GetComponentsInChildren(std::type_index type, bool includeInactive) const {
    const ComponentTypes::Entry& e = ComponentTypes::Known(type);
    std::vector<Component*> out;
    ForEachInChildren(includeInactive, [&](Component& c) {
        if (e.is(c)) out.push_back(&c);
        return true;
    });
    return out;
}

void SceneObject::Attach(std::shared_ptr<Component> component, bool wantsFrame, bool wantsLate, bool wantsRender,
                         bool wantsGizmos, bool hasCalls) {
    // Taken before the move below empties `component`; the reference stays valid because
    // components_ then holds the pointer.
    Component& c = *component;
    Engine::Core::Of(*engine_).Own(component);
    c.object_ = this;
    c.wantsFrame_ = wantsFrame;
    c.wantsLate_ = wantsLate;
    c.wantsRender_ = wantsRender;
    c.wantsGizmos_ = wantsGizmos;
    components_.push_back(std::move(component));
    // Runs once the owner, the call flags and the list entry are set, so whatever it triggers sees
    // a fully attached component.
    Engine::Core::Of(*engine_).AfterAttach(c, hasCalls);
}

void SceneObject::Destroy() { engine_->Destroy(*this); }

}  // namespace qor::engine
