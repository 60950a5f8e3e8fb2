/*
 * Sets up the fighters' attack and hurt volumes and turns trigger contacts into hits counted once
 * per target. Init prepares an object and leaves it inactive; SetEnable(true) starts a period in
 * which OnTriggerEnter checks contacts against the rule table that all attack boxes share. An
 * accepted identity goes into a set, which blocks repeats until the period ends, and into a list
 * that the poller empties.
 */
#include "combat/AttackBox.h"

#include "platform/engine/core/Log.h"
#include "platform/engine/physics/Physics.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/scene/Transform.h"
#include "startup/ReloadEvent.h"

namespace qor {

using engine::Log;

void SetUpCombatVolume(engine::SceneObject& object, const char* layerName, bool triggerIfAdded, bool configureExisting) {
    object.SetLayer(engine::NameToLayer(layerName));
    if (!object.Get<engine::BoxCollider>()) object.Add<engine::BoxCollider>().isTrigger = triggerIfAdded;
    engine::RigidBody* body = object.Get<engine::RigidBody>();
    const bool added = body == nullptr;
    if (added) body = &object.Add<engine::RigidBody>();
    if (!added && !configureExisting) return;
    body->mass = 1.0f;
    body->collisionDetectionMode = engine::CollisionDetectionMode::Discrete;
    body->isKinematic = true;
    body->useGravity = false;
    body->angularDrag = 0.0f;
    body->constraints = engine::RigidBodyConstraints::FreezeAll;
}

void KeepYawOnly(engine::SceneObject& object) {
    engine::Transform& t = object.transform();
    // A world rotation of (30, 90, 10) becomes (0, 90, 0).
    t.SetWorldEuler({0.0f, t.worldEuler().y, 0.0f});
}

// ---- AttackBox -----------------------------------------------------------------------------

bool AttackBox::CanAtk(std::int32_t k1, std::int32_t k2) {
    // Uses find because operator[] would insert the missing key, and a later AddMaskRule for it
    // would then clear the table. Forces 1 and 2 look up key 3 in either order.
    const auto it = MaskMap.find(k1 | k2);
    return it != MaskMap.end() && it->second;
}

void AttackBox::AddMaskRule(std::int32_t mask, bool enable) {
    // With rules 3 and 5 stored, sending 3 again leaves 3 as the sole rule.
    if (MaskMap.contains(mask)) MaskMap.clear();  // re-sending a rule starts the set over
    MaskMap[mask] = enable;
}

void AttackBox::Init(std::int32_t roleForce, std::int32_t instantID) {
    SetUpCombatVolume(object(), "AtkBox", true, false);
    RoleForce = roleForce;
    InstantID = instantID;
    SetEnable(false);
}

void AttackBox::SetEnable(bool enable) {
    // Enabling an already active box returns here, so its recorded hits are kept.
    if (enable == object().activeSelf()) return;
    object().SetActive(enable);
    if (!enable) {
        HitedTargets.clear();
        NewHitedTargets.clear();
    }
}

void AttackBox::OnCreated() {
    HitedTargets.clear();
    NewHitedTargets.clear();
    // One handler for every attack box: the table is emptied at the next reload (the reload
    // drops its subscriptions once it has run them, so the next attack box subscribes again).
    if (!reloadSubscribed_) {
        reloadSubscribed_ = true;
        // The handler captures no box, so it stays valid after the subscribing one is destroyed.
        ReloadEvent::Global().Subscribe([] {
            MaskMap.clear();
            reloadSubscribed_ = false;
        });
    }
}

void AttackBox::OnFrame() { KeepYawOnly(object()); }

void AttackBox::OnTriggerEnter(engine::Collider& other) {
    engine::SceneObject& target = other.object();
    const HitBox* hit = target.Get<HitBox>();
    if (!hit) {
        Log::Error("缺少RoleHitBox组件！{}", target.name());
        return;
    }
    // The insertion stands last so that a refused contact leaves no record and the same target can
    // still be hit later in the period.
    if (!object().activeInHierarchy() || InstantID == hit->InstantID || !target.activeInHierarchy() ||
        !CanAtk(RoleForce, hit->RoleForce) || !HitedTargets.insert(hit->InstantID).second)
        return;
    NewHitedTargets.push_back(hit->InstantID);
}

void AttackBox::OnDestroying() {
    HitedTargets.clear();
    NewHitedTargets.clear();
}

// ---- HitBox --------------------------------------------------------------------------------

void HitBox::Init(std::int32_t roleForce, std::int32_t instantID) {
    // An existing body is reconfigured here, whereas an attack box leaves one as it finds it.
    SetUpCombatVolume(object(), "HitBox", false, true);
    RoleForce = roleForce;
    InstantID = instantID;
    SetEnable(false);
}

void HitBox::SetEnable(bool enable) {
    if (enable != object().activeSelf()) object().SetActive(enable);
}

void HitBox::OnFrame() { KeepYawOnly(object()); }

}  // namespace qor
