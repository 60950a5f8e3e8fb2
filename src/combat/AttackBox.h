// Attack and hurt volumes of the fighters. The physics reports an attack trigger touching a hurt
// volume; the attack box decides with the faction rule table whether the touch is a hit and
// records the target's identity once per enabled period; the scripts poll the new hits.
//
// Rule key: attacker force k1, target force k2 -> k1 | k2 (factions are bits; the table is
// symmetric; an absent key means no hit). Main thread only.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/engine/scene/Component.h"

namespace qor {

namespace engine {
class Collider;
}

// Puts `object` on `layerName`'s layer and makes sure it has a box collider and a rigid body
// configured as a combat volume: a box collider added here is a trigger when `triggerIfAdded`; a
// body added here is configured, an existing one only when `configureExisting`.
void SetUpCombatVolume(engine::SceneObject& object, const char* layerName, bool triggerIfAdded, bool configureExisting);
// Keeps only the yaw of the object's world rotation: combat volumes turn with their owner about
// the vertical axis but never tilt.
void KeepYawOnly(engine::SceneObject& object);

class AttackBox final : public engine::Component {
public:
    std::int32_t RoleForce = 0;
    std::int32_t InstantID = 0;

    // Layer "AtkBox", identity, a trigger box collider and a kinematic frozen body; disabled.
    void Init(std::int32_t roleForce, std::int32_t instantID);
    // Sets the object's own active flag; a real disable forgets the period's hits.
    void SetEnable(bool enable);
    // Adds a rule; a key already in the table clears the whole table first.
    static void AddMaskRule(std::int32_t mask, bool enable);
    static bool CanAtk(std::int32_t k1, std::int32_t k2);

    // Target identities hit since the last poll, in hit order; the poll empties them.
    const std::vector<std::int32_t>& NewHits() const noexcept { return NewHitedTargets; }
    void ClearNewHits() noexcept { NewHitedTargets.clear(); }

    void OnCreated() override;
    void OnFrame() override;
    void OnTriggerEnter(engine::Collider& other) override;
    void OnDestroying() override;

    static std::size_t RuleCount() noexcept { return MaskMap.size(); }

private:
    std::unordered_set<std::int32_t> HitedTargets;
    std::vector<std::int32_t> NewHitedTargets;
    static inline std::unordered_map<std::int32_t, bool> MaskMap;  // the faction rule table
    static inline bool reloadSubscribed_ = false;  // the table's clearing at the next reload
};

class HitBox final : public engine::Component {
public:
    std::int32_t RoleForce = 0;
    std::int32_t InstantID = 0;

    // Layer "HitBox", identity, a solid box collider and a kinematic frozen body; disabled.
    void Init(std::int32_t roleForce, std::int32_t instantID);
    void SetEnable(bool enable);

    void OnFrame() override;
};

}  // namespace qor
