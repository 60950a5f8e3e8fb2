// The scene as text: objects nested with their switch, layer, place and components, cut at a depth.
#include <gtest/gtest.h>

#include <string>

#include "platform/engine/physics/Physics.h"
#include "platform/engine/picture/SceneTree.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

// Empty, since its type name is all the tree needs: it is printed without the namespace.
class Sword : public engine::Component {};

class SceneTreeTest : public EngineTest {
protected:
    // hero (HitBox, capsule) > blade (AtkBox trigger, Sword off) > tip; a switched-off crate.
    void Build() {
        auto& hero = engine_->CreateObject("hero");
        hero.SetLayer(engine::kHitBoxLayer);
        hero.transform().SetWorldPosition({1, 0, -2.5f});
        hero.Add<engine::CapsuleCollider>();
        auto& blade = engine_->CreateObject("blade", &hero);
        blade.SetLayer(engine::kAtkBoxLayer);
        // Relative to hero, so the tree should show (1 + 0.5, 0 + 1, −2.5). The tip has no offset
        // and shows the same place.
        blade.transform().SetLocalPosition({0.5f, 1, 0});
        blade.Add<engine::BoxCollider>().isTrigger = true;
        blade.Add<Sword>().SetEnabled(false);
        engine_->CreateObject("tip", &blade);
        auto& crate = engine_->CreateObject("crate");
        // A layer without a name, printed as its number.
        crate.SetLayer(17);
        // The lid's own switch stays on, which is why the tree shows it as off through its parent
        // and not as inactive.
        crate.SetActive(false);
        engine_->CreateObject("lid", &crate);
    }
};

TEST_F(SceneTreeTest, ObjectsNestedWithSwitchLayerPlaceAndComponents) {
    Build();
    EXPECT_EQ(engine::SceneTreeText(*engine_),
              "hero [active, layer HitBox, at (1.00, 0.00, -2.50)] CapsuleCollider\n"
              "  blade [active, layer AtkBox, at (1.50, 1.00, -2.50)] BoxCollider (trigger), Sword (off)\n"
              "    tip [active, layer Default, at (1.50, 1.00, -2.50)]\n"
              "crate [inactive, layer 17, at (0.00, 0.00, 0.00)]\n"
              "  lid [off (parent), layer Default, at (0.00, 0.00, 0.00)]\n");
}

TEST_F(SceneTreeTest, ADepthCountsTheChildrenBelowItAndARootShowsItsSubtreeAlone) {
    Build();
    // A null root means all root objects. At depth 0 their children are replaced by a count of
    // direct children: hero shows 1, although the tip lies below it as well.
    EXPECT_EQ(engine::SceneTreeText(*engine_, nullptr, 0),
              "hero [active, layer HitBox, at (1.00, 0.00, -2.50)] CapsuleCollider\n"
              "  ... (1 child)\n"
              "crate [inactive, layer 17, at (0.00, 0.00, 0.00)]\n"
              "  ... (1 child)\n");
    // Hero was created first and blade is its first child. As the root of its own tree, blade is
    // printed without indentation.
    const engine::SceneObject& blade = engine_->RootObjects().front()->child(0);
    EXPECT_EQ(engine::SceneTreeText(*engine_, &blade, 0),
              "blade [active, layer AtkBox, at (1.50, 1.00, -2.50)] BoxCollider (trigger), Sword (off)\n"
              "  ... (1 child)\n");
}

}  // namespace
}  // namespace qor::test
