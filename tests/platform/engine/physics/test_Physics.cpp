/*
 * Checks collision layers, exact overlap of boxes and capsules, trigger reports, rigid body steps
 * and ray casts against hand-worked numbers. Most tests build objects through the fixture's Make,
 * then either query the engine directly or step it and compare the reports that Recorder
 * components wrote into one shared list. The closed-form distances are instead compared with dense
 * sampling, and the sweep with an all-pairs run. The layer matrix is global state, so the fixture
 * resets it after each test, and tests that change it in the middle reset it themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/core/Log.h"
#include "platform/engine/physics/Physics.h"
#include "platform/engine/physics/PhysicsShapes.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::BoxCollider;
using engine::CapsuleCollider;
using engine::Collider;
using engine::RigidBody;
using engine::SceneObject;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Notes each trigger report it gets as "<tag> enter|exit <other object>".
struct Recorder : engine::Component {
    // The list is held by reference, so it must outlive the component. All recorders of a test
    // write to the same one, which makes the order of reports across objects visible to the
    // comparison.
    Recorder(std::vector<std::string>& calls, std::string tag) : calls(calls), tag(std::move(tag)) {}
    void OnTriggerEnter(Collider& other) override { calls.push_back(tag + " enter " + other.object().name()); }
    void OnTriggerExit(Collider& other) override { calls.push_back(tag + " exit " + other.object().name()); }
    std::vector<std::string>& calls;
    std::string tag;
};

struct Pose {
    glm::vec3 position{0.0f};
    glm::vec3 euler{0.0f};  // degrees
    glm::vec3 scale{1.0f};
};

// A box (size) or, with a radius other than +0, a capsule (radius, height, direction); −0 makes a
// capsule of zero radius.
struct Volume {
    Pose pose{};
    glm::vec3 size{1.0f};
    float radius = 0;
    // End to end, round caps included: radius 0.5 and height 2 leave a straight part from −0.5 to
    // 0.5 and tips at ±1. A height below twice the radius gives a ball.
    float height = 2;
    // 0 is x, 1 is y and 2 is z; 3 is used below as an invalid value.
    int direction = 1;
};

class PhysicsTest : public EngineTest {
protected:
    // The layer matrix does not belong to an engine, so a change would leak into the next test.
    // Resetting in the destructor also covers a test that a failed ASSERT leaves early.
    ~PhysicsTest() override { engine::ResetLayerCollisions(); }

    // Places the object first, then gives it one collider and no rigid body. Tests that need
    // movement add the body themselves.
    SceneObject& Make(const std::string& name, const Volume& v, bool trigger = false) {
        SceneObject& o = engine_->CreateObject(name);
        o.transform().SetLocalPosition(v.pose.position);
        o.transform().SetLocalEuler(v.pose.euler);
        o.transform().SetLocalScale(v.pose.scale);
        Collider* c;
        // −0 compares equal to 0, so the sign bit is what tells it from the default +0. Negative
        // and NaN radii pass the first test, since NaN differs from everything, and become
        // capsules too.
        if (v.radius != 0 || std::signbit(v.radius)) {
            auto& cap = o.Add<CapsuleCollider>();
            cap.radius = v.radius;
            cap.height = v.height;
            cap.direction = v.direction;
            c = &cap;
        } else {
            auto& box = o.Add<BoxCollider>();
            box.size = v.size;
            c = &box;
        }
        c->isTrigger = trigger;
        return o;
    }
    Recorder& Record(SceneObject& o, std::string tag) { return o.Add<Recorder>(calls, std::move(tag)); }
    // Runs one frame and returns the reports of that frame alone. The exchange empties the vector
    // in place, so the references the recorders hold stay valid.
    std::vector<std::string> Frame() {
        engine_->Tick();
        return std::exchange(calls, {});
    }

    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

// --- Layers ---

TEST_F(PhysicsTest, LayersHaveNamesNumbersAndASymmetricMatrixWhereEveryPairInteractsByDefault) {
    for (const auto& [name, number] : std::vector<std::pair<std::string, int>>{
             {"Default", 0}, {"AtkBox", 8}, {"HitBox", 9}, {"2DDungeonGrid", 10}}) {
        EXPECT_EQ(engine::NameToLayer(name), number) << name;
        EXPECT_EQ(engine::LayerToName(number), name);
    }
    EXPECT_EQ(engine::NameToLayer("hitbox"), -1);
    // Unnamed layers read back as an empty name, yet looking up the empty name must not find one
    // of them.
    EXPECT_EQ(engine::NameToLayer(""), -1);
    EXPECT_EQ(engine::LayerToName(3), "");
    EXPECT_EQ(engine::LayerToName(32), "");
    EXPECT_EQ(engine::LayerToName(-1), "");

    // ASSERT ends the test at the first bad pair, where EXPECT would print a failure for each one.
    for (int a = 0; a < engine::kLayerCount; ++a)
        for (int b = 0; b < engine::kLayerCount; ++b) ASSERT_TRUE(engine::LayersCollide(a, b));
    // Set in one order and read in both below, which shows that one call writes both halves of the
    // matrix.
    engine::SetLayersCollide(engine::kAtkBoxLayer, engine::kHitBoxLayer, false);
    EXPECT_FALSE(engine::LayersCollide(8, 9));
    EXPECT_FALSE(engine::LayersCollide(9, 8));
    EXPECT_TRUE(engine::LayersCollide(8, 8));
    // Reading with a number out of range answers false, while writing with one throws.
    EXPECT_FALSE(engine::LayersCollide(0, 32));
    EXPECT_THROW(engine::SetLayersCollide(0, 32, true), std::invalid_argument);
    engine::ResetLayerCollisions();
    EXPECT_TRUE(engine::LayersCollide(8, 9));
}

TEST_F(PhysicsTest, AnObjectStartsOnTheDefaultLayerAndRefusesNumbersOutside0To31) {
    SceneObject& o = engine_->CreateObject("o");
    EXPECT_EQ(o.layer(), 0);
    o.SetLayer(31);
    // A refused number must leave the layer as it was, hence the check for 31 after the loop.
    for (int bad : {-1, 32, 1000}) EXPECT_THROW(o.SetLayer(bad), std::invalid_argument) << bad;
    EXPECT_EQ(o.layer(), 31);
}

// --- Exact overlap of pairs ---

struct PairCase {
    const char* name;
    Volume a, b;
    bool overlap;
};

// No frame runs here: the overlap query has to work from the transforms as they stand when it is
// called.
TEST_F(PhysicsTest, PairsOverlapExactlyInWorldSpace) {
    const Volume unit{};
    const auto at = [](float x, float y, float z, glm::vec3 euler = {}) { return Pose{{x, y, z}, euler}; };
    const Volume capY{.radius = 0.5f};  // y axis, ends at ±1
    // Offsets sit just either side of contact, and exact contact counts as overlap. Boxes turned
    // 45° at (0.75, 0, 0.75) are 1.061 apart along a face normal, more than the two halves' 1.0;
    // at 0.7 it is 0.990. The box's corner is at (0.5, 0.5), so a ball at 0.9 is 0.566 away and
    // misses with radius 0.5, while one at 0.8 is 0.424 away. A capsule with x scale 2 has radius
    // 1, and 1 + 0.5 reaches past 1.4.
    const std::vector<PairCase> cases = {
        {"boxes touching faces", unit, {.pose = at(1, 0, 0)}, true},
        {"boxes just apart", unit, {.pose = at(1.01f, 0, 0)}, false},
        // Turned 45° about y, the boxes' bounds meet at both offsets; the faces meet at one only.
        {"turned boxes, bounds meet, faces apart", {.pose = at(0, 0, 0, {0, 45, 0})},
         {.pose = at(0.75f, 0, 0.75f, {0, 45, 0})}, false},
        {"turned boxes, faces meet", {.pose = at(0, 0, 0, {0, 45, 0})}, {.pose = at(0.7f, 0, 0.7f, {0, 45, 0})}, true},
        // Edge across edge (x against z, meeting at 1.414): only their cross product separates.
        {"crossed edges apart", {.pose = at(0, 0, 0, {45, 0, 0})}, {.pose = at(0, 1.42f, 0, {0, 0, 45})}, false},
        {"crossed edges meet", {.pose = at(0, 0, 0, {45, 0, 0})}, {.pose = at(0, 1.40f, 0, {0, 0, 45})}, true},
        {"scale widens a box", {.pose = {{0, 0, 0}, {}, {3, 1, 1}}}, {.pose = at(1.9f, 0, 0)}, true},
        {"sized box", {.size = {1, 4, 1}}, {.pose = at(0, 2.4f, 0)}, true},
        {"capsules side by side, touching", capY, {.pose = at(1, 0, 0), .radius = 0.5f}, true},
        {"capsules side by side, apart", capY, {.pose = at(1.01f, 0, 0), .radius = 0.5f}, false},
        {"capsule ends touching", capY, {.pose = at(0, 2, 0), .radius = 0.5f}, true},
        {"capsule ends apart", capY, {.pose = at(0, 2.02f, 0), .radius = 0.5f}, false},
        {"crossed capsules", {.radius = 0.5f, .height = 4, .direction = 0}, {.pose = at(0, 0.99f, 0), .radius = 0.5f, .height = 4, .direction = 2}, true},
        {"crossed capsules apart", {.radius = 0.5f, .height = 4, .direction = 0}, {.pose = at(0, 1.01f, 0), .radius = 0.5f, .height = 4, .direction = 2}, false},
        {"scaled capsule radius", {.pose = {{0, 0, 0}, {}, {2, 1, 1}}, .radius = 0.5f, .height = 4}, {.pose = at(1.4f, 0, 0), .radius = 0.5f}, true},
        // A ball (height below 2 × radius) off a box's corner, inside its bounds.
        {"ball off a box corner", unit, {.pose = at(0.9f, 0.9f, 0), .radius = 0.5f, .height = 0}, false},
        {"ball on a box corner", unit, {.pose = at(0.8f, 0.8f, 0), .radius = 0.5f, .height = 0}, true},
        // A long capsule rolled −45° runs past the box's edge at 0.99 from it.
        {"tilted capsule past a box edge", unit, {.pose = at(1.2f, 1.2f, 0, {0, 0, -45}), .radius = 0.5f, .height = 6, .direction = 0}, false},
        {"thick tilted capsule on a box edge", unit, {.pose = at(1.2f, 1.2f, 0, {0, 0, -45}), .radius = 1.0f, .height = 6, .direction = 0}, true},
        {"capsule through a box", unit, {.pose = at(0, 0, 0, {0, 0, 90}), .radius = 0.1f, .height = 10}, true},
        {"capsule end on a box face", {.pose = at(0, 0, 0, {0, 30, 0})}, {.pose = at(0, 1.49f, 0), .radius = 0.5f}, true},
    };
    for (const PairCase& c : cases) {
        SceneObject& a = Make("a", c.a);
        SceneObject& b = Make("b", c.b);
        // Asked both ways round, because a box against a capsule and a capsule against a box must
        // give the same answer.
        EXPECT_EQ(engine::CollidersOverlap(*a.Get<Collider>(), *b.Get<Collider>()), c.overlap) << c.name;
        EXPECT_EQ(engine::CollidersOverlap(*b.Get<Collider>(), *a.Get<Collider>()), c.overlap) << c.name;
        a.SetActive(false);  // out of the way of the next case (overlap ignores switches)
        b.SetActive(false);
    }
}

// The closed-form distances against dense sampling along the first segment, on random poses.
TEST(PhysicsShapes, SegmentDistancesMatchSampling) {
    // A fixed seed repeats the same poses on each run of a build, so the round number in a failure
    // message is enough to find the case again.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coord(-3, 3), half(0.1f, 2), unit(-1, 1);
    const auto point = [&] { return glm::vec3(coord(random), coord(random), coord(random)); };
    constexpr int kSamples = 1000;
    for (int round = 0; round < 200; ++round) {
        engine::detail::Obb box;
        box.center = point();
        // Normalising makes the four numbers a pure rotation, so the box axes stay unit length and
        // at right angles, as the projections below need.
        const glm::quat turn = glm::normalize(glm::quat(unit(random), unit(random), unit(random), unit(random)));
        for (int i = 0; i < 3; ++i) box.axis[i] = turn * glm::vec3(i == 0, i == 1, i == 2);
        box.half = {half(random), half(random), half(random)};
        // Every tenth round the segment shrinks to a point, which has no direction and would break
        // a formula that divides by its length.
        const glm::vec3 p = point(), q = round % 10 ? point() : p;  // some points alone
        const glm::vec3 p2 = point(), q2 = point();
        float boxBest = INFINITY, segBest = INFINITY;
        for (int k = 0; k <= kSamples; ++k) {
            const glm::vec3 x = p + (q - p) * (static_cast<float>(k) / kSamples);
            const glm::vec3 d = x - box.center;
            float sum = 0;
            for (int i = 0; i < 3; ++i) {
                // How far the sample lies beyond the box along this axis, 0 between its faces.
                // With half 1, a projection of 3 gives 2 and one of 0.4 gives 0; the root of the
                // summed squares is the distance to the box.
                const float over = std::max(std::abs(glm::dot(d, box.axis[i])) - box.half[i], 0.0f);
                sum += over * over;
            }
            boxBest = std::min(boxBest, std::sqrt(sum));
            const glm::vec3 ab = q2 - p2;
            // Projects the sample on the second segment's line and clamps it to the ends. This
            // divides by the segment's squared length, so only the first segment is ever made a
            // point.
            const float t = std::clamp(glm::dot(x - p2, ab) / glm::dot(ab, ab), 0.0f, 1.0f);
            segBest = std::min(segBest, glm::length(x - (p2 + ab * t)));
        }
        // A distance changes no faster than the point moves, so the best sample is at most one
        // step above the true minimum. For a segment 10 long that is 0.01, plus a little for
        // rounding.
        const float slack = glm::length(q - p) / kSamples + 1e-4f;  // sampling can only overshoot
        const float toBox = std::sqrt(engine::detail::SegmentBoxDistanceSq(p, q, box));
        // The formula may not exceed the best sample, apart from rounding, nor fall below it by
        // more than the slack. Together the two checks catch errors in either direction.
        EXPECT_LE(toBox, boxBest + 1e-4f) << round;
        EXPECT_GE(toBox, boxBest - slack) << round;
        const float toSeg = std::sqrt(engine::detail::SegmentSegmentDistanceSq(p, q, p2, q2));
        EXPECT_LE(toSeg, segBest + 1e-4f) << round;
        EXPECT_GE(toSeg, segBest - slack) << round;
    }
}

TEST_F(PhysicsTest, AChildVolumeTakesItsParentsPositionTurnAndScale) {
    SceneObject& parent = engine_->CreateObject("parent");
    parent.transform().SetLocalPosition({10, 0, 0});
    parent.transform().SetLocalEuler({0, 90, 0});  // +x turns to −z
    parent.transform().SetLocalScale(glm::vec3(2));
    SceneObject& child = engine_->CreateObject("child", &parent);
    child.transform().SetLocalPosition({1, 0, 0});  // world (10, 0, −2), 2 wide
    // With the default size 1 and the parent's scale 2, the box covers z from −3 to −1. The near
    // box reaches up to −2.9 and overlaps it; the far one ends at −3.6 and does not.
    auto& box = child.Add<BoxCollider>();
    SceneObject& near = Make("near", {.pose = {{10, 0, -3.4f}}});
    SceneObject& far = Make("far", {.pose = {{10, 0, -4.1f}}});
    EXPECT_TRUE(engine::CollidersOverlap(box, *near.Get<Collider>()));
    EXPECT_FALSE(engine::CollidersOverlap(box, *far.Get<Collider>()));
}

// --- Trigger reports ---

TEST_F(PhysicsTest, AnEntryIsReportedOnceToEveryComponentOfBothObjectsAndAgainAfterLeaving) {
    SceneObject& atk = Make("atk", {}, /*trigger*/ true);
    Record(atk, "a1");
    Record(atk, "a2");
    SceneObject& hit = Make("hit", {.pose = {{5, 0, 0}}});
    Record(hit, "h");
    auto& body = hit.Add<RigidBody>();
    // Kinematic, so gravity leaves it alone and it moves just where MovePosition sends it.
    body.isKinematic = true;
    EXPECT_EQ(Frame(), Calls{});

    body.MovePosition({0.5f, 0, 0});
    EXPECT_EQ(hit.transform().worldPosition().x, 5);  // applied at the step
    // The order is part of the check: the components of the first object in the order they were
    // added, then those of the second.
    EXPECT_EQ(Frame(), (Calls{"a1 enter hit", "a2 enter hit", "h enter atk"}));
    EXPECT_EQ(hit.transform().worldPosition().x, 0.5f);
    EXPECT_EQ(Frame(), Calls{});  // staying inside
    EXPECT_EQ(Frame(), Calls{});

    body.MovePosition({5, 0, 0});
    EXPECT_EQ(Frame(), (Calls{"a1 exit hit", "a2 exit hit", "h exit atk"}));
    // Comes back from the other side: the box now spans −1.4 to −0.4 and overlaps the attack
    // volume, which starts at −0.5.
    body.MovePosition({-0.9f, 0, 0});
    EXPECT_EQ(Frame(), (Calls{"a1 enter hit", "a2 enter hit", "h enter atk"}));

    // Switching the attack volume off and on is a new entry.
    atk.SetActive(false);
    // The components of the object that was just switched off are told of the exit as well.
    EXPECT_EQ(Frame(), (Calls{"a1 exit hit", "a2 exit hit", "h exit atk"}));
    atk.SetActive(true);
    EXPECT_EQ(Frame(), (Calls{"a1 enter hit", "a2 enter hit", "h enter atk"}));
}

