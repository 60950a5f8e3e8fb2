// Attack and hurt volumes over the engine's physics: the faction rules, the hit bookkeeping per
// enabled period, the set-up Init makes, and the reload clearing the rule table.
#include <gtest/gtest.h>

#include <vector>

#include "combat/AttackBox.h"
#include "platform/engine/physics/Physics.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/scene/Transform.h"
#include "startup/ReloadEvent.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::SceneObject;

class AttackBoxTest : public EngineTest {
protected:
    AttackBoxTest() { ReloadEvent::Global().Raise(); }  // an empty rule table for each test
    ~AttackBoxTest() override { ReloadEvent::Global().Raise(); }

    // An attack box far away, and a role with a hurt volume at the origin.
    AttackBox& Attacker(int force, int id) {
        SceneObject& go = engine_->CreateObject("atk");
        AttackBox& atk = go.Add<AttackBox>();
        atk.Init(force, id);
        go.transform().SetWorldPosition({100, 0, 0});
        return atk;
    }
    HitBox& Target(int force, int id, const char* name = "role") {
        SceneObject& go = engine_->CreateObject(name);
        HitBox& hit = go.Add<HitBox>();
        hit.Init(force, id);
        hit.SetEnable(true);
        return hit;
    }
    // Moves the attack box onto the origin (a touch) or away, and runs a frame (the physics step).
    void Touch(AttackBox& atk, bool inside) {
        atk.object().transform().SetWorldPosition(inside ? glm::vec3(0) : glm::vec3(100, 0, 0));
        RunFrames(1);
    }
    std::vector<int> Poll(AttackBox& atk) {
        std::vector<int> out(atk.NewHits().begin(), atk.NewHits().end());
        atk.ClearNewHits();
        return out;
    }
};

TEST_F(AttackBoxTest, TheRuleKeyIsTheOrOfBothForcesAndARepeatedRuleStartsTheSetOver) {
    AttackBox::AddMaskRule(3, true);
    EXPECT_TRUE(AttackBox::CanAtk(1, 2));
    EXPECT_TRUE(AttackBox::CanAtk(2, 1));
    EXPECT_FALSE(AttackBox::CanAtk(1, 1));  // key 1 absent
    AttackBox::AddMaskRule(5, true);
    AttackBox::AddMaskRule(3, false);       // 3 again: the table is cleared first
    EXPECT_EQ(AttackBox::RuleCount(), 1u);
    EXPECT_FALSE(AttackBox::CanAtk(1, 2));
    EXPECT_FALSE(AttackBox::CanAtk(1, 4));
}

TEST_F(AttackBoxTest, InitSetsUpBothVolumesDisabledAndOnce) {
    AttackBox& atk = Attacker(1, 10);
    HitBox& hit = Target(2, 20);
    hit.Init(2, 20);  // configured twice
    EXPECT_EQ(atk.object().layer(), engine::NameToLayer("AtkBox"));
    EXPECT_EQ(hit.object().layer(), engine::NameToLayer("HitBox"));
    EXPECT_FALSE(atk.object().activeSelf());
    EXPECT_FALSE(hit.object().activeSelf());
    EXPECT_TRUE(atk.object().Get<engine::BoxCollider>()->isTrigger);
    EXPECT_FALSE(hit.object().Get<engine::BoxCollider>()->isTrigger);
    EXPECT_EQ(hit.object().GetAll<engine::BoxCollider>().size(), 1u);
    EXPECT_EQ(hit.object().GetAll<engine::RigidBody>().size(), 1u);
    for (const engine::RigidBody* body : {atk.object().Get<engine::RigidBody>(), hit.object().Get<engine::RigidBody>()}) {
        EXPECT_TRUE(body->isKinematic);
        EXPECT_FALSE(body->useGravity);
        EXPECT_EQ(body->constraints, 126);
    }
}

TEST_F(AttackBoxTest, ATargetIsReportedOncePerEnabledPeriod) {
    AttackBox::AddMaskRule(3, true);
    AttackBox& atk = Attacker(1, 10);
    Target(2, 20);
    Target(2, 20, "second hurt volume of the same role");
    atk.SetEnable(true);
    Touch(atk, true);
    EXPECT_EQ(Poll(atk), std::vector<int>{20});  // two volumes of one role: one report
    EXPECT_EQ(Poll(atk), std::vector<int>{});
    Touch(atk, false);
    Touch(atk, true);  // leaves and enters again while enabled: not again
    EXPECT_EQ(Poll(atk), std::vector<int>{});
    atk.SetEnable(true);  // already enabled: the period goes on
    Touch(atk, false);
    Touch(atk, true);
    EXPECT_EQ(Poll(atk), std::vector<int>{});
    atk.SetEnable(false);
    atk.SetEnable(true);  // a new period
    Touch(atk, false);
    Touch(atk, true);
    EXPECT_EQ(Poll(atk), std::vector<int>{20});
}

TEST_F(AttackBoxTest, WhatIsNeverAHit) {
    struct Case {
        const char* name;
        int atkForce, atkId, hitForce, hitId;
        bool hitEnabled;
    };
    const Case cases[] = {
        {"the same identity", 1, 7, 2, 7, true},
        {"no rule for the pair", 1, 10, 1, 20, true},
        {"the hurt volume is disabled", 1, 10, 2, 20, false},
    };
    AttackBox::AddMaskRule(3, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttackBox& atk = Attacker(c.atkForce, c.atkId);
        HitBox& hit = Target(c.hitForce, c.hitId);
        hit.SetEnable(c.hitEnabled);
        atk.SetEnable(true);
        Touch(atk, true);
        EXPECT_EQ(Poll(atk), std::vector<int>{});
        engine::Engine::Get().Destroy(atk.object());
        engine::Engine::Get().Destroy(hit.object());
        RunFrames(1);
    }
}

TEST_F(AttackBoxTest, AColliderWithoutAHitBoxIsLoggedWithItsName) {
    AttackBox::AddMaskRule(3, true);
    AttackBox& atk = Attacker(1, 10);
    engine_->CreateObject("crate").Add<engine::BoxCollider>();
    atk.SetEnable(true);
    Touch(atk, true);
    EXPECT_TRUE(log_.contains("缺少RoleHitBox组件！crate"));
    EXPECT_EQ(Poll(atk), std::vector<int>{});
}

TEST_F(AttackBoxTest, AReloadEmptiesTheRuleTable) {
    AttackBox& atk = Attacker(1, 10);
    (void)atk;
    AttackBox::AddMaskRule(3, true);
    ReloadEvent::Global().Raise();
    EXPECT_EQ(AttackBox::RuleCount(), 0u);
    EXPECT_FALSE(AttackBox::CanAtk(1, 2));
}

TEST_F(AttackBoxTest, VolumesKeepOnlyTheirOwnersYaw) {
    HitBox& hit = Target(2, 20);
    hit.object().transform().SetWorldEuler({30, 45, 10});
    RunFrames(1);
    const glm::vec3 e = hit.object().transform().worldEuler();
    EXPECT_NEAR(e.x, 0, 1e-3);
    EXPECT_NEAR(e.y, 45, 1e-3);
    EXPECT_NEAR(e.z, 0, 1e-3);
}

}  // namespace
}  // namespace qor::test
