// Effects over real particle systems and animators: gathering, length and looping, the finished
// test with and without a natural stop, stop and restart, speeds, and the damped scale of
// hierarchy-scaled particle systems.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "combat/Effect.h"
#include "platform/engine/scene/Camera.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/scene/Transform.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::Animator;
using engine::ParticleScalingMode;
using engine::ParticleSystem;
using engine::SceneObject;

// Effect reports a positive infinite length for something that loops and a negative infinite one
// when there is nothing to time.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The length is in seconds; a length of 0 stands for an animator that adds no time.
struct AnimSpec {
    float length;
    bool loop;
};
// Both times are in seconds, and a length is made from duration plus delay.
struct PsSpec {
    float duration, delay;
    bool loop;
};

// Frames are kTestFrameSeconds (1/8 s); particle systems and animators run from frame 1. The
// effect is added last, as gathering happens when it is created.
class EffectTest : public EngineTest {
protected:
    SceneObject& Obj(const char* name, SceneObject* parent = nullptr) { return engine_->CreateObject(name, parent); }
    // The default rate gives one particle a frame, and the default lifetime of 5 s is 40 frames,
    // so particles outlast the short tests unless a test asks for less.
    ParticleSystem& Ps(SceneObject& o, float rate = 8, float lifetime = 5) {
        ParticleSystem& ps = o.Add<ParticleSystem>();
        ps.emissionRateOverTime = rate;
        ps.startLifetime = lifetime;
        return ps;
    }
    // The state added first is the current one. The second is there so that a test can move away
    // from it and see which state an effect remembers or goes back to.
    Animator& Anim(SceneObject& o, float length, bool loop) {
        Animator& a = o.Add<Animator>();
        a.AddState("first", length, loop);
        a.AddState("second", 1, true);
        return a;
    }
    static bool Emitting(const BaseBehaviour::ParticleList& list, std::size_t i) { return list.at(i)->isEmitting(); }
};