TEST_F(PhysicsTest, AReportThatThrowsIsLoggedAndTheOtherComponentsAreStillTold) {
    struct Thrower : engine::Component {
        void OnTriggerEnter(Collider&) override { throw std::runtime_error("bad touch"); }
    };
    SceneObject& atk = Make("atk", {}, true);
    // Added before the recorder, so the exception is raised while the later component and the
    // other object are still waiting for their report.
    atk.Add<Thrower>();
    Record(atk, "a");
    SceneObject& hit = Make("hit", {});
    Record(hit, "h");
    EXPECT_EQ(Frame(), (Calls{"a enter hit", "h enter atk"}));
    const auto logged = log_.texts(engine::LogLevel::Exception);
    // Must hold before the first entry is read. It also shows that one throw makes exactly one log
    // entry.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("bad touch"), std::string::npos);
}

// Each case starts from the same overlapping pair, a trigger and a solid box half a unit apart,
// and setup changes what the case is about. A missing report is then due to that change and not to
// the positions.
TEST_F(PhysicsTest, OnlyPairsWithATriggerOnInteractingLayersActiveAndEnabledReport) {
    struct Case {
        const char* name;
        std::function<void(SceneObject& atk, SceneObject& hit)> setup;
        bool reports;
    };
    const std::vector<Case> cases = {
        {"trigger and solid", [](SceneObject&, SceneObject&) {}, true},
        {"two triggers", [](SceneObject&, SceneObject& h) { h.Get<Collider>()->isTrigger = true; }, true},
        {"AtkBox and HitBox layers",
         [](SceneObject& a, SceneObject& h) {
             a.SetLayer(engine::NameToLayer("AtkBox"));
             h.SetLayer(engine::NameToLayer("HitBox"));
         },
         true},
        {"two solids", [](SceneObject& a, SceneObject&) { a.Get<Collider>()->isTrigger = false; }, false},
        {"matrix blocks the layers",
         [](SceneObject& a, SceneObject& h) {
             // The same two layers as in the named case above, which does report, so the matrix
             // alone makes the difference.
             a.SetLayer(8);
             h.SetLayer(9);
             engine::SetLayersCollide(8, 9, false);
         },
         false},
        {"inactive object", [](SceneObject&, SceneObject& h) { h.SetActive(false); }, false},
        {"disabled collider", [](SceneObject&, SceneObject& h) { h.Get<Collider>()->SetEnabled(false); }, false},
        {"inactive parent",
         [this](SceneObject& a, SceneObject&) {
             SceneObject& p = engine_->CreateObject("parent");
             a.SetParent(&p);
             p.SetActive(false);
         },
         false},
    };
    for (const Case& c : cases) {
        SceneObject& atk = Make("atk", {}, true);
        SceneObject& hit = Make("hit", {.pose = {{0.5f, 0, 0}}});
        Record(atk, "a");
        Record(hit, "h");
        c.setup(atk, hit);
        EXPECT_EQ(Frame(), (c.reports ? Calls{"a enter hit", "h enter atk"} : Calls{})) << c.name;
        // A second frame without movement stays silent in all cases: an entry is not repeated, and
        // a blocked pair does not report late.
        EXPECT_EQ(Frame(), Calls{}) << c.name;
        // Starts at the root, because one case hangs the object under a parent that has to go too.
        atk.root().Destroy();
        hit.Destroy();
        // Lets the destruction take effect and throws away any reports it causes, so they do not
        // show up in the next case.
        Frame();
        engine::ResetLayerCollisions();
    }
}

