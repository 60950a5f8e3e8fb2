// Animators: state hashes, normalized time over game time × speed, and playing states on layers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "platform/engine/scene/Animator.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::Animator;

// Gives the tests an animator that lives on an object of the fixture's engine, so RunFrames moves
// it along with game time. The looping tests make one animator per case and take it down
// themselves.
class AnimatorTest : public EngineTest {
protected:
    // The engine holds the object, so the reference is good only until that object is destroyed.
    // Calls may repeat the name "anim".
    Animator& Make() { return engine_->CreateObject("anim").Add<Animator>(); }
};

TEST(AnimatorHash, IsFnv1aOfTheName) {
    struct Case {
        const char* name;
        std::uint32_t hash;
    };
    const Case cases[] = {{"", 0x811c9dc5u}, {"a", 0xe40c292cu}, {"foobar", 0xbf9cf968u}};
    // The three hashes have their top bit set, so as the signed ids that StringToHash returns they
    // are negative. The cast keeps the table readable as unsigned hex.
    for (const Case& c : cases)
        EXPECT_EQ(Animator::StringToHash(c.name), static_cast<std::int32_t>(c.hash)) << c.name;
}

// Frames are kTestFrameSeconds (1/8 s) of game time.
TEST_F(AnimatorTest, NormalizedTimeAdvancesWithGameTimeAndSpeed) {
    struct Case {
        float speed;
        bool loop;
        int frames;
        float expected;  // of a 2 s state
    };
    // Eight frames are 1 s, so at speed 1 a 2 s state is at 0.5. Twelve frames at speed 2 play 3
    // s, which is 1.5 lengths. That value is expected with and without looping: normalized time
    // neither wraps nor stops at 1.
    const Case cases[] = {
        {1, false, 8, 0.5f}, {0.5f, false, 8, 0.25f}, {2, false, 8, 1.0f}, {2, true, 12, 1.5f},
        {2, false, 12, 1.5f}, {0, false, 8, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " loop " << c.loop << " frames " << c.frames);
        Animator& a = Make();
        const std::int32_t hash = a.AddState("attack", 2, c.loop);
        // A second state of another length shows that adding one leaves the default alone. If
        // "idle" took over, the first case would read 1.0 instead of 0.5.
        a.AddState("idle", 1, true);
        a.speed = c.speed;
        RunFrames(c.frames);
        const engine::AnimatorStateInfo info = a.GetCurrentStateInfo(0);
        EXPECT_EQ(info.shortNameHash, hash);  // the first added state is the default
        EXPECT_EQ(info.loop, c.loop);
        EXPECT_EQ(info.length, 2);
        EXPECT_EQ(info.speed, c.speed);
        EXPECT_FLOAT_EQ(info.normalizedTime, c.expected);
        a.object().Destroy();
        // Destruction is carried out during a frame, so this one removes the animator before the
        // next case adds its own.
        RunFrames(1);
    }
}

TEST_F(AnimatorTest, PlayChoosesTheStateAndItsTimeOnTheLayersAsked) {
    // Passing this as the time leaves the current state where it is, but starts a different state
    // from 0.
    constexpr float kKeep = Animator::kKeepTime;
    const std::int32_t kA = Animator::StringToHash("a"), kB = Animator::StringToHash("b");
    struct Case {
        const char* name;
        std::int32_t hash;
        int layer;
        float time;
        bool played;
        std::int32_t layer0, layer1;  // current states after the call
        float time0, time1;
    };
    // Before each call both layers play "a" at 0.5; layer 1 also has "b", layer 2 nothing.
    const Case cases[] = {
        {"b at its end everywhere", kB, -1, 1.0f, true, kB, kB, 1.0f, 1.0f},
        {"current state kept", kA, -1, kKeep, true, kA, kA, 0.5f, 0.5f},
        {"another state from 0", kB, -1, kKeep, true, kB, kB, 0.0f, 0.0f},
        {"NaN keeps too", kA, -1, std::numeric_limits<float>::quiet_NaN(), true, kA, kA, 0.5f, 0.5f},
        {"one layer only", kB, 1, 0.25f, true, kA, kB, 0.5f, 0.25f},
        {"unknown state", 12345, -1, 0.0f, false, kA, kA, 0.5f, 0.5f},
        {"layer without the state", kA, 2, 0.0f, false, kA, kA, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Animator& a = Make();
        a.AddState("a", 1, false);
        a.AddState("b", 2, true);
        // Layer 0 is there from the start, so the first added layer gets index 1.
        EXPECT_EQ(a.AddLayer(), 1);
        a.AddState("a", 1, false, 1);
        a.AddState("b", 2, true, 1);
        // Layer 2 stays empty. It shows that layer -1 succeeds as long as some layer has the
        // state, while naming layer 2 directly returns false.
        a.AddLayer();
        // Moves the animator on directly, with no frame run. State "a" is 1 s long and is the
        // default on both layers, so half a second puts both at 0.5.
        a.Advance(0.5);
        // The time is a fraction of the state, not seconds: "b" lasts 2 s, yet a time of 0.25
        // reads back as 0.25.
        EXPECT_EQ(a.Play(c.hash, c.layer, c.time), c.played);
        EXPECT_EQ(a.GetCurrentStateInfo(0).shortNameHash, c.layer0);
        EXPECT_EQ(a.GetCurrentStateInfo(1).shortNameHash, c.layer1);
        EXPECT_FLOAT_EQ(a.GetCurrentStateInfo(0).normalizedTime, c.time0);
        EXPECT_FLOAT_EQ(a.GetCurrentStateInfo(1).normalizedTime, c.time1);
        EXPECT_EQ(a.GetCurrentStateInfo(2).shortNameHash, 0);
        a.object().Destroy();
        RunFrames(1);
    }
}

TEST_F(AnimatorTest, RefusesLayersThatDoNotExistAndStatesWithoutLengthSitAtTheirEnd) {
    Animator& a = Make();
    EXPECT_EQ(a.layerCount(), 1);
    EXPECT_EQ(a.GetCurrentStateInfo(0).shortNameHash, 0);  // no state yet
    EXPECT_THROW(a.GetCurrentStateInfo(1), std::out_of_range);
    // A layer out of range throws, whereas an unknown state on a valid layer only returns false.
    // Of the negative layers, -1 is accepted as "all layers" and -2 is not.
    EXPECT_THROW(a.Play(0, 1), std::out_of_range);
    EXPECT_THROW(a.Play(0, -2), std::out_of_range);
    EXPECT_THROW(a.AddState("x", 1, false, 1), std::out_of_range);

    // With length 0 there is no fraction to compute, so the state reads 1 at once. Playing it from
    // 0 or running frames does not change that.
    const std::int32_t hit = a.AddState("hit", 0, false);
    EXPECT_EQ(a.GetCurrentStateInfo(0).normalizedTime, 1);
    EXPECT_TRUE(a.Play(hit, 0, 0));
    RunFrames(2);
    EXPECT_EQ(a.GetCurrentStateInfo(0).normalizedTime, 1);
}

}  // namespace
}  // namespace qor::test