TEST_F(EffectTest, LengthLoopingAndTheFirstStopTestFollowTheRoot) {
    // An absent option means that the root does not get that component. The child animator has no
    // effect on the length, looping or stop result; it only shows that searching below the root
    // differs from looking at the root itself.
    struct Case {
        const char* name;
        std::optional<AnimSpec> rootAnimator;
        std::optional<PsSpec> rootPs;
        bool childAnimator;
        float length;
        bool loop, stopAtOnce;
    };
    // A delay is added to the duration, 2 + 0.5 = 2.5, and the longer of particles and animator
    // counts, so 3 wins over 2.5. Looping on either side makes the length infinite. Zero times
    // count as nothing to time, but a root particle system still keeps the effect from being
    // stopped at once, while an animator of length 0 does not.
    const Case cases[] = {
        {"nothing", {}, {}, false, -kInf, false, true},
        {"looping particles", {}, PsSpec{1, 0, true}, false, kInf, true, false},
        {"looping animator", AnimSpec{1, true}, {}, false, kInf, true, false},
        {"duration and delay", {}, PsSpec{2, 0.5f, false}, false, 2.5f, false, false},
        {"animator longer", AnimSpec{3, false}, PsSpec{2, 0.5f, false}, false, 3, false, false},
        {"animator shorter, particles loop", AnimSpec{1, false}, PsSpec{2, 0, true}, false, kInf, true, false},
        {"nothing to time", {}, PsSpec{0, 0, false}, false, -kInf, false, false},
        {"animator of no length", AnimSpec{0, false}, {}, false, -kInf, false, true},
        {"an animator below only", {}, {}, true, -kInf, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneObject& root = Obj("fx");
        if (c.rootAnimator) Anim(root, c.rootAnimator->length, c.rootAnimator->loop);
        if (c.rootPs) {
            ParticleSystem& ps = Ps(root);
            ps.duration = c.rootPs->duration;
            ps.startDelayMultiplier = c.rootPs->delay;
            ps.loop = c.rootPs->loop;
        }
        if (c.childAnimator) Anim(Obj("child", &root), 1, false);
        Effect& fx = root.Add<Effect>();
        // No frame has run yet, so these are the answers straight after gathering.
        EXPECT_EQ(fx.getLength(), c.length);
        EXPECT_EQ(fx.IsLoop(), c.loop);
        EXPECT_EQ(fx.IsStop(), c.stopAtOnce);
        EXPECT_EQ(fx.HasAnimator, c.rootAnimator || c.childAnimator);
        EXPECT_EQ(fx.HasRootAnimator, c.rootAnimator.has_value());
        EXPECT_FALSE(fx.enabled());  // no particle system to keep scaled
        root.Destroy();
        // The frame lets the destruction go through before the next case builds its own root.
        RunFrames(1);
    }
}

TEST_F(EffectTest, GathersInactiveDescendantsInSearchOrderWithTheirCurrentStates) {
    SceneObject& root = Obj("fx");
    ParticleSystem& rootPs = Ps(root);
    SceneObject& hidden = Obj("hidden", &root);
    // Inactive before the effect is created, so its components are found only if the search
    // includes inactive objects.
    hidden.SetActive(false);
    Animator& a1 = Anim(hidden, 1, false);
    ParticleSystem& ps1 = Ps(hidden);
    Animator& a2 = Anim(Obj("below", &hidden), 1, false);
    // Moves this animator off its first state before gathering: FirstStates must hold the state
    // that is current at that moment, not the one that was added first.
    a2.Play(Animator::StringToHash("second"), 0, 0);
    Effect& fx = root.Add<Effect>();

    ASSERT_TRUE(fx.Animators);
    ASSERT_EQ(fx.Animators->size(), 2u);
    // The order matters because FirstStates runs parallel to Animators: entry i is the state of
    // animator i. A parent's components come before those of its children.
    EXPECT_EQ((*fx.Animators)[0].get(), &a1);
    EXPECT_EQ((*fx.Animators)[1].get(), &a2);
    EXPECT_EQ(fx.FirstStates, (std::vector<std::int32_t>{Animator::StringToHash("first"), Animator::StringToHash("second")}));
    ASSERT_TRUE(fx.ParticleSystems);
    ASSERT_EQ(fx.ParticleSystems->size(), 2u);
    EXPECT_EQ((*fx.ParticleSystems)[0].get(), &rootPs);
    EXPECT_EQ((*fx.ParticleSystems)[1].get(), &ps1);
    // The root system is the one on the effect's own object, not simply any system found below it.
    EXPECT_EQ(fx.PSRoot.get(), &rootPs);
}

// A looping root and child (1 s cycles, 8 particles a second) get StopByNature at 0.5 s: their
// cycles end at 1 s, and the particles then live on for their lifetime.
TEST_F(EffectTest, NaturalStopEndsWhenTheParticlesAreGoneOrAfterFiveSeconds) {
    // IsStop is polled after each frame. When the natural stop itself has finished, IsStop also
    // clears IsInNatureStop; when another test ends the effect first, the flag stays set.
    struct Case {
        const char* name;
        float rootLifetime, childLifetime, animatorLength;  // animator length 0: none
        int firstStopFrame;
        bool stillInNatureStop;  // the stop came from the fallback tests, not the natural stop
    };
    // The cycle ends at frame 8, and 0.25 s of life is two more frames, hence 10. The stop is
    // asked for at frame 4 and 5 s are 40 frames: frame 44 is exactly five seconds, so 45 is the
    // first one past it. An animator of 2 s holds the effect until frame 16 although the root's
    // particles are gone at 10.
    const Case cases[] = {
        {"all particles gone", 0.25f, 0.25f, 0, 10, false},
        {"past five seconds", 100, 100, 0, 45, false},
        {"root stopped, child alive", 0.25f, 100, 0, 10, true},
        {"animator still running", 0.25f, 100, 2, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneObject& root = Obj("fx");
        if (c.animatorLength > 0) Anim(root, c.animatorLength, false);
        Ps(root, 8, c.rootLifetime).duration = 1;
        Ps(Obj("child", &root), 8, c.childLifetime).duration = 1;
        Effect& fx = root.Add<Effect>();
        // Half a second in, the systems are in the middle of their first cycle, so the stop has to
        // wait for its end.
        RunFrames(4);
        fx.StopByNature();
        EXPECT_TRUE(fx.IsInNatureStop);
        EXPECT_FALSE(fx.IsLoop());
        EXPECT_EQ(fx.GetLoopParticleSystems().size(), 2u);  // computed before looping went off
        // Starts at 4 for the frames already run, so the result counts from the creation of the
        // effect. The limit of 100 turns an effect that never stops into a failed comparison
        // instead of an endless loop.
        int frame = 4;
        while (frame < 100 && !fx.IsStop()) {
            RunFrames(1);
            ++frame;
        }
        EXPECT_EQ(frame, c.firstStopFrame);
        EXPECT_EQ(fx.IsInNatureStop, c.stillInNatureStop);
        root.Destroy();
        RunFrames(1);
    }
}

TEST_F(EffectTest, IsNotStoppedWhileTheRootAnimatorIsBeforeItsEnd) {
    for (bool withStoppedParticles : {false, true}) {
        SCOPED_TRACE(withStoppedParticles ? "stopped particles" : "no particles");
        SceneObject& root = Obj("fx");
        Anim(root, 2, false);
        // These particles never start, so they give the effect no reason to go on, and the
        // animator alone must hold it.
        if (withStoppedParticles) Ps(root).playOnAwake = false;
        Effect& fx = root.Add<Effect>();
        // Zero means not stopped yet and also keeps the loop going, so the first frame that
        // reports a stop is the one kept.
        int firstStop = 0;
        for (int frame = 1; frame <= 20 && !firstStop; ++frame) {
            RunFrames(1);
            if (fx.IsStop()) firstStop = frame;
        }
        EXPECT_EQ(firstStop, 16);  // 2 s
        root.Destroy();
        RunFrames(1);
    }
}

TEST_F(EffectTest, StopAllFreezesAndRestartAllResetsSpeedsLoopingAndAnimators) {
    // playsAfter is the expected result of RestartAll: the systems play if they are set to play on
    // awake or if the start is forced.
    struct Case {
        bool playOnAwake, forceStart, playsAfter;
    };
    const Case cases[] = {{false, false, false}, {false, true, true}, {true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "playOnAwake " << c.playOnAwake << " forceStart " << c.forceStart);
        SceneObject& root = Obj("fx");
        Animator& rootAnim = Anim(root, 1, false);
        ParticleSystem& rootPs = Ps(root);
        rootPs.playOnAwake = c.playOnAwake;
        SceneObject& child = Obj("child", &root);
        Animator& childAnim = Anim(child, 4, false);
        ParticleSystem& childPs = Ps(child);
        childPs.playOnAwake = c.playOnAwake;
        Effect& fx = root.Add<Effect>();
        RunFrames(4);

        // The speed must reach the child's particles and animator as well as the root's.
        fx.SetSpeed(0.5f);
        EXPECT_EQ(childPs.simulationSpeed, 0.5f);
        EXPECT_EQ(childAnim.speed, 0.5f);
        // Turns looping off, so that the check after RestartAll really shows looping being
        // switched back on.
        fx.StopByNature();
        fx.StopAll();
        // After four frames the animators were at 0.5 / 1 = 0.5 and 0.5 / 4 = 0.125 of their
        // states. Reading 1 for both shows that StopAll moves them to the end as well as setting
        // their speed to 0.
        for (Animator* a : {&rootAnim, &childAnim}) {
            EXPECT_EQ(a->speed, 0);
            EXPECT_EQ(a->GetCurrentStateInfo(0).normalizedTime, 1);
        }
        EXPECT_FALSE(rootPs.isEmitting());
        EXPECT_FALSE(childPs.isEmitting());
        // Without play on awake there were no particles in the first place. With it, those emitted
        // in the first 0.5 s live for 5 s and must not be cleared by the stop.
        EXPECT_EQ(rootPs.particleCount() > 0, c.playOnAwake);  // live particles finish their life

        // Has to undo the three things done above: the half speed, the looping switched off and
        // the animators frozen at their end.
        fx.RestartAll(c.forceStart);
        for (Animator* a : {&rootAnim, &childAnim}) {
            EXPECT_EQ(a->speed, 1);
            EXPECT_EQ(a->GetCurrentStateInfo(0).shortNameHash, Animator::StringToHash("first"));
            EXPECT_EQ(a->GetCurrentStateInfo(0).normalizedTime, 0);
        }
        for (ParticleSystem* ps : {&rootPs, &childPs}) {
            EXPECT_EQ(ps->simulationSpeed, 1);
            EXPECT_TRUE(ps->loop);
            EXPECT_EQ(ps->isPlaying(), c.playsAfter);
        }

        // Only the root's speed is looked at.
        childPs.simulationSpeed = 3;
        // The root's speed is 1 again after the first restart, so this one finds nothing to reset
        // and leaves the child at 3.
        fx.RestartAll(false);
        EXPECT_EQ(childPs.simulationSpeed, 3);
        root.Destroy();
        RunFrames(1);
    }
}

TEST_F(EffectTest, WithoutAParticleRootOrAfterItIsDestroyed) {
    // An effect whose own object has no particle system: asking for the looping systems throws,
    // while the stop calls must do their work without a root and without throwing.
    SceneObject& plain = Obj("plain");
    Anim(plain, 1, false);
    Ps(Obj("child", &plain));  // not a root: the object itself has none
    Effect& noRoot = plain.Add<Effect>();
    EXPECT_THROW(noRoot.GetLoopParticleSystems(), std::logic_error);
    noRoot.StopByNature();
    EXPECT_FALSE(noRoot.IsInNatureStop);
    noRoot.StopAll();

    SceneObject& fxObj = Obj("fx");
    ParticleSystem& rootPs = Ps(fxObj);
    Effect& fx = fxObj.Add<Effect>();
    RunFrames(1);
    EXPECT_TRUE(fx.IsLoop());
    EXPECT_FALSE(fx.IsStop());
    // The effect still holds its reference to this system. Every call below has to cope with the
    // component being gone, and the looping reported as true above must turn false.
    rootPs.Destroy();
    RunFrames(1);
    fx.StopAll();
    fx.RestartAll(true);
    fx.SetSpeed(2);
    EXPECT_FALSE(fx.IsLoop());
    EXPECT_TRUE(fx.IsStop());
}

// The child particle system sits under the root, which is turned and scaled; its own local scale
// is (1, 2, 3).
TEST_F(EffectTest, HierarchyScaledChildrenFollowTheSquareRootOfTheParentScale) {
    // The effect writes to a child's local scale only if that child is scaled by the hierarchy.
    // The mode of the root does not count, which is why the second case gives the root that mode
    // and still expects nothing to be kept.
    struct Case {
        const char* name;
        ParticleScalingMode rootMode, childMode;
        bool kept;  // the child gets compensated (and the component is enabled)
    };
    const Case cases[] = {
        {"hierarchy", ParticleScalingMode::Local, ParticleScalingMode::Hierarchy, true},
        {"local", ParticleScalingMode::Hierarchy, ParticleScalingMode::Local, false},
        {"shape", ParticleScalingMode::Local, ParticleScalingMode::Shape, false},
    };
    const glm::vec3 own(1, 2, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneObject& root = Obj("fx");
        // The turn makes sure that the parent's scale is read correctly when the root is also
        // rotated.
        root.transform().SetLocalEuler({0, 30, 0});
        Ps(root).scalingMode = c.rootMode;
        SceneObject& child = Obj("child", &root);
        child.transform().SetLocalScale(own);
        Ps(child).scalingMode = c.childMode;
        Effect& fx = root.Add<Effect>();
        // Being enabled is what makes the effect take part in the render step, so an effect with
        // nothing to compensate stays disabled.
        EXPECT_EQ(fx.enabled(), c.kept);

        struct Step {
            glm::vec3 parentScale, sentinel, expected;  // sentinel: the child's scale just before
        };
        // A scale of -1 on all axes marks a step without a sentinel; no step uses it as a real
        // scale.
        const glm::vec3 none(-1);
        // The child's scale is divided by the square root of the parent's on each axis, so the
        // visible scale grows with the root instead of the full factor. With 4 the child gets (1,
        // 2, 3) / 2, with 16 it gets a quarter, and (4, 9, 16) gives 1 / 2, 2 / 3 and 3 / 4.
        const Step steps[] = {
            {{4, 4, 4}, none, c.kept ? glm::vec3(0.5f, 1, 1.5f) : own},
            {{4, 4.000001f, 4}, {9, 9, 9}, {9, 9, 9}},  // a change below 1e-5: left alone
            {{16, 16, 16}, none, c.kept ? glm::vec3(0.25f, 0.5f, 0.75f) : own},
            {{4, 9, 16}, none, c.kept ? glm::vec3(0.5f, 2.0f / 3.0f, 0.75f) : own},
        };
        for (const Step& s : steps) {
            // Kept so that the sentinel can be taken out again after its step; the following steps
            // then start from a scale the effect itself produced.
            const glm::vec3 before = child.transform().localScale();
            root.transform().SetLocalScale(s.parentScale);
            // A value that no computation here gives: if it is still there after the call, the
            // effect did not write to the child.
            if (s.sentinel != none) child.transform().SetLocalScale(s.sentinel);
            fx.ApplyModelScales();
            const glm::vec3 got = child.transform().localScale();
            for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(got[axis], s.expected[axis], 1e-5f) << "axis " << axis;
            if (s.sentinel != none) child.transform().SetLocalScale(before);
        }
        root.Destroy();
        RunFrames(1);
    }
}

// The compensation runs at the render step, once per camera; without a camera nothing draws.
TEST_F(EffectTest, TheRenderStepCompensatesForEachCamera) {
    SceneObject& root = Obj("fx");
    Ps(root);
    SceneObject& child = Obj("child", &root);
    Ps(child).scalingMode = engine::ParticleScalingMode::Hierarchy;
    root.Add<Effect>();
    // Scaled after the effect was created, so the compensation has to come from the render step
    // and not from gathering.
    root.transform().SetLocalScale({4, 4, 4});
    RunFrames(2);
    EXPECT_EQ(child.transform().localScale(), glm::vec3(1));  // no camera: no render
    // With a camera in the scene one frame is enough: a parent scale of 4 gives 1 / sqrt(4) = 0.5
    // on each axis.
    Obj("camera").Add<engine::Camera>();
    RunFrames(1);
    EXPECT_EQ(child.transform().localScale(), glm::vec3(0.5f));
}

}  // namespace
}  // namespace qor::test