// Both searches must lead to the same contacts. Nothing in the scene has a body, so nothing moves
// between the two frames and a change in the count can come only from the switch of search.
TEST_F(PhysicsTest, TheSweepFindsTheSamePairsAsTestingAllPairs) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> pos(-6, 6), angle(0, 360), extent(0.2f, 2.0f);
    int enters = 0;
    struct Counter : engine::Component {
        explicit Counter(int& n) : n(n) {}
        void OnTriggerEnter(Collider&) override { ++n; }
        // Adding a large number instead of subtracting keeps a wrong exit from cancelling out a
        // late entry; either mistake raises the total.
        void OnTriggerExit(Collider&) override { n += 100000; }  // must not happen below
        int& n;
    };
    for (int i = 0; i < 300; ++i) {
        Volume v{.pose = {{pos(random), pos(random), pos(random)}, {angle(random), angle(random), angle(random)}}};
        // Odd numbers are boxes and even ones capsules, with all three directions among them.
        // Every third volume is a trigger, which gives both trigger boxes and trigger capsules.
        if (i % 2)
            v.size = {extent(random), extent(random), extent(random)};
        else
            v.radius = extent(random) / 2, v.height = extent(random) * 2, v.direction = i % 3;
        Make("v" + std::to_string(i), v, i % 3 == 0).Add<Counter>(enters);
    }
    engine::SetBroadPhase(*engine_, engine::BroadPhase::SweepAndPrune);
    Frame();
    const int found = enters;
    // Both objects of a pair count the entry, so this asks for more than 50 pairs. Without it, a
    // scene with no contacts would pass the comparison.
    EXPECT_GT(found, 100);  // a crowded scene
    // Any pair the sweep missed would now enter; any it made up would leave.
    engine::SetBroadPhase(*engine_, engine::BroadPhase::AllPairs);
    Frame();
    EXPECT_EQ(enters, found);
}

