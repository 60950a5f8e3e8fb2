// Scenery behaviours: following the main camera on the horizontal plane, and turning the sky's
// private copy from the game clock.
#include <gtest/gtest.h>

#include <memory>

#include "combat/SceneryBehaviours.h"
#include "platform/engine/scene/Camera.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/Rendering.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::Camera;
using engine::Material;

using SceneryTest = EngineTest;

TEST_F(SceneryTest, AFollowerTakesTheMainCamerasXAndZAndKeepsItsHeight) {
    engine::SceneObject& follower = engine_->CreateObject("follower");
    follower.Add<MoveFollowCamera>();
    follower.transform().SetWorldPosition({1, 2, 3});
    Camera& cam = engine_->CreateObject("cam").Add<Camera>();
    cam.transform().SetWorldPosition({5, 10, -3});
    RunFrames(1);
    EXPECT_EQ(follower.transform().worldPosition(), glm::vec3(1, 2, 3));  // no main camera yet
    cam.isMain = true;
    RunFrames(1);
    EXPECT_EQ(follower.transform().worldPosition(), glm::vec3(5, 2, -3));
    cam.transform().SetWorldPosition({-7, 0, 8});
    RunFrames(1);
    EXPECT_EQ(follower.transform().worldPosition(), glm::vec3(-7, 2, 8));
}

TEST_F(SceneryTest, TheSkyTurnsAPrivateCopyByGameTimeTimesSpeedFromTheFrameAfterTheCopy) {
    RotateSkybox& rotate = engine_->CreateObject("sky").Add<RotateSkybox>();
    EXPECT_FLOAT_EQ(rotate.Speed, 1.2f);
    engine_->SetTimeScale(100);  // 12.5 s of game time a frame
    RunFrames(2);
    EXPECT_EQ(engine_->skyMaterial(), nullptr);  // no sky: nothing happens

    auto shared = std::make_shared<Material>("Skybox");
    shared->SetFloat("_Rotation", 7);
    engine_->SetSkyMaterial(shared);
    RunFrames(1);
    const std::shared_ptr<Material> copy = engine_->skyMaterial();
    ASSERT_NE(copy, shared);
    EXPECT_EQ(copy->name(), "Skybox");
    EXPECT_EQ(copy->GetFloat("_Rotation"), 7);  // the copy's first frame only installs it

    while (engine_->time().gameSeconds < 100) RunFrames(1);
    ASSERT_EQ(engine_->time().gameSeconds, 100);
    EXPECT_FLOAT_EQ(copy->GetFloat("_Rotation"), 120);
    EXPECT_EQ(shared->GetFloat("_Rotation"), 7);  // the shared material is never changed

    // A sky installed later is turned as it is (no second copy), by the component's own Speed.
    auto other = std::make_shared<Material>("Other");
    engine_->SetSkyMaterial(other);
    rotate.Speed = 2;
    RunFrames(1);
    EXPECT_EQ(engine_->skyMaterial(), other);
    EXPECT_FLOAT_EQ(other->GetFloat("_Rotation"), 225);  // 112.5 s × 2
}

}  // namespace
}  // namespace qor::test
