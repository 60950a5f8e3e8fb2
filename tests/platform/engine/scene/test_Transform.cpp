/*
 * Checks the conversion between Euler angles in degrees and quaternions, then the pose arithmetic
 * of transforms in a parent and child hierarchy. The Euler tests call the two free conversion
 * functions alone, while the fixture's tests pose real scene objects and read them back in local
 * and world space. Results are compared through helpers that allow for float rounding and print
 * both values when they disagree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <glm/gtx/string_cast.hpp>

#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::EulerFromQuat;
using engine::QuatFromEuler;
using engine::SceneObject;

constexpr float kTol = 1e-4f;

::testing::AssertionResult Near(const glm::vec3& a, const glm::vec3& b, float tol = kTol) {
    // Each component has its own absolute tolerance, so one axis that is off fails the whole
    // comparison.
    if (glm::all(glm::lessThanEqual(glm::abs(a - b), glm::vec3(tol)))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << glm::to_string(a) << " vs " << glm::to_string(b);
}

// The same rotation (q and −q are one rotation).
::testing::AssertionResult SameRotation(const glm::quat& a, const glm::quat& b) {
    // For unit quaternions the dot product is the cosine of half the angle between them, so its
    // magnitude is 1 when they are the same rotation. Near 1 the cosine is flat: a tolerance of
    // 1e-4 lets through a difference of about 1.6 degrees.
    if (std::abs(std::abs(glm::dot(a, b)) - 1.0f) <= kTol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << glm::to_string(a) << " vs " << glm::to_string(b);
}

// Angles compared as angles: 359.99999 and 0 are the same.
::testing::AssertionResult SameAngles(const glm::vec3& a, const glm::vec3& b) {
    for (int i = 0; i < 3; ++i) {
        // The remainder lies in [0, 360), and the smaller of it and its complement is the shorter
        // way round. For 359.995 against 0 that is 0.005, within the tolerance of 0.01 degrees.
        const float d = std::fmod(std::abs(a[i] - b[i]), 360.0f);
        if (std::min(d, 360.0f - d) > 1e-2f)
            return ::testing::AssertionFailure() << glm::to_string(a) << " vs " << glm::to_string(b);
    }
    return ::testing::AssertionSuccess();
}

// Both triples are in the order pitch (x), yaw (y), roll (z).
struct EulerCase {
    glm::vec3 in;    // degrees given
    glm::vec3 back;  // degrees read back from the quaternion
};

TEST(Euler, RoundTripsThroughQuaternions) {
    // At a pitch of ±90 yaw and roll turn about the same axis, so only their difference or sum
    // survives: 30 − 40 = −10 reads back as 350, and 30 + 40 as 70.
    const EulerCase cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{30, 45, 60}, {30, 45, 60}},
        {{-30, -45, -60}, {330, 315, 300}},   // read back wrapped into [0, 360)
        {{0, 360, 720}, {0, 0, 0}},
        {{0, 180, 0}, {0, 180, 0}},
        {{180, 0, 0}, {0, 180, 180}},         // pitch beyond ±90 reads back as yaw and roll
        {{89.9f, 10, 20}, {89.9f, 10, 20}},   // close to the lock, still told apart
        {{-89.9f, 200, 300}, {270.1f, 200, 300}},
        {{90, 30, 0}, {90, 30, 0}},
        {{90, 30, 40}, {90, 350, 0}},         // locked: yaw − roll, roll 0
        {{-90, 30, 40}, {270, 70, 0}},        // locked: yaw + roll, roll 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(glm::to_string(c.in));
        const glm::quat q = QuatFromEuler(c.in);
        const glm::vec3 back = EulerFromQuat(q);
        EXPECT_TRUE(SameAngles(back, c.back)) << glm::to_string(back);
        // The angles read back may differ from those given, but must still build the same
        // rotation.
        EXPECT_TRUE(SameRotation(QuatFromEuler(back), q));
        // The range needs its own check because SameAngles would accept −30 where 330 is due.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(back[i] >= 0.0f && back[i] < 360.0f) << back[i];
    }
}

TEST(Euler, AnglesTurnTheAxesAsDocumented) {
    const glm::vec3 right(1, 0, 0), up(0, 1, 0), forward(0, 0, 1);
    EXPECT_TRUE(Near(QuatFromEuler({0, 90, 0}) * forward, right));
    EXPECT_TRUE(Near(QuatFromEuler({90, 0, 0}) * forward, -up));
    EXPECT_TRUE(Near(QuatFromEuler({0, 0, 90}) * right, up));
    // Yaw is applied last: pitching down by 45 then turning right by 90.
    const float h = std::sqrt(0.5f);
    // Pitch takes forward (0, 0, 1) to (0, −h, h), and yaw then carries the z part over to x. In
    // the other order forward would already lie on the pitch axis and end at (1, 0, 0).
    EXPECT_TRUE(Near(QuatFromEuler({45, 90, 0}) * forward, {h, -h, 0}));
    // Roll is applied first: it does not move the forward axis.
    EXPECT_TRUE(Near(QuatFromEuler({45, 90, 70}) * forward, {h, -h, 0}));
}

class TransformTest : public EngineTest {
protected:
    // A parent that is moved, turned and scaled unevenly, with a child posed inside it.
    TransformTest() : parent(engine_->CreateObject("parent")), child(engine_->CreateObject("child", &parent)) {
        parent.transform().SetLocalPosition({1, 2, 3});
        parent.transform().SetLocalEuler({10, 20, 30});
        parent.transform().SetLocalScale({2, 3, 0.5f});
        child.transform().SetLocalPosition({0.5f, -1, 2});
        child.transform().SetLocalEuler({5, 60, -15});
    }
    // The order of these two members matters: they are initialised as declared, and creating the
    // child uses the parent.
    SceneObject& parent;
    SceneObject& child;
};

TEST_F(TransformTest, WorldPoseFollowsTheParentChain) {
    // Hand-computed: turned right by 90 and doubled, local +Z (1 forward) lands 2 to the right.
    SceneObject& p = engine_->CreateObject("p");
    p.transform().SetLocalPosition({1, 0, 0});
    p.transform().SetLocalEuler({0, 90, 0});
    p.transform().SetLocalScale(glm::vec3(2));
    SceneObject& c = engine_->CreateObject("c", &p);
    c.transform().SetLocalPosition({0, 0, 1});
    EXPECT_TRUE(Near(c.transform().worldPosition(), {3, 0, 0}));
    // The parent's scale of 2 must not lengthen the axis.
    EXPECT_TRUE(Near(c.transform().forward(), {1, 0, 0}));

    const auto& t = child.transform();
    EXPECT_TRUE(Near(t.worldPosition(), parent.transform().LocalToWorldPoint(t.localPosition())));
    EXPECT_TRUE(SameRotation(t.worldRotation(), parent.transform().worldRotation() * t.localRotation()));
    // glm matrices are stored by column, and the fourth column holds the translation.
    EXPECT_TRUE(Near(t.worldPosition(), glm::vec3(t.worldMatrix()[3])));
}

TEST_F(TransformTest, PointsAndDirectionsRoundTripBetweenSpaces) {
    const auto& t = child.transform();
    for (const glm::vec3 v : {glm::vec3(0), glm::vec3(1, 0, 0), glm::vec3(-3, 4.5f, 7), glm::vec3(0.1f, -0.2f, 0.3f)}) {
        SCOPED_TRACE(glm::to_string(v));
        // The parent is both turned and unevenly scaled, so the round trip holds only if rotation,
        // scale and translation are undone in the reverse order.
        EXPECT_TRUE(Near(t.WorldToLocalPoint(t.LocalToWorldPoint(v)), v));
        EXPECT_TRUE(Near(t.LocalToWorldPoint(t.WorldToLocalPoint(v)), v));
        EXPECT_TRUE(Near(t.WorldToLocalDirection(t.LocalToWorldDirection(v)), v));
        // Directions turn but keep their length, whatever the scale.
        EXPECT_NEAR(glm::length(t.LocalToWorldDirection(v)), glm::length(v), kTol);
    }
    EXPECT_TRUE(Near(t.LocalToWorldDirection({0, 0, 1}), t.forward()));
    EXPECT_TRUE(Near(t.LocalToWorldDirection({0, 1, 0}), t.up()));
    EXPECT_TRUE(Near(t.LocalToWorldDirection({1, 0, 0}), t.right()));
}

TEST_F(TransformTest, SettingTheWorldPoseUnderAParentReadsBack) {
    auto& t = child.transform();
    // The values given are in world space, so they read back only if the parent's pose is taken
    // out before they are stored as local ones.
    t.SetWorldPosition({-4, 5, 6});
    EXPECT_TRUE(Near(t.worldPosition(), {-4, 5, 6}));
    t.SetWorldEuler({15, 250, 40});
    EXPECT_TRUE(SameAngles(t.worldEuler(), {15, 250, 40}));
    EXPECT_TRUE(Near(t.worldPosition(), {-4, 5, 6}));  // turning does not move it
}

TEST_F(TransformTest, ReparentingKeepsTheWorldPoseOrTheLocalOne) {
    SceneObject& other = engine_->CreateObject("other");
    other.transform().SetLocalPosition({-2, 0, 1});
    other.transform().SetLocalEuler({0, 45, 0});
    other.transform().SetLocalScale(glm::vec3(4));
    child.transform().SetLocalScale(glm::vec3(1));
    parent.transform().SetLocalScale(glm::vec3(2));  // uniform: scale is kept exactly

    // Copies taken before the move, since SetParent rewrites the local pose to hold the world one.
    const glm::vec3 position = child.transform().worldPosition();
    const glm::quat rotation = child.transform().worldRotation();
    child.SetParent(&other);
    EXPECT_EQ(child.parent(), &other);
    EXPECT_TRUE(Near(child.transform().worldPosition(), position));
    EXPECT_TRUE(SameRotation(child.transform().worldRotation(), rotation));
    // The world scale was 1 × 2 = 2, and under a parent scaled by 4 that takes a local scale of 2
    // / 4 = 0.5.
    EXPECT_TRUE(Near(child.transform().localScale(), glm::vec3(0.5f)));

    const glm::vec3 local = child.transform().localPosition();
    child.SetParent(nullptr, /*keepWorldPose=*/false);
    EXPECT_EQ(child.parent(), nullptr);
    EXPECT_TRUE(Near(child.transform().localPosition(), local));
    // Without a parent, local and world space coincide, so the untouched local position is now the
    // world position.
    EXPECT_TRUE(Near(child.transform().worldPosition(), local));
}

TEST_F(TransformTest, ForwardCanBePointedAnywhereWithoutRoll) {
    // Straight up and straight down are the special cases: such a direction has no heading of its
    // own, yet right must still come out level.
    const glm::vec3 directions[] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {1, -1, 1}, {-0.2f, 0.3f, -5}};
    for (const glm::vec3& d : directions) {
        SCOPED_TRACE(glm::to_string(d));
        child.transform().SetForward(d * 3.0f);  // the length does not matter
        EXPECT_TRUE(Near(child.transform().forward(), glm::normalize(d)));
        EXPECT_NEAR(child.transform().right().y, 0.0f, kTol);  // no roll: right stays level
    }
    // A zero vector has no direction to point along, so the rotation is expected to stay as it
    // was.
    const glm::quat before = child.transform().worldRotation();
    child.transform().SetForward(glm::vec3(0));
    EXPECT_TRUE(SameRotation(child.transform().worldRotation(), before));
}

}  // namespace
}  // namespace qor::test