// --- Rigid bodies ---

TEST_F(PhysicsTest, BodiesThatAreNotKinematicFallAndMoveByTheirVelocityExceptOnFrozenAxes) {
    using C = engine::RigidBodyConstraints;
    const float dt = static_cast<float>(kTestFrameSeconds);
    // The first step sets the velocity to −g·dt and then moves by that velocity times dt, which
    // gives −g·dt². Moving before updating the velocity would leave the body at the origin after
    // one frame.
    const float fall = -RigidBody::kGravity * dt * dt;  // one step: velocity first, then position
    struct Case {
        const char* name;
        bool kinematic, gravity;
        int constraints;
        glm::vec3 velocity, position;  // after one frame, from the origin
    };
    const std::vector<Case> cases = {
        {"falls", false, true, C::None, {0, -RigidBody::kGravity * dt, 0}, {0, fall, 0}},
        {"moves", false, false, C::None, {2, 0, 0}, {2 * dt, 0, 0}},
        {"frozen height", false, true, C::FreezePositionY, {2, 0, 0}, {2 * dt, 0, 0}},
        {"frozen", false, true, C::FreezeAll, {0, 0, 0}, {0, 0, 0}},
        {"kinematic", true, true, C::None, {2, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        auto& body = engine_->CreateObject(c.name).Add<RigidBody>();
        body.isKinematic = c.kinematic;
        body.useGravity = c.gravity;
        body.constraints = c.constraints;
        // The falling case keeps its starting velocity, so gravity alone explains its motion. The
        // others get a sideways speed that freezing or being kinematic has to hold back.
        if (!c.gravity || c.constraints || c.kinematic) body.velocity = {2, 0, 0};
        engine_->Tick();
        // Compared exactly, and in y alone: gravity must not build up speed on a frozen or
        // kinematic body, even if its position would not show it.
        EXPECT_EQ(body.velocity.y, c.velocity.y) << c.name;
        const glm::vec3 p = body.transform().worldPosition();
        EXPECT_NEAR(glm::length(p - c.position), 0, 1e-6) << c.name;
        body.object().Destroy();
        engine_->Tick();
    }
}

// --- Ray casts ---

TEST_F(PhysicsTest, ARayHitsTheNearestVolumeOnTheMaskedLayersWithinItsDistance) {
    SceneObject& wall = Make("wall", {.pose = {{0, 0, 5}}, .size = {4, 4, 1}});
    SceneObject& pole = Make("pole", {.pose = {{0, 0, 3}}, .radius = 0.5f});  // y axis, ends at y ±1
    pole.SetLayer(engine::kHitBoxLayer);
    Make("behind", {.pose = {{0, 0, -3}}});
    // Bit n of a mask stands for layer n; this one has every bit but the pole's.
    const std::uint32_t notHitBox = engine::kAllLayers & ~(1u << engine::kHitBoxLayer);
    struct Case {
        const char* name;
        glm::vec3 origin, direction;
        float maxDistance;
        std::uint32_t mask;
        const char* hit;  // null: none
        float distance;
    };
    // Along z the pole begins at 3 − 0.5 = 2.5 and the wall at 5 − 0.5 = 4.5. The slanted ray
    // would meet the pole's axis after √18 ≈ 4.243 and stops one radius earlier, at 3.743.
    // Distances are in world units whatever the length of the direction, and a hit exactly at the
    // limit counts. A ray that starts inside a volume does not hit that volume.
    const std::vector<Case> cases = {
        {"nearest first", {0, 0, 0}, {0, 0, 1}, kInf, engine::kAllLayers, "pole", 2.5f},
        {"direction of any length", {0, 0, 0}, {0, 0, 7}, kInf, engine::kAllLayers, "pole", 2.5f},
        {"masked layer skipped", {0, 0, 0}, {0, 0, 1}, kInf, notHitBox, "wall", 4.5f},
        {"too short", {0, 0, 0}, {0, 0, 1}, 2.4f, engine::kAllLayers, nullptr, 0},
        {"just long enough", {0, 0, 0}, {0, 0, 1}, 2.5f, engine::kAllLayers, "pole", 2.5f},
        {"onto a capsule's end", {0, 5, 3}, {0, -1, 0}, kInf, engine::kAllLayers, "pole", 4.0f},
        {"onto a capsule's side, slanted", {-3, 0, 0}, {1, 0, 1}, kInf, engine::kAllLayers, "pole",
         std::sqrt(18.0f) - 0.5f},
        {"missing everything", {0, 0, 0}, {1, 0, 0}, kInf, engine::kAllLayers, nullptr, 0},
        {"from inside a volume", {0, 0, 5}, {0, 0, 1}, kInf, engine::kAllLayers, nullptr, 0},
        {"backwards", {0, 0, 0}, {0, 0, -1}, kInf, engine::kAllLayers, "behind", 2.5f},
        {"zero direction", {0, 0, 0}, {0, 0, 0}, kInf, engine::kAllLayers, nullptr, 0},
        {"NaN distance", {0, 0, 0}, {0, 0, 1}, kNaN, engine::kAllLayers, nullptr, 0},
        {"no layer", {0, 0, 0}, {0, 0, 1}, kInf, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        const auto hit = engine::Raycast(c.origin, c.direction, c.maxDistance, c.mask);
        if (!c.hit) {
            EXPECT_FALSE(hit) << c.name;
            continue;
        }
        ASSERT_TRUE(hit) << c.name;
        EXPECT_EQ(hit->collider->object().name(), c.hit) << c.name;
        EXPECT_NEAR(hit->distance, c.distance, 1e-4) << c.name;
        // The direction is normalised first, as the distance is measured along the unit vector. A
        // zero direction does not get here, because its case expects no hit.
        const glm::vec3 expected = c.origin + glm::normalize(c.direction) * c.distance;
        EXPECT_NEAR(glm::length(hit->point - expected), 0, 1e-4) << c.name;
    }
    // Cast from the far side, where the wall's face at 5.5 comes before the pole.
    EXPECT_EQ(engine::Raycast({0, 0, 10}, {0, 0, -1})->collider, wall.Get<Collider>());  // the rest by default
}

// --- Degenerate volumes ---

TEST_F(PhysicsTest, DegenerateVolumesTakePartInNoContactAndNoRayHit) {
    // Each row spoils one part of an otherwise ordinary volume: its size, radius, height,
    // direction, scale or position.
    const std::vector<std::pair<const char*, Volume>> cases = {
        {"zero box", {.size = {0, 1, 1}}},
        {"negative box", {.size = {1, -1, 1}}},
        {"NaN box", {.size = {1, kNaN, 1}}},
        {"infinite box", {.size = {kInf, 1, 1}}},
        {"huge box", {.size = {1e7f, 1, 1}}},
        {"zero radius", {.radius = -0.0f}},
        {"negative radius", {.radius = -1}},
        {"NaN radius", {.radius = kNaN}},
        {"huge capsule", {.radius = 0.5f, .height = 1e9f}},
        {"negative height", {.radius = 0.5f, .height = -1}},
        {"bad direction", {.radius = 0.5f, .direction = 3}},
        {"zero scale", {.pose = {.scale = {1, 0, 1}}}},
        {"infinite scale", {.pose = {.scale = {kInf, 1, 1}}}},
        {"NaN position", {.pose = {.position = {kNaN, 0, 0}}}},
        {"far away", {.pose = {.position = {1e9f, 0, 0}}}},
    };
    // A trigger spanning 50,000 to each side of the origin, so a bad volume placed there and
    // wrongly accepted would meet it and show up in the recorder's list.
    SceneObject& room = Make("room", {.size = glm::vec3(1e5f)}, true);
    Record(room, "room");
    // A layer of its own lets the ray's mask leave out the room, which stays on the default layer
    // and would otherwise be a candidate.
    constexpr int kOddLayer = 5;
    for (const auto& [name, v] : cases) {
        SceneObject& odd = Make(name, v, true);
        odd.SetLayer(kOddLayer);
        EXPECT_FALSE(engine::CollidersOverlap(*room.Get<Collider>(), *odd.Get<Collider>())) << name;
        EXPECT_EQ(Frame(), Calls{}) << name;
        EXPECT_FALSE(engine::Raycast({0, 0, -1e9f}, {0, 0, 1}, kInf, 1u << kOddLayer)) << name;
        odd.Destroy();
    }
    // The last volume is gone, and as no entry was reported, no exit may follow.
    EXPECT_EQ(Frame(), Calls{});
}

}  // namespace
}  // namespace qor::test
