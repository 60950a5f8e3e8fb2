/*
 * Runs progress bar tweens on a real engine, stepping frames and comparing the bar's value, the
 * callback count and the tween runner's counts with the game time that has passed. AnimateTo
 * starts a tween at the toolkit's shared runner, which makes a driver object in the scene to step
 * it and takes ended tweens into a pool. The first tests cover timing, replacement and reuse, the
 * middle ones a bar or scene that goes away during a tween, and the last ones the loss, reset and
 * replacement of the driver. Nothing moves until RunFrames is called, so expectations placed
 * before it describe the state right after AnimateTo.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "UikitTest.h"
#include "platform/engine/scene/Ref.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/uikit/Panel.h"
#include "platform/uikit/Tween.h"
#include "platform/uikit/Widgets.h"

namespace qor::test {
namespace {

using engine::Ref;
using engine::SceneObject;
using uikit::ProgressBar;

class TweenTest : public UikitTest {
protected:
    // Runs frames until `seconds` of game time have passed since `since`; at most 1000.
    void RunUntil(double since, double seconds) {
        // Whole frames are run, so the end may lie slightly past the wanted time. The frame limit
        // ends the loop even when game time stands still, as with a time scale of 0.
        for (int i = 0; i < 1000 && now() - since < seconds; ++i) RunFrames(1);
    }
    // The tests measure with the same clock the tweens run on, so expected values need no
    // assumption about the frame length.
    double now() const { return engine_->time().gameSeconds; }
    uikit::TweenRunner& runner() { return tk().tweens(); }
};

TEST_F(TweenTest, ReachesItsTargetAfterTheDurationAndCallsBackOnce) {
    struct Case {
        const char* what;
        double from, to, seconds;
    };
    const Case cases[] = {
        {"upwards", 0, 100, 1.0},
        {"downwards over a duration that is no whole number of frames", 30, 10, 0.3},
        {"zero duration", 5, 80, 0},
        {"negative duration", 5, 80, -2},
        {"to where it already is", 40, 40, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestartEngine();
        auto bar = tk().CreateProgressBar("prog_process");
        bar->SetValue(c.from);
        int calls = 0;
        const double start = now();
        bar->AnimateTo(c.to, c.seconds)->OnDone([&] {
            ++calls;
            EXPECT_EQ(bar->value(), c.to);  // the target is set before the callback
        });
        EXPECT_EQ(bar->value(), c.from);  // nothing moves before a frame
        EXPECT_TRUE(bar->animating());

        // A negative duration counts as zero. The first frame then leaves the loop at the check
        // below, before anything is divided by the duration.
        const double duration = std::max(c.seconds, 0.0);
        for (int frame = 0; frame < 100; ++frame) {
            RunFrames(1);
            const double elapsed = now() - start;
            // The frame that reaches the duration has already run the callback, so it must leave
            // before the checks for a tween still under way.
            if (elapsed >= duration) break;
            EXPECT_EQ(calls, 0);
            // Linear between both ends: from 30 to 10 over 0.3 seconds, 0.15 seconds in gives 30 +
            // (10 - 30) * 0.15 / 0.3 = 20.
            EXPECT_NEAR(bar->value(), c.from + (c.to - c.from) * elapsed / duration, 1e-9);
        }
        EXPECT_EQ(bar->value(), c.to);  // exactly, even when the last frame overshoots
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(bar->animating());
        RunFrames(3);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(runner().runningCount(), 0u);
    }
    EXPECT_EQ(failureLines(), 0u);
}

TEST_F(TweenTest, RunsOnGameTime) {
    auto bar = tk().CreateProgressBar("bar");
    int calls = 0;
    engine_->SetTimeScale(0);
    bar->AnimateTo(100, 0.5)->OnDone([&] { ++calls; });
    RunFrames(10);  // real time passes, game time does not
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(calls, 0);

    engine_->SetTimeScale(0.5);
    // No game time passed while the scale was 0, so this is still the moment the tween began and
    // its whole duration lies ahead.
    const double start = now();
    RunFrames(1);
    EXPECT_NEAR(bar->value(), 100 * (now() - start) / 0.5, 1e-9);
    RunUntil(start, 0.5);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(calls, 1);
}

TEST_F(TweenTest, ANewTweenOrASetValueStopsTheRunningOneWithoutItsCallback) {
    auto bar = tk().CreateProgressBar("bar");
    int first = 0, second = 0, stopped = 0;
    // Kept in a variable so that its state can still be asked after another tween has taken its
    // place.
    auto replaced = bar->AnimateTo(50, 1.0);
    replaced->OnDone([&] { ++first; });
    RunFrames(1);
    bar->AnimateTo(100, 0.5)->OnDone([&] { ++second; });
    EXPECT_FALSE(replaced->running());
    // Longer than both durations together, so the replaced tween would have had time to call back
    // if it were still stepped.
    RunUntil(now(), 2.0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(bar->value(), 100);

    bar->AnimateTo(0, 1.0)->OnDone([&] { ++stopped; });
    RunFrames(1);
    bar->SetValue(7);
    EXPECT_FALSE(bar->animating());
    RunUntil(now(), 2.0);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(bar->value(), 7);
}

TEST_F(TweenTest, AHeldTweenIsNeverReusedForAnotherBar) {
    auto a = tk().CreateProgressBar("a");
    auto b = tk().CreateProgressBar("b");
    auto held = a->AnimateTo(10, 0);
    a->AnimateTo(20, 0);  // not held: free for reuse once it ends
    RunFrames(1);
    // Both tweens are over by now, yet the pool counts one: the held tween stays out of it.
    EXPECT_EQ(runner().pooledCount(), 1u);
    auto next = b->AnimateTo(30, 1.0);
    EXPECT_NE(next, held);
    EXPECT_FALSE(held->running());
    // Had the held tween been handed to the other bar, its target would read 30 here.
    EXPECT_EQ(held->target(), 10);
    // The bar whose tween was reused does not stop the other bar's tween.
    a->SetValue(0);
    EXPECT_TRUE(b->animating());
}

TEST_F(TweenTest, ATweenOnAGoneElementIsDroppedSilently) {
    struct Case {
        const char* what;
        bool inPanel;  // the bar is a child of the window's content
        // Takes the test's own pointer by reference, so that a case can release the last hold on
        // the bar.
        std::function<void(std::shared_ptr<ProgressBar>&, SceneObject& window)> end;
    };
    const Case cases[] = {
        {"removed from its component", true,
         [](std::shared_ptr<ProgressBar>& bar, SceneObject&) {
             bar->parent()->Remove("prog_process");
         }},
        {"disposed", true, [](std::shared_ptr<ProgressBar>& bar, SceneObject&) { bar->Dispose(); }},
        {"released by its last holder", false,
         [](std::shared_ptr<ProgressBar>& bar, SceneObject&) { bar.reset(); }},
        {"its panel's object destroyed", true,
         [](std::shared_ptr<ProgressBar>&, SceneObject& window) { window.Destroy(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestartEngine();
        SceneObject& window = engine_->CreateObject("window");
        auto content = tk().CreateComponent("", "loading");
        auto bar = tk().CreateProgressBar("prog_process");
        // Left out for the case of the last holder: the content would otherwise keep the bar alive
        // after the test lets go.
        if (c.inPanel) content->Add(bar);
        window.Add<uikit::Panel>(content);
        // The test must not keep the content alive itself when the window is destroyed.
        content.reset();
        // Watches the bar without holding it, which would defeat the release case.
        std::weak_ptr<ProgressBar> watch = bar;

        int calls = 0;
        bar->AnimateTo(100, 1.0)->OnDone([&] { ++calls; });
        RunFrames(1);
        EXPECT_GT(bar->value(), 0);
        c.end(bar, window);
        RunFrames(1);  // an object's destruction is carried out at the end of the frame
        // Read after that frame, since the bar may still move during it. For a bar that is gone
        // the 0 is a filler and is not compared.
        const double reached = watch.expired() ? 0 : watch.lock()->value();
        RunUntil(now(), 2.0);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(runner().runningCount(), 0u);
        if (auto alive = watch.lock()) {
            EXPECT_EQ(alive->value(), reached);
        }
    }
    EXPECT_EQ(failureLines(), 0u);
}

TEST_F(TweenTest, NeedsABarHeldBySharedPointer) {
    // No shared pointer owns a bar on the stack, so AnimateTo refuses it by throwing.
    ProgressBar onTheStack("bar");
    EXPECT_THROW(onTheStack.AnimateTo(1, 1), std::logic_error);
}

TEST_F(TweenTest, TheDriverIsMadeWhenFirstNeededAndSurvivesASceneLoad) {
    int built = 0;
    engine_->RegisterScene(0, [&](engine::Engine& e) { e.CreateObject("scene0"); ++built; });
    engine_->RegisterScene(1, [&](engine::Engine& e) { e.CreateObject("scene1"); ++built; });
    ASSERT_TRUE(engine_->LoadScene(0));
    RunFrames(1);
    // Running a scene does not make the driver; the first AnimateTo below does.
    EXPECT_EQ(runner().driverObject(), nullptr);

    auto bar = tk().CreateProgressBar("bar");
    int calls = 0;
    const double start = now();
    bar->AnimateTo(100, 1.0)->OnDone([&] { ++calls; });
    Ref<SceneObject> driver = runner().driverObject();
    ASSERT_TRUE(driver);
    EXPECT_TRUE(driver->persistent());
    EXPECT_NE(driver->Get<uikit::TweenDriver>(), nullptr);

    RunFrames(1);
    ASSERT_TRUE(engine_->LoadScene(1));
    RunUntil(start, 1.0);
    // Both scenes were built and the first one's object is gone, so the load really cleared the
    // scene and the driver outlived it by being persistent.
    EXPECT_EQ(built, 2);
    EXPECT_EQ(engine_->FindActiveObject("scene0"), nullptr);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(driver);
    EXPECT_EQ(runner().driverObject(), driver.get());
}

TEST_F(TweenTest, ServiceObjectHookIsToldOnceAndItsResetForgetsTheDriver) {
    std::vector<Ref<SceneObject>> told;
    std::vector<std::function<void()>> resets;
    tk().SetServiceObjectHook([&](SceneObject& object, std::function<void()> reset) {
        told.emplace_back(object);
        resets.push_back(std::move(reset));
    });
    auto bar = tk().CreateProgressBar("bar");
    auto other = tk().CreateProgressBar("other");
    auto third = tk().CreateProgressBar("third");
    int calls = 0;
    other->AnimateTo(1, 0);  // ends at the first frame and waits in the pool
    bar->AnimateTo(100, 1.0)->OnDone([&] { ++calls; });
    third->AnimateTo(50, 1.0)->OnDone([&] { ++calls; });
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].get(), runner().driverObject());
    EXPECT_TRUE(told[0]->persistent());
    RunFrames(1);
    EXPECT_EQ(told.size(), 1u);
    // The tween of zero duration ended in this frame, leaving two running and one pooled.
    EXPECT_EQ(runner().runningCount(), 2u);
    EXPECT_EQ(runner().pooledCount(), 1u);

    // What a reload's clean-up does: destroy the object (it still steps in that frame), then
    // call its reset.
    told[0]->Destroy();
    RunFrames(1);
    ASSERT_TRUE(told[0].gone());
    // Taken after the frame in which the driver still stepped, so any later change would come from
    // a tween the reset failed to drop.
    const double reached = bar->value();
    resets[0]();
    EXPECT_EQ(runner().driverObject(), nullptr);
    EXPECT_EQ(runner().runningCount(), 0u);
    EXPECT_EQ(runner().pooledCount(), 0u);
    RunUntil(now(), 2.0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(bar->value(), reached);

    // A fresh driver when next needed, told to the hook again; a late reset of the first one
    // forgets nothing.
    const double start = now();
    bar->AnimateTo(0, 0.5)->OnDone([&] { ++calls; });
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[1]);
    // This reset belongs to the first driver and must leave the second one and its running tween
    // alone.
    resets[0]();
    EXPECT_EQ(runner().driverObject(), told[1].get());
    RunUntil(start, 0.5);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(calls, 1);
}

TEST_F(TweenTest, ADriverDestroyedByOtherCodeIsReplacedAndTweensCarryOn) {
    auto bar = tk().CreateProgressBar("bar");
    int calls = 0;
    const double start = now();
    bar->AnimateTo(100, 1.0)->OnDone([&] { ++calls; });
    RunFrames(1);
    runner().driverObject()->Destroy();
    RunFrames(1);
    EXPECT_EQ(runner().driverObject(), nullptr);
    // Unlike a reset, losing the driver alone keeps the running tween, which waits for a new
    // driver.
    EXPECT_EQ(runner().runningCount(), 1u);

    auto other = tk().CreateProgressBar("other");
    // Starting a tween on another bar makes the new driver, which then steps the older tween as
    // well.
    other->AnimateTo(1, 0);
    ASSERT_NE(runner().driverObject(), nullptr);
    RunUntil(start, 1.0);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(calls, 1);
}

TEST_F(TweenTest, AFailingHookOrCallbackIsLoggedAndTweensGoOn) {
    tk().SetServiceObjectHook([](SceneObject&, std::function<void()>) {
        throw std::runtime_error("registry refused");
    });
    auto a = tk().CreateProgressBar("a");
    auto b = tk().CreateProgressBar("b");
    int calls = 0;
    a->AnimateTo(1, 0)->OnDone([] { throw std::runtime_error("callback broke"); });
    b->AnimateTo(2, 0)->OnDone([&] { ++calls; });
    // The first callback throws in this frame, and the second bar must still finish and call back
    // in the same one.
    RunFrames(1);
    EXPECT_EQ(a->value(), 1);
    EXPECT_EQ(b->value(), 2);
    EXPECT_EQ(calls, 1);
    const auto exceptions = log_.texts(engine::LogLevel::Exception);
    // One line from the hook, thrown when the first tween needed a driver, then one from the
    // callback. The second AnimateTo finds the driver in place and does not call the hook again.
    ASSERT_EQ(exceptions.size(), 2u);
    EXPECT_NE(exceptions[0].find("registry refused"), std::string::npos);
    EXPECT_NE(exceptions[1].find("callback broke"), std::string::npos);
}

}  // namespace
}  // namespace qor::test
