// The transform and movement helpers on real engine objects: the scripts' read order, the gradual
// turn, the degenerate directions, placing relative to a reference or an owner, body set-up, the
// ground ray and physics-driven moves.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include <glm/glm.hpp>

#include "combat/GoUtil.h"
#include "platform/engine/physics/Physics.h"
#include "platform/engine/scene/Camera.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/RectNode.h"
#include "platform/engine/scene/Rendering.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/scene/Transform.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::SceneObject;
using engine::Transform;

// The helpers run on live engine objects: a test makes its transforms with Make, calls the helper,
// then reads the transform, body or returned numbers back. Table cases run in one loop on the
// fixture's single engine, and in most tests the objects of earlier cases stay in the scene beside
// the new ones. Rotations are compared by ExpectSameRotation and vectors by component, since one
// rotation can be written as different quaternions. Only the capsule move test has to advance
// frames before it reads its result; the other helpers act at once.
constexpr float kTol = 1e-4f;

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tol = kTol) {
    EXPECT_NEAR(actual.x, expected.x, tol);
    EXPECT_NEAR(actual.y, expected.y, tol);
    EXPECT_NEAR(actual.z, expected.z, tol);
}

// Same rotation (q and −q alike).
void ExpectSameRotation(const glm::quat& actual, const glm::quat& expected) {
    // For unit quaternions the dot product is the cosine of half the angle between them, and its
    // sign flips with q and −q, hence the absolute value. The half angle also makes this coarse: a
    // difference of about 1.6 degrees still gives 0.9999 and passes.
    EXPECT_NEAR(std::abs(glm::dot(actual, expected)), 1.0f, kTol);
}

float AngleBetween(const glm::vec3& a, const glm::vec3& b) {
    // Rounding can push the dot of two equal directions just above 1, where acos gives NaN, so it
    // is clamped first. Neither vector may be zero, as normalising it would give NaN too.
    return std::acos(glm::clamp(glm::dot(glm::normalize(a), glm::normalize(b)), -1.0f, 1.0f));
}

class GoUtilTest : public EngineTest {
protected:
    // Position and rotation are set in world space while the object has no parent, so a test that
    // wants a child calls SetParent afterwards. The object belongs to the engine, and the
    // reference is good only as long as that object lives.
    Transform& Make(const char* name, glm::vec3 position = glm::vec3(0), glm::vec3 euler = glm::vec3(0)) {
        SceneObject& go = engine_->CreateObject(name);
        go.transform().SetWorldPosition(position);
        go.transform().SetWorldEuler(euler);
        return go.transform();
    }
};

