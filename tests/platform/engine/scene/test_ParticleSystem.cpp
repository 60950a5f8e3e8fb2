// Particle systems: emission over simulation time, cycles, the start delay, stopping with or
// without the children, and play-on-awake.
#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

#include "platform/engine/scene/ParticleSystem.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::ParticleSystem;
using engine::SceneObject;

class ParticleSystemTest : public EngineTest {
protected:
    // Gives each system an object of its own, so that destroying the object removes the system
    // with it.
    ParticleSystem& Make(const std::string& name, SceneObject* parent = nullptr) {
        return engine_->CreateObject(name, parent).Add<ParticleSystem>();
    }
};

// Frames are kTestFrameSeconds (1/8 s) of game time; the system plays on awake from frame 1.
TEST_F(ParticleSystemTest, CountsLiveParticlesOverSimulationTime) {
    // The columns follow the fields set in the loop below; expected is the number of live
    // particles after the given number of frames.
    struct Case {
        const char* name;
        float rate, lifetime, speed, delay, duration;
        bool loop;
        int maxParticles, frames, expected;
    };
    // Eight frames are 1 s. "fractions carry over" emits 10 × 4/8 = 5, where rounding down 1.25 in
    // each frame would give 4. "old ones die" keeps only the last 0.5 s, 8 × 0.5 = 4. "start
    // delay" emits for 0.5 s of the 1 s, also 4. "one cycle only" runs for 2.5 s but emits during
    // the first second alone, 8.
    const Case cases[] = {
        {"one a frame", 8, 5, 1, 0, 5, true, 1000, 8, 8},
        {"fractions carry over", 10, 5, 1, 0, 5, true, 1000, 4, 5},
        {"old ones die", 8, 0.5f, 1, 0, 5, true, 1000, 16, 4},
        {"half speed", 8, 5, 0.5f, 0, 5, true, 1000, 8, 4},
        {"double speed", 8, 5, 2, 0, 5, true, 1000, 4, 8},
        {"speed 0", 8, 5, 0, 0, 5, true, 1000, 8, 0},
        {"negative speed", 8, 5, -1, 0, 5, true, 1000, 8, 0},
        {"start delay", 8, 5, 1, 0.5f, 5, true, 1000, 8, 4},
        {"capped", 100, 5, 1, 0, 5, true, 5, 8, 5},
        {"no rate", 0, 5, 1, 0, 5, true, 1000, 8, 0},
        {"no lifetime", 8, 0, 1, 0, 5, true, 1000, 8, 0},
        {"later cycles emit", 8, 0.5f, 1, 0, 1, true, 1000, 40, 4},
        {"one cycle only", 8, 5, 1, 0, 1, false, 1000, 20, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleSystem& ps = Make(c.name);
        // Set before the first frame runs, so the system has emitted nothing under its default
        // values.
        ps.emissionRateOverTime = c.rate;
        ps.startLifetime = c.lifetime;
        ps.simulationSpeed = c.speed;
        ps.startDelayMultiplier = c.delay;
        ps.duration = c.duration;
        ps.loop = c.loop;
        ps.maxParticles = c.maxParticles;
        RunFrames(c.frames);
        EXPECT_EQ(ps.particleCount(), c.expected);
        ps.object().Destroy();
        // Destruction waits for the end of a frame, so one is run to clear this system away before
        // the next case.
        RunFrames(1);
    }
}

TEST_F(ParticleSystemTest, EmissionDoesNotDependOnTheStep) {
    struct Case {
        double step;
        float lifetime, duration;
        int expected;  // after 3 s at 7.5 particles a second
    };
    // In 3 s, 7.5 × 3 = 22.5 gives 22 whole particles, born at multiples of 1/7.5 s. With a
    // lifetime of 1.1 s only those born after 1.9 s are alive: numbers 15 (2.0 s) to 22 (2.93 s),
    // which makes 8. The duration of 0.1 s is shorter than the gap between two births, so
    // fractions must also carry over from cycle to cycle.
    const Case cases[] = {
        {0.01, 10, 5, 22},  {0.125, 10, 5, 22}, {0.3, 10, 5, 22},  {3.0, 10, 5, 22},
        {0.01, 1.1f, 5, 8}, {3.0, 1.1f, 5, 8},  {0.01, 1.1f, 0.1f, 8}, {3.0, 1.1f, 0.1f, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << " lifetime " << c.lifetime << " duration " << c.duration);
        ParticleSystem& ps = Make("ps");
        ps.emissionRateOverTime = 7.5f;
        ps.startLifetime = c.lifetime;
        ps.duration = c.duration;
        ps.Play();
        // Adding 0.5 rounds to the nearest whole number; a quotient just below 300 would otherwise
        // be cut to 299 steps.
        const int steps = static_cast<int>(3.0 / c.step + 0.5);
        // Advances the system directly and not through frames, since frames have a fixed length
        // here and the step is what varies.
        for (int i = 0; i < steps; ++i) ps.Advance(c.step);
        EXPECT_EQ(ps.particleCount(), c.expected);
        ps.object().Destroy();
        RunFrames(1);
    }
}

TEST_F(ParticleSystemTest, OneCycleStopsEmittingAndStopsAfterTheLastParticleDies) {
    ParticleSystem& ps = Make("ps");
    ps.loop = false;
    ps.duration = 1;
    ps.emissionRateOverTime = 8;
    ps.startLifetime = 0.5f;
    int lastEmitting = 0, firstStopped = 0;
    // Ends at the first stopped frame. The limit of 40 keeps the loop finite if the system never
    // stops, in which case firstStopped stays 0 and the check below fails.
    for (int frame = 1; frame <= 40 && !firstStopped; ++frame) {
        RunFrames(1);
        if (ps.isEmitting()) lastEmitting = frame;
        if (ps.isStopped()) firstStopped = frame;
        if (!ps.isStopped()) {
            // Between the end of emission and the death of the last particle the system counts as
            // playing although it no longer emits.
            EXPECT_TRUE(ps.isPlaying()) << "frame " << frame;
        }
    }
    EXPECT_EQ(lastEmitting, 7);  // the cycle ends with frame 8 (1 s)
    EXPECT_EQ(firstStopped, 12);  // the particle born at 1 s dies at 1.5 s
    EXPECT_FALSE(ps.isPlaying());
    EXPECT_EQ(ps.time(), 0);
}

TEST_F(ParticleSystemTest, TimeRunsThroughTheCycleAfterTheDelay) {
    ParticleSystem& ps = Make("ps");
    ps.duration = 1;
    ps.startDelayMultiplier = 0.25f;
    // Two frames are 0.25 s, exactly the delay, so the cycle time has not begun to move.
    RunFrames(2);
    EXPECT_EQ(ps.time(), 0);
    RunFrames(10);  // 1.25 s after the delay: the second cycle
    // 1.25 s into cycles of 1 s leaves 0.25. Exact comparison works because multiples of 1/8 have
    // no rounding error in binary.
    EXPECT_EQ(ps.time(), 0.25);
    ps.Play();  // a cycle is in progress: nothing changes
    EXPECT_EQ(ps.time(), 0.25);
    ps.Stop();
    EXPECT_EQ(ps.time(), 0);
    EXPECT_FALSE(ps.isPlaying());
}

TEST_F(ParticleSystemTest, StopEndsEmissionOfTheChildrenWhenAskedAndParticlesLiveOn) {
    for (bool withChildren : {true, false}) {
        SCOPED_TRACE(withChildren ? "with children" : "alone");
        ParticleSystem& root = Make("root");
        ParticleSystem& child = Make("child", &root.object());
        ParticleSystem& hidden = Make("hidden", &child.object());
        // An inactive object below the child, to show that Stop and Play with children also reach
        // systems that frames do not update.
        hidden.object().SetActive(false);
        for (ParticleSystem* ps : {&root, &child}) {
            ps->emissionRateOverTime = 8;
            ps->startLifetime = 1;
        }
        // Started by hand, because its object is inactive and this test relies on it emitting
        // before the stop.
        hidden.Play(false);
        RunFrames(4);
        root.Stop(withChildren);
        EXPECT_FALSE(root.isEmitting());
        EXPECT_EQ(child.isEmitting(), !withChildren);
        EXPECT_EQ(hidden.isEmitting(), !withChildren);
        // Four frames at 8 a second and 1/8 s each give 4 particles, and stopping leaves them
        // alive.
        EXPECT_EQ(root.particleCount(), 4);
        // A system is stopped only when it has ceased emitting and its last particle has died.
        EXPECT_FALSE(root.isStopped());
        RunFrames(8);  // the lifetime
        EXPECT_TRUE(root.isStopped());
        EXPECT_EQ(child.isStopped(), withChildren);

        root.Play(withChildren);
        EXPECT_TRUE(root.isEmitting());
        // True in both rounds for different reasons: with children it was stopped and is started
        // again, alone it was never stopped.
        EXPECT_EQ(hidden.isPlaying(), true);
        root.Clear();
        // Clear reaches the child without being asked. This shows in the second round, where the
        // child kept emitting and still had live particles.
        EXPECT_EQ(root.particleCount() + child.particleCount(), 0);
        root.object().Destroy();
        RunFrames(1);
    }
}

TEST_F(ParticleSystemTest, PlaysOnAwakeUnlessPlayOrStopCameFirst) {
    // What the script does before the first frame, if anything.
    enum Before { None, Play, Stop };
    struct Case {
        bool playOnAwake;
        Before before;
        bool playingBeforeStart, playingAfter;
    };
    // A system set to play on awake already reports playing before its first frame. An explicit
    // Stop before then cancels the automatic start, and an explicit Play starts a system that
    // would not have started by itself.
    const Case cases[] = {
        {true, None, true, true},
        {false, None, false, false},
        {true, Stop, false, false},
        {false, Play, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "playOnAwake " << c.playOnAwake << " before " << c.before);
        ParticleSystem& ps = Make("ps");
        ps.playOnAwake = c.playOnAwake;
        if (c.before == Play) ps.Play();
        if (c.before == Stop) ps.Stop();
        EXPECT_EQ(ps.isPlaying(), c.playingBeforeStart);
        RunFrames(2);
        EXPECT_EQ(ps.isPlaying(), c.playingAfter);
        EXPECT_EQ(ps.particleCount() > 0, c.playingAfter);
        ps.object().Destroy();
        RunFrames(1);
    }
}

// Settings a hostile script may write: every step ends, and the live particles stay within the
// engine's limit whatever maxParticles says.
TEST_F(ParticleSystemTest, HostileSettingsNeverHangOrGrowWithoutBound) {
    // The last column is passed to Advance as the length of the step in seconds.
    const struct {
        const char* name;
        float rate, lifetime, speedSeconds;
    } cases[] = {
        {"huge rate and lifetime", 1e30f, 1e30f, 1},
        {"huge rate, short lives", 1e25f, 1e-20f, 1},
        {"huge step", 10, 5, 1e30f},
        {"rate past float precision of the count", 3e16f, 1, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleSystem& ps = Make(c.name);
        // Lifts the system's own cap as far as the type allows, so that only the engine's limit
        // can hold the count down.
        ps.maxParticles = std::numeric_limits<std::int32_t>::max();
        ps.emissionRateOverTime = c.rate;
        ps.startLifetime = c.lifetime;
        ps.Play(false);
        ps.Advance(c.speedSeconds);
        // A second step begins with the particles and the elapsed time left by the first, where
        // large values could pile up.
        ps.Advance(c.speedSeconds);
        EXPECT_LE(ps.particleCount(), ParticleSystem::kParticleLimit);
    }
}

}  // namespace
}  // namespace qor::test
