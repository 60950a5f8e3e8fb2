#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "UikitTest.h"
#include "platform/uikit/Timers.h"
#include "platform/uikit/Window.h"

namespace qor::uikit {
namespace {

using engine::Ref;
using engine::SceneObject;

class TimersTest : public test::UikitTest {
protected:
    // Records the service objects announced, with their resets.
    void Listen() {
        tk().SetServiceObjectHook([this](SceneObject& object, std::function<void()> reset) {
            told.emplace_back(object);
            resets.push_back(std::move(reset));
        });
    }
    std::vector<Ref<SceneObject>> told;
    std::vector<std::function<void()>> resets;
};

TEST_F(TimersTest, TimersRunOnGameTimeTheirCountOfTimes) {
    Listen();
    TimerRunner& timers = tk().timers();
    std::vector<char> calls;
    const double step = test::kTestFrameSeconds;
    timers.Add(2 * step, 2, [&] { calls.push_back('a'); });  // twice, every other frame
    const auto b = timers.Add(0, 0, [&] { calls.push_back('b'); });  // every frame until removed
    std::uint64_t self = 0;
    self = timers.Add(step, 0, [&] {
        calls.push_back('c');
        EXPECT_TRUE(timers.Remove(self));  // a timer may remove itself
        timers.Add(0, 1, [&] { calls.push_back('d'); });  // waits for the next step
    });
    timers.Add(0, 1, [] { throw std::runtime_error("timer boom"); });
    ASSERT_EQ(told.size(), 1u);  // one driver for them all
    EXPECT_EQ(told[0].get(), timers.driverObject());
    RunFrames(1);
    EXPECT_TRUE(log_.contains("timer boom"));
    RunFrames(1);
    timers.Remove(b);
    RunFrames(3);
    EXPECT_EQ(std::string(calls.begin(), calls.end()), "bc" "abd" "a");  // frame by frame, in order of adding
    EXPECT_EQ(timers.count(), 0u);
    EXPECT_FALSE(timers.Remove(b));
}

TEST_F(TimersTest, ResetsForgetTheTimerDriverAndTheStageRootWithItsWindows) {
    Listen();
    int calls = 0;
    tk().timers().Add(0, 0, [&] { ++calls; });
    auto w = std::make_shared<Window>("w");
    w->Show();
    auto other = std::make_shared<Window>("other");
    other->Show();
    ASSERT_EQ(told.size(), 2u);  // the timer driver, then the stage root once
    EXPECT_EQ(told[1].get(), tk().stageObject());
    EXPECT_TRUE(told[1]->persistent());

    // What a reload's clean-up does: destroy the objects, then call their resets.
    for (auto& o : told) o->Destroy();
    RunFrames(1);
    for (auto& r : resets) r();
    EXPECT_EQ(tk().timers().driverObject(), nullptr);
    EXPECT_EQ(tk().timers().count(), 0u);
    EXPECT_EQ(tk().stageObject(), nullptr);
    EXPECT_EQ(tk().root().childCount(), 0u);  // the windows went with the stage
    EXPECT_TRUE(w->disposed());
    const int before = calls;
    RunFrames(2);
    EXPECT_EQ(calls, before);

    // Made afresh when next needed; a late reset of the old ones changes nothing.
    auto next = std::make_shared<Window>("next");
    next->Show();
    tk().timers().Add(0, 1, [] {});
    ASSERT_EQ(told.size(), 4u);
    resets[0]();
    resets[1]();
    EXPECT_EQ(tk().stageObject(), told[2].get());
    EXPECT_EQ(tk().timers().driverObject(), told[3].get());
}

}  // namespace
}  // namespace qor::uikit