TEST_F(GoUtilTest, GetSpaceCellParamGivesPositionAsXZYAndScaleAsZXY) {
    struct Case {
        const char* name;
        glm::vec3 euler;
        // The forward's x and z as they stand, not stretched back to length 1: pitched down 30
        // degrees while facing +x, x is cos 30, about 0.866.
        float fx, fz;
    };
    const Case cases[] = {
        {"facing +z", {0, 0, 0}, 0, 1},
        {"facing +x, pitched down (the forward's y is not returned)", {30, 90, 0}, std::cos(glm::radians(30.0f)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transform& t = Make("cell", {1, 2, 3}, c.euler);
        t.SetLocalScale({4, 5, 6});
        const std::array<float, 8> got = GoUtil::GetSpaceCellParam(t);
        // Position (1, 2, 3) comes back as 1, 3, 2, then the two forward parts, then scale (4, 5,
        // 6) as 6, 4, 5. The components differ within each vector, so a swapped pair shows.
        const float expected[8] = {1, 3, 2, c.fx, c.fz, 6, 4, 5};
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(got[i], expected[i], kTol) << "result " << i;
    }
}

TEST_F(GoUtilTest, SettersTakeTheirArgumentsInTheScriptsOrder) {
    // The parent is both moved and turned, so a setter that mixed up world and local values would
    // give a different answer.
    Transform& parent = Make("parent", {10, 0, 0}, {0, 90, 0});
    Transform& t = Make("child");
    t.object().SetParent(&parent.object(), false);

    GoUtil::SetTransformPosition3(t, 1, 2, 3);  // world, through the turned parent
    ExpectNear(t.worldPosition(), {1, 2, 3});
    // A quaternion holds half the angle: for 90 degrees about y, y is sin 45 and w is cos 45, both
    // the square root of 0.5.
    GoUtil::SetTransformLocalRotation(t, 0, std::sqrt(0.5f), 0, std::sqrt(0.5f));  // x, y, z, w: yaw 90
    ExpectSameRotation(t.localRotation(), engine::QuatFromEuler({0, 90, 0}));
    GoUtil::SetTransformLocalPosEulerScale(t, 1, 2, 3, 10, 20, 30, 4, 5, 6);
    ExpectNear(t.localPosition(), {1, 2, 3});
    ExpectNear(t.localEuler(), {10, 20, 30});
    ExpectNear(t.localScale(), {4, 5, 6});
    GoUtil::SetTransformLocalPosScale(t, 7, 8, 9, 1, 2, 3);
    ExpectNear(t.localPosition(), {7, 8, 9});
    ExpectNear(t.localScale(), {1, 2, 3});
    GoUtil::SetTransformEulerAngles(t, 0, 45, 0);  // world: the parent's 90 taken off locally
    // 45 − 90 is −45, which reads back as 315. The components are compared as numbers, so −45
    // would not match although it is the same turn.
    ExpectNear(t.localEuler(), {0, 315, 0});
    // A direction of length 5 is accepted and still gives a forward of length 1.
    GoUtil::SetTransformFrowardNotNormalize(t, 0, 0, 5);
    ExpectNear(t.forward(), {0, 0, 1});
}

TEST_F(GoUtilTest, ControlVecStepTurnsByAtMostTheStepAndSnapsWithinIt) {
    constexpr float kPi = std::numbers::pi_v<float>;
    struct Case {
        const char* name;
        glm::vec3 startEuler;
        glm::vec3 target;  // x, y, z arguments
        // In radians, like the two expected angles below it.
        float step;
        float turned;             // expected angle from the start forward
        float leftToTarget;       // expected angle to (x, 0, z) afterwards
    };
    // Where the step is too short, the two angles add up to the whole: 0.3 turned of 1.571 leaves
    // 1.271. The pitched case needs only 40 degrees, 0.698 radians, so a step of 1.0 reaches the
    // level target and stops there instead of overshooting. Opposite directions have no single
    // shortest turn; 0.5 of pi is turned and 2.642 remains.
    const Case cases[] = {
        {"step larger than the angle: exactly along the target", {0, 0, 0}, {2, 0, 0}, kPi, kPi / 2, 0},
        {"step equal to the angle", {0, 0, 0}, {1, 0, 0}, kPi / 2, kPi / 2, 0},
        {"smaller step: exactly that far", {0, 0, 0}, {1, 0, 0}, 0.3f, 0.3f, kPi / 2 - 0.3f},
        {"the y argument is not used", {0, 0, 0}, {1, 7, 0}, kPi, kPi / 2, 0},
        {"a pitched forward comes level", {40, 0, 0}, {0, 0, 3}, 1.0f, glm::radians(40.0f), 0},
        {"opposite: turns about the vertical", {0, 0, 0}, {0, 0, -1}, 0.5f, 0.5f, kPi - 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transform& t = Make("turner", {}, c.startEuler);
        // Taken before the call, because ControlVecStep changes the transform in place.
        const glm::vec3 before = t.forward();
        GoUtil::ControlVecStep(t, c.target.x, c.target.y, c.target.z, c.step);
        const glm::vec3 after = t.forward();
        EXPECT_NEAR(glm::length(after), 1.0f, kTol);
        // The tolerance is wider than kTol because acos is steep near 1: an error of 1e-7 in the
        // dot product already becomes about 4.5e-4 radians.
        EXPECT_NEAR(AngleBetween(before, after), c.turned, 1e-3f);
        EXPECT_NEAR(AngleBetween(after, {c.target.x, 0, c.target.z}), c.leftToTarget, 1e-3f);
        // Angles near zero are measured poorly, so a case that should arrive is also compared by
        // component. The exact test against 0 works because the table holds a literal 0 there.
        if (c.leftToTarget == 0) ExpectNear(after, glm::normalize(glm::vec3(c.target.x, 0, c.target.z)));
    }
}

TEST_F(GoUtilTest, DegenerateDirectionsKeepTheRotation) {
    // Pitch and yaw are both non-zero, so a helper that reset the rotation or levelled the object
    // would be noticed.
    const glm::vec3 start(10, 30, 0);
    struct Case {
        const char* name;
        std::function<void(Transform& self, Transform& other)> call;
    };
    const Case cases[] = {
        {"AimAt a target straight above", [](Transform& self, Transform& other) {
             // Only the height differs, so the horizontal direction left after dropping y is
             // exactly zero and gives no yaw to turn to.
             other.SetWorldPosition(self.worldPosition() + glm::vec3(0, 5, 0));
             GoUtil::AimAt(self, other);
         }},
        {"AimAt a target straight below", [](Transform& self, Transform& other) {
             other.SetWorldPosition(self.worldPosition() - glm::vec3(0, 5, 0));
             GoUtil::AimAt(self, other);
         }},
        {"a forward shorter than 0.00001", [](Transform& self, Transform&) {
             // Half of the 0.00001 limit, so it counts as no direction at all.
             GoUtil::SetTransformFrowardNotNormalize(self, 5e-6f, 0, 0);
         }},
        {"ControlVecStep toward a zero target", [](Transform& self, Transform&) {
             // The y of 1 is ignored by ControlVecStep, which makes the target (0, 0, 0).
             GoUtil::ControlVecStep(self, 0, 1, 0, 0.5f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transform& self = Make("self", {1, 2, 3}, start);
        Transform& other = Make("other");
        const glm::quat before = self.worldRotation();
        c.call(self, other);
        ExpectSameRotation(self.worldRotation(), before);
    }
}

TEST_F(GoUtilTest, AimAtAndForwardAttackerTurnOnlyAboutTheVertical) {
    Transform& self = Make("self", {1, 0, 1}, {20, 0, 10});
    Transform& aim = Make("aim", {4, 9, 5});
    GoUtil::AimAt(self, aim);
    // From (1, 0, 1) to (4, 9, 5) is (3, 9, 4). Without the height that is (3, 0, 4), of length 5,
    // hence (0.6, 0, 0.8).
    ExpectNear(self.forward(), {0.6f, 0, 0.8f});
    // Yaw is measured from +z towards +x, so it is atan2(x, z), here about 36.87 degrees. The
    // starting pitch of 20 and roll of 10 must both be gone.
    ExpectNear(self.worldEuler(), {0, glm::degrees(std::atan2(0.6f, 0.8f)), 0}, 1e-3f);

    Transform& attacker = Make("attacker", {}, {30, 90, 0});  // facing +x, pitched down
    GoUtil::ForwardAttacker(attacker, self);
    // The result is the reverse of the attacker's level forward, not the direction towards its
    // position, which from (1, 0, 1) to the origin would be about (−0.71, 0, −0.71).
    ExpectNear(self.forward(), {-1, 0, 0});
}

TEST_F(GoUtilTest, SetNotFollowEffectTransformPlacesInTheReferencesFrame) {
    Transform& reference = Make("reference", {1, 2, 3}, {0, 90, 0});
    reference.SetLocalScale(glm::vec3(2));
    // The effect hangs under an unrelated turned and scaled parent: position and rotation are
    // world values, the scale a local one.
    Transform& holder = Make("holder", {-5, 0, 0}, {0, 45, 0});
    holder.SetLocalScale(glm::vec3(3));
    Transform& effect = Make("effect");
    effect.object().SetParent(&holder.object(), false);

    // The arguments are an offset, Euler angles in degrees and a scale, three numbers each. The
    // offset is stretched by the reference's scale of 2, then turned by its yaw, then added to its
    // position: (1, 2, 3) + (0, 0, −2).
    GoUtil::SetNotFollowEffectTransform(effect, reference, 1, 0, 0, 30, 0, 0, 0.5f, 0.25f, 2);
    ExpectNear(effect.worldPosition(), {1, 2, 1});  // local +x of the reference is world -z, two long
    // Pitch 30 in the reference's frame: yaw 90 then pitch 30, not the other way round.
    ExpectSameRotation(effect.worldRotation(), engine::QuatFromEuler({30, 90, 0}));
    // Taken as given: neither the reference's scale of 2 nor the holder's 3 is multiplied in or
    // divided out.
    ExpectNear(effect.localScale(), {0.5f, 0.25f, 2});
    // The effect only borrows the reference's frame and keeps its own parent, so it will not move
    // with the reference later.
    EXPECT_EQ(effect.object().parent(), &holder.object());
}

TEST_F(GoUtilTest, SetFlyTransformAttachesOnlyWhenFollowing) {
    for (bool follow : {true, false}) {
        SCOPED_TRACE(follow ? "follow" : "not follow");
        Transform& owner = Make("owner", {10, 0, 0}, {0, 90, 0});  // facing +x
        owner.SetLocalScale(glm::vec3(2));
        // The arrow starts with its own position, yaw and roll. The helper has to replace all
        // three, and a leftover roll of 15 would show in the angles below.
        Transform& obj = Make("arrow", {0, 5, 0}, {0, 200, 15});
        GoUtil::SetFlyTransform(owner, obj, follow, 1, 2, 3, 10, 20);
        EXPECT_EQ(obj.object().parent(), follow ? &owner.object() : nullptr);
        // Scale 2 makes the offset (2, 4, 6). Yaw 90 sends +x to −z and +z to +x, giving (6, 4,
        // −2), and the owner's position adds 10 to x.
        ExpectNear(obj.worldPosition(), {16, 4, -2});  // (1, 2, 3) in the owner's scaled space
        if (follow) {
            ExpectNear(obj.localPosition(), {1, 2, 3});
            ExpectNear(obj.localEuler(), {10, 20, 0});
            // Under an owner of scale 2, a local 0.5 gives a world scale of 1, the same as in the
            // unattached case.
            ExpectNear(obj.localScale(), glm::vec3(0.5f));  // its world size kept when attached
        } else {
            ExpectNear(obj.localScale(), glm::vec3(1));
            ExpectNear(obj.localEuler(), {10, 110, 0}, 1e-3f);  // the owner's yaw + 20, pitched 10
        }
        // Both ways end in the same world rotation; following changes only what the arrow hangs
        // from.
        ExpectSameRotation(obj.worldRotation(), engine::QuatFromEuler({10, 110, 0}));
    }
}

TEST_F(GoUtilTest, IsFaceToComparesTheHorizontalForwards) {
    struct Case {
        const char* name;
        float selfYaw, otherYaw, otherPitch;
        bool facing;
    };
    // Facing means more than a right angle between the level forwards. Yaws 80 and 100 lie close
    // to either side of that limit, with cosines of about 0.17 and −0.17; exactly 90 is not
    // covered.
    const Case cases[] = {
        {"opposite", 0, 180, 0, true},
        {"obliquely opposite", 0, 135, 0, true},
        {"the same way", 30, 30, 0, false},
        {"less than a right angle apart", 0, 80, 0, false},
        {"more than a right angle apart", 0, 100, 0, true},
        {"opposite but steeply pitched: only the horizontal part counts", 0, 180, 80, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transform& self = Make("self", {}, {0, c.selfYaw, 0});
        Transform& other = Make("other", {}, {c.otherPitch, c.otherYaw, 0});
        EXPECT_EQ(GoUtil::IsFaceTo(self, other), c.facing);
        // The answer must not depend on which of the two asks.
        EXPECT_EQ(GoUtil::IsFaceTo(other, self), c.facing);
    }
}

TEST_F(GoUtilTest, BodySetUpFreezesTheRightAxes) {
    SceneObject& bare = engine_->CreateObject("bare");
    GoUtil::AddBlockRigid(bare);
    // An object without a body gets one.
    ASSERT_EQ(bare.GetAll<engine::RigidBody>().size(), 1u);
    EXPECT_EQ(bare.Get<engine::RigidBody>()->constraints, 126);
    EXPECT_FALSE(bare.Get<engine::RigidBody>()->useGravity);

    SceneObject& role = engine_->CreateObject("role");
    engine::RigidBody& body = role.Add<engine::RigidBody>();
    // The mass and the kinematic flag are set by hand so that the checks below can show an
    // existing body is reused with its other settings left alone.
    body.mass = 70;
    body.isKinematic = true;
    GoUtil::AddBlockRigid(role);
    EXPECT_EQ(role.GetAll<engine::RigidBody>().size(), 1u);
    EXPECT_EQ(body.constraints, 126);
    EXPECT_FALSE(body.useGravity);
    EXPECT_EQ(body.mass, 70);
    EXPECT_TRUE(body.isKinematic);

    GoUtil::InitBodyConstraints(body, false);
    // The constraints are replaced, not added to: the body came in with 126, and merging 112 into
    // that would have left 126.
    EXPECT_EQ(body.constraints, 112);
    GoUtil::InitBodyConstraints(body, true);
    // 120 is 112 + 8, so the flag makes a difference of one bit.
    EXPECT_EQ(body.constraints, 120);
}

TEST_F(GoUtilTest, RayCastGridCapsuleFindsOnlyTheGridBelowTheCapsuleCentre) {
    // The answer when the ray meets no grid. It lies below every real height, so it cannot be
    // mistaken for ground at 0.
    constexpr float kNone = -std::numeric_limits<float>::infinity();
    // A grid cell whose top is at y = 1 under the origin, and a taller crate on the default layer
    // beside it.
    SceneObject& cell = engine_->CreateObject("cell");
    // The layer decides what counts as ground; the crate keeps its default layer and must be
    // passed over even though it is taller.
    cell.SetLayer(engine::NameToLayer("2DDungeonGrid"));
    // Two units wide around the origin, so it reaches only from −1 to 1 in x and z. A start at x =
    // 5 misses it unless the centre offset of −5 is added.
    cell.Add<engine::BoxCollider>().size = {2, 2, 2};
    SceneObject& crate = engine_->CreateObject("crate");
    crate.transform().SetWorldPosition({20, 0, 0});
    crate.Add<engine::BoxCollider>().size = {2, 6, 2};

    struct Case {
        const char* name;
        glm::vec3 position, euler, scale, center;
        float ground;
    };
    const Case cases[] = {
        {"above the cell", {0.5f, 10, 0}, {}, glm::vec3(1), {}, 1},
        {"over empty space", {50, 10, 0}, {}, glm::vec3(1), {}, kNone},
        {"over another layer only", {20, 10, 0}, {}, glm::vec3(1), {}, kNone},
        {"below the cell: the ray goes down only", {0, -5, 0}, {}, glm::vec3(1), {}, kNone},
        // Turned and scaled, the offset would land at z = 15, far from the cell.
        {"the centre offset is added unrotated and unscaled", {5, 10, 0}, {0, 90, 0}, glm::vec3(3), {-5, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The roles of earlier cases stay in the scene with their capsules. They are not on the
        // grid layer, so they cannot become the ground of a later case.
        SceneObject& role = engine_->CreateObject("role");
        role.transform().SetWorldPosition(c.position);
        role.transform().SetWorldEuler(c.euler);
        role.transform().SetLocalScale(c.scale);
        engine::CapsuleCollider& cap = role.Add<engine::CapsuleCollider>();
        cap.center = c.center;
        const float ground = GoUtil::RayCastGridCapsule(role, cap);
        // Infinity needs an exact comparison: EXPECT_NEAR would subtract the two infinities, get
        // NaN and fail.
        if (std::isinf(c.ground))
            EXPECT_EQ(ground, c.ground);
        else
            EXPECT_NEAR(ground, c.ground, kTol);
    }
}

TEST_F(GoUtilTest, CapsuleControllerMovesAtTheNextPhysicsStepWithoutDrift) {
    struct Case {
        const char* name;
        bool local;
        glm::vec3 euler, move, expected;
    };
    // Each expected point is the start (1, 0, 0) plus the offset. A local offset is first turned
    // by the body's yaw of 90, so (0, 0, 1) becomes (1, 0, 0) and ends at (2, 0, 0).
    const Case cases[] = {
        {"world offset", false, {0, 90, 0}, {1, 2, 3}, {2, 2, 3}},
        {"local +z on a body facing +x", true, {0, 90, 0}, {0, 0, 1}, {2, 0, 0}},
        {"local +x on a body facing +x is world -z", true, {0, 90, 0}, {1, 0, 0}, {1, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneObject& role = engine_->CreateObject("role");
        role.transform().SetWorldPosition({1, 0, 0});
        role.transform().SetWorldEuler(c.euler);
        engine::RigidBody& body = role.Add<engine::RigidBody>();
        body.useGravity = false;
        // A body already moving: unless the move call clears this velocity, it would carry the
        // body past the expected point.
        body.velocity = {4, 0, 4};
        if (c.local)
            GoUtil::CapsuleControllerMoveLocal(body, c.move.x, c.move.y, c.move.z);
        else
            GoUtil::CapsuleControllerMove(body, c.move.x, c.move.y, c.move.z);
        ExpectNear(role.transform().worldPosition(), {1, 0, 0});  // not a teleport
        EXPECT_EQ(body.velocity, glm::vec3(0));
        RunFrames(1);
        ExpectNear(role.transform().worldPosition(), c.expected);
        // No new move is asked for in this frame, so a repeated move or leftover speed would show
        // here.
        RunFrames(1);
        ExpectNear(role.transform().worldPosition(), c.expected);  // no drift left
        // The next case starts at the same point, so this body is removed first.
        role.Destroy();
    }
}

// A 1280 x 720 design on a 1920 x 1080 screen: the centre, the top-right and the bottom-left
// pixels, through an orthographic camera whose view is 10 units high.
TEST_F(GoUtilTest, WorldToGuiPointGivesDesignUnitsFromTheScreenCentre) {
    // The old engine is destroyed before the new one is built; assigning directly would have both
    // alive at once.
    engine_.reset();
    engine_ = std::make_unique<engine::Engine>(engine::EngineConfig{
        .streamingAssetsPath = app(), .persistentDataPath = data(), .fixedDeltaTime = kTestFrameSeconds,
        .screenWidth = 1920, .screenHeight = 1080});
    auto& camera = engine_->CreateObject("camera").Add<engine::Camera>();
    camera.orthographic = true;
    // Half the view's height, so the top edge is at y = 5.
    camera.orthographicSize = 5;
    auto& scaler = engine_->CreateObject("ui").Add<engine::CanvasScaler>();
    scaler.referenceResolution = {1280, 720};
    // The half height times the screen's aspect: 5 × 16 / 9, about 8.89.
    const float halfWidth = 5.0f * 1920 / 1080;
    const struct {
        glm::vec3 world;
        std::array<float, 2> gui;
    } cases[] = {
        {{0, 0, 10}, {0, 0}},
        {{halfWidth, 5, 10}, {640, 360}},
        {{-halfWidth, -5, 3}, {-640, -360}},  // the depth plays no part
    };
    for (const auto& c : cases) {
        const auto got = GoUtil::WorldToGuiPoint(camera, scaler, c.world.x, c.world.y, c.world.z);
        EXPECT_NEAR(got[0], c.gui[0], 1e-3f);
        EXPECT_NEAR(got[1], c.gui[1], 1e-3f);
    }
}

TEST_F(GoUtilTest, ShakeSimpleAsksTheCamerasForAPositionShake) {
    GoUtil::ShakeSimple(3, 0.25f, 12, true);
    const auto& requests = engine_->cameraShake().requests();
    ASSERT_EQ(requests.size(), 1u);
    // Fields not set below keep the defaults of ShakeRequest, and the comparison at the end covers
    // the whole request, so ShakeSimple must not change anything else.
    engine::ShakeRequest expected;
    expected.numberOfShakes = 3;
    // The amplitude and the UI factor are not arguments of ShakeSimple; it fills them in itself.
    expected.positionAmplitude = {1, 1, 1};
    expected.distance = 0.25f;
    expected.speed = 12;
    expected.uiShakeFactor = 1;
    expected.multiplyByTimeScale = true;
    EXPECT_EQ(requests.front(), expected);
}

}  // namespace
}  // namespace qor::test
