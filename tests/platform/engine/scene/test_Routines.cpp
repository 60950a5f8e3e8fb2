#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineProbe.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/Routine.h"

namespace qor::test {
namespace {

using engine::FrameEnd;
using engine::NextFrame;
using engine::Routine;
using engine::RoutineHandle;
using engine::WaitGameTime;
using engine::WaitRealTime;

// Notes "<tag> <frame>" before each of `steps` yields of `wait`, then "<tag> end <frame>".
Routine Ticker(Calls& calls, const engine::Engine& e, std::string tag, std::any wait, int steps) {
    for (int i = 0; i < steps; ++i) {
        calls.push_back(tag + " " + std::to_string(e.time().frameCount));
        co_yield wait;
    }
    calls.push_back(tag + " end " + std::to_string(e.time().frameCount));
}

// Waits for the routine `inner` started on `on`, noting before and after.
Routine Waiter(Calls& calls, const engine::Engine& e, engine::Component& on, Routine inner) {
    calls.push_back("waiter starts it");
    co_yield on.StartRoutine(std::move(inner));
    calls.push_back("waiter resumes " + std::to_string(e.time().frameCount));
}

Routine WaitOn(Calls& calls, const engine::Engine& e, RoutineHandle h) {
    co_yield h;
    calls.push_back("waiter resumes " + std::to_string(e.time().frameCount));
}

Routine Thrower(Calls& calls) {
    calls.push_back("thrower steps");
    co_yield NextFrame{};
    throw std::runtime_error("broken routine");
}

class RoutineTest : public EngineCoreTest {
protected:
    RoutineTest() : host(AddProbe(e().CreateObject("host"), "host")) { Take(); }
    // Lifecycle calls of the host are not what these tests look at.
    Calls RoutineCalls() {
        Calls out;
        for (auto& c : Take())
            if (c.rfind("host ", 0) != 0) out.push_back(c);
        return out;
    }
    Probe& host;
};

TEST_F(RoutineTest, FirstStepRunsAtOnceThenOneStepPerFrame) {
    RoutineHandle h = host.StartRoutine(Ticker(calls, e(), "r", NextFrame{}, 2));
    EXPECT_EQ(Take(), (Calls{"r 0"}));  // before StartRoutine returned
    EXPECT_TRUE(h.running());
    Frame();
    Frame();
    EXPECT_FALSE(h.running());
    Frame();
    EXPECT_EQ(RoutineCalls(), (Calls{"#", "r 1", "#", "r end 2", "#"}));
    // A body that ends in its first step gives a handle that is not running.
    EXPECT_FALSE(host.StartRoutine(Ticker(calls, e(), "s", NextFrame{}, 0)).running());
}

struct WaitCase {
    const char* what;
    double timeScale;
    std::any wait;
    int resumesInFrame;  // -1: not within 40 frames
};

TEST_F(RoutineTest, WaitsResumeInTheFrameTheirTimeHasCome) {
    // Frames are 0.125 s of real time; game time is that times the scale.
    const WaitCase cases[] = {
        {"game 0.5 s", 1.0, WaitGameTime{0.5}, 4},
        {"game 0.3 s (first frame at or past it)", 1.0, WaitGameTime{0.3}, 3},
        {"game 0.5 s at half speed", 0.5, WaitGameTime{0.5}, 8},
        {"game time stands still at scale 0", 0.0, WaitGameTime{0.25}, -1},
        {"game 0 s", 1.0, WaitGameTime{0.0}, 1},
        {"real 0.25 s ignores the scale", 0.0, WaitRealTime{0.25}, 2},
        {"next frame", 0.0, NextFrame{}, 1},
        {"nothing means the next frame", 1.0, std::any{}, 1},
        {"an unknown value means the next frame", 1.0, std::string("marker"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e().SetTimeScale(c.timeScale);
        RoutineHandle h = host.StartRoutine(Ticker(calls, e(), "r", c.wait, 1));
        int resumed = -1;
        for (int i = 1; i <= 40 && resumed < 0; ++i) {
            Frame();
            if (!h.running()) resumed = i;
        }
        EXPECT_EQ(resumed, c.resumesInFrame);
        host.StopAllRoutines();
        Take();
        e().SetTimeScale(1.0);
    }
}

TEST_F(RoutineTest, TheFixedClockAdvancesGameAndRealTime) {
    RunFrames(2);
    e().SetTimeScale(0.5);
    RunFrames(1);
    const auto& t = e().time();
    EXPECT_EQ(t.frameCount, 3);
    EXPECT_EQ(t.realDelta, 0.125);
    EXPECT_EQ(t.gameDelta, 0.0625);
    EXPECT_EQ(t.realSeconds, 0.375);
    EXPECT_EQ(t.gameSeconds, 0.3125);
    EXPECT_EQ(e().RealTimeSinceStart(), 0.375);
    e().SetTargetFrameRate(30);  // paces the real clock only
    EXPECT_EQ(e().targetFrameRate(), 30);
    RunFrames(1);
    EXPECT_EQ(e().time().realSeconds, 0.5);
}

// Game time must stay a finite, non-decreasing number of seconds: scales that would make it
// run backwards, stand still as NaN or leap to infinity are clamped.
TEST_F(RoutineTest, TheTimeScaleIsClampedToZeroToTheLargestScale) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double largest = engine::Engine::kMaxTimeScale;
    const struct {
        double set;
        double read;
    } cases[] = {
        {2.0, 2.0}, {0.0, 0.0}, {-1.0, 0.0}, {-kInf, 0.0}, {std::nan(""), 0.0},
        {largest, largest}, {largest * 10, largest}, {kInf, largest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        e().SetTimeScale(c.set);
        EXPECT_EQ(e().timeScale(), c.read);
        const double before = e().time().gameSeconds;
        RunFrames(1);
        EXPECT_EQ(e().time().gameDelta, 0.125 * c.read);
        EXPECT_EQ(e().time().gameSeconds, before + 0.125 * c.read);
    }
}

TEST_F(RoutineTest, FrameEndWaitsRunAfterTheLateCallsOfTheSameFrame) {
    host.onFrame = [&] {
        if (e().time().frameCount == 1) host.StartRoutine(Ticker(calls, e(), "r", FrameEnd{}, 2));
    };
    Frame();
    Frame();
    EXPECT_EQ(Take(), (Calls{"#", "host start", "host frame", "r 1", "host late", "r 1",  // this frame's end
                             "#", "host frame", "host late", "r end 2"}));
    // Yielded outside a frame: the end of the next one.
    host.StartRoutine(Ticker(calls, e(), "s", FrameEnd{}, 1));
    Frame();
    EXPECT_EQ(Take(), (Calls{"s 2", "#", "host frame", "host late", "s end 3"}));
}

TEST_F(RoutineTest, AWaitingRoutineResumesInTheStepItsRoutineEnds) {
    host.StartRoutine(Waiter(calls, e(), host, Ticker(calls, e(), "inner", NextFrame{}, 2)));
    RunFrames(3);
    EXPECT_EQ(RoutineCalls(), (Calls{"waiter starts it", "inner 0", "inner 1", "inner end 2", "waiter resumes 2"}));

    // An inner routine that ends at once, or one stopped between frames, lets the waiter go on
    // in the next frame's routine step.
    host.StartRoutine(Waiter(calls, e(), host, Ticker(calls, e(), "quick", NextFrame{}, 0)));
    Frame();
    EXPECT_EQ(RoutineCalls(), (Calls{"waiter starts it", "quick end 3", "#", "waiter resumes 4"}));
    RoutineHandle slow = host.StartRoutine(Ticker(calls, e(), "slow", NextFrame{}, 100));
    host.StartRoutine(WaitOn(calls, e(), slow));
    Frame();
    host.StopRoutine(slow);
    Frame();
    EXPECT_EQ(RoutineCalls(), (Calls{"slow 4", "#", "slow 5", "#", "waiter resumes 6"}));
}

TEST_F(RoutineTest, RoutinesStopOneByOneAllAtOnceOrWithTheirComponent) {
    auto& other = AddProbe(e().CreateObject("other"), "other");
    RoutineHandle a = host.StartRoutine(Ticker(calls, e(), "a", NextFrame{}, 100));
    RoutineHandle b = host.StartRoutine(Ticker(calls, e(), "b", NextFrame{}, 100));
    RoutineHandle c = other.StartRoutine(Ticker(calls, e(), "c", NextFrame{}, 100));
    other.StopRoutine(a);  // not other's: no-op
    EXPECT_TRUE(a.running());
    host.StopRoutine(a);
    EXPECT_FALSE(a.running());
    Frame();
    EXPECT_EQ(RoutineCalls(), (Calls{"other create", "other enable", "a 0", "b 0", "c 0", "#", "other start",
                                     "other frame", "b 1", "c 1", "other late"}));
    host.StopAllRoutines();
    EXPECT_FALSE(b.running());
    EXPECT_TRUE(c.running());

    // Disabling the component keeps its routines; deactivating the object ends them at once.
    other.SetEnabled(false);
    Frame();
    EXPECT_TRUE(c.running());
    other.object().SetActive(false);
    EXPECT_FALSE(c.running());
    EXPECT_FALSE(other.StartRoutine(Ticker(calls, e(), "d", NextFrame{}, 1)).running());
    EXPECT_TRUE(log_.contains("cannot start a routine on \"other\""));
    other.object().SetActive(true);

    // Destroying the component ends them at the end of the frame (it is still disabled: no
    // disable call).
    RoutineHandle d = other.StartRoutine(Ticker(calls, e(), "d", NextFrame{}, 100));
    other.Destroy();
    Take();
    Frame();
    EXPECT_FALSE(d.running());
    Frame();
    EXPECT_EQ(RoutineCalls(), (Calls{"#", "d 3", "other destroy", "#"}));
}

// Stops every routine of its component from inside one of them.
Routine StopsItsOwn(Calls& calls, engine::Component& on) {
    calls.push_back("stopper");
    co_yield NextFrame{};
    on.StopAllRoutines();
    calls.push_back("after the stop, same step");
    co_yield NextFrame{};
    calls.push_back("never");
}

TEST_F(RoutineTest, ARoutineMayStopItselfFromInside) {
    RoutineHandle h = host.StartRoutine(StopsItsOwn(calls, host));
    RunFrames(3);
    EXPECT_FALSE(h.running());
    EXPECT_EQ(RoutineCalls(), (Calls{"stopper", "after the stop, same step"}));
}

TEST_F(RoutineTest, AThrowingRoutineIsLoggedAndStoppedWhileOthersGoOn) {
    RoutineHandle bad = host.StartRoutine(Thrower(calls));
    RoutineHandle good = host.StartRoutine(Ticker(calls, e(), "good", NextFrame{}, 3));
    RunFrames(2);
    EXPECT_FALSE(bad.running());
    EXPECT_TRUE(good.running());
    EXPECT_EQ(RoutineCalls(), (Calls{"thrower steps", "good 0", "good 1", "good 2"}));
    const auto logged = log_.texts(engine::LogLevel::Exception);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("broken routine"), std::string::npos);
}

// What a hand stepper looks for among the elements.
struct Marker {
    std::vector<int> values;
};

Routine WithMarker(Calls& calls) {
    calls.push_back("body runs");
    co_yield NextFrame{};
    auto marker = std::make_shared<Marker>();
    marker->values = {1, 2};
    co_yield marker;
    co_yield 7;
}

TEST(RoutineByHand, StepsLikeAnEnumeratorAndPassesAnyElement) {
    Calls calls;
    Routine r = WithMarker(calls);
    EXPECT_TRUE(calls.empty());  // nothing runs before the first step
    EXPECT_FALSE(r.Current().has_value());

    ASSERT_TRUE(r.MoveNext());
    EXPECT_EQ(calls, Calls{"body runs"});
    EXPECT_NE(std::any_cast<NextFrame>(&r.Current()), nullptr);
    ASSERT_TRUE(r.MoveNext());
    auto marker = std::any_cast<std::shared_ptr<Marker>>(r.Current());
    EXPECT_EQ(marker->values, (std::vector<int>{1, 2}));
    ASSERT_TRUE(r.MoveNext());
    EXPECT_EQ(std::any_cast<int>(r.Current()), 7);
    EXPECT_FALSE(r.MoveNext());
    EXPECT_TRUE(r.done());
    EXPECT_FALSE(r.Current().has_value());
    EXPECT_FALSE(r.MoveNext());

    Routine moved = WithMarker(calls);
    Routine target = std::move(moved);
    EXPECT_FALSE(moved.MoveNext());  // NOLINT: a moved-from body is empty
    EXPECT_TRUE(target.MoveNext());
    EXPECT_FALSE(Routine().MoveNext());
}

TEST(RoutineByHand, AnExceptionReachesTheStepperAndEndsTheBody) {
    Calls calls;
    Routine r = Thrower(calls);
    ASSERT_TRUE(r.MoveNext());
    EXPECT_THROW(r.MoveNext(), std::runtime_error);
    EXPECT_TRUE(r.done());
    EXPECT_FALSE(r.MoveNext());
}

}  // namespace
}  // namespace qor::test
