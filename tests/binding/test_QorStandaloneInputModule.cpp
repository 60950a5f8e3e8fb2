// The scripts' navigation through QorStandaloneInputModule: a press used by exactly one frame,
// move repeats on the fixed clock, direction changes, the dead zone, nothing selected,
// deactivation; and the class from Lua.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BindingFixture.h"
#include "binding/QorStandaloneInputModule.h"
#include "platform/engine/input/EventSystem.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::AxisEventData;
using engine::BaseEventData;
using engine::EventSystem;
using engine::MoveDirection;

constexpr double kStep = 1.0 / 64;  // exact in binary: a repeat lands on a known frame

// A selectable button that records the navigation it gets, by frame.
class Recorder : public engine::Component, public engine::IMoveHandler, public engine::ISubmitHandler,
                 public engine::ICancelHandler {
public:
    struct Move {
        std::int64_t frame;
        MoveDirection dir;
    };
    std::vector<Move> moves;
    std::vector<std::int64_t> submits, cancels;

    void OnMove(AxisEventData& e) override { moves.push_back({Frame(), e.moveDir}); }
    void OnSubmit(BaseEventData&) override { submits.push_back(Frame()); }
    void OnCancel(BaseEventData&) override { cancels.push_back(Frame()); }

private:
    std::int64_t Frame() const { return object().engine().time().frameCount; }
};

class InputModuleTest : public EngineTest {
protected:
    InputModuleTest() {
        engine_.reset();
        engine_ = std::make_unique<engine::Engine>(engine::EngineConfig{
            .streamingAssetsPath = app(), .persistentDataPath = data(), .fixedDeltaTime = kStep});
        engine::SceneObject& ui = engine_->CreateObject("EventSystem");
        system = &ui.Add<EventSystem>();
        module = &ui.Add<QorStandaloneInputModule>();
        button = &engine_->CreateObject("button").Add<Recorder>();
        system->firstSelectedGameObject = &button->object();
        RunFrames(16);  // activates at once, then the clock runs past the first repeat interval
    }
    std::int64_t frame() const { return engine_->time().frameCount; }
    // Frames between consecutive moves.
    std::vector<std::int64_t> Gaps() const {
        std::vector<std::int64_t> out;
        for (std::size_t i = 1; i < button->moves.size(); ++i)
            out.push_back(button->moves[i].frame - button->moves[i - 1].frame);
        return out;
    }

    EventSystem* system = nullptr;
    QorStandaloneInputModule* module = nullptr;
    Recorder* button = nullptr;
};

TEST_F(InputModuleTest, APressIsUsedByTheNextFrameOnly) {
    ASSERT_EQ(system->currentInputModule(), module);  // wanted by the mouse-free phone: touch
    ASSERT_EQ(system->currentSelectedGameObject(), &button->object());
    module->onLuaInputEvent(0, 0, true, false);
    RunFrames(3);
    EXPECT_EQ(button->submits, (std::vector<std::int64_t>{17}));
    module->onLuaInputEvent(0, 0, true, true);  // both in one frame: one event, submit first
    RunFrames(2);
    EXPECT_EQ(button->submits.size(), 2u);
    EXPECT_EQ(button->cancels, (std::vector<std::int64_t>{20}));
    EXPECT_TRUE(button->moves.empty());
}

TEST_F(InputModuleTest, HoldingADirectionRepeatsAfterTheDelayThenAtTheRate) {
    module->onLuaInputEvent(1, 0, false, false);  // held: the values stay
    RunFrames(60);
    ASSERT_GE(button->moves.size(), 5u);
    EXPECT_EQ(button->moves.front().frame, 17);  // at once
    // > 0.5 s after the first (33 frames of 1/64 s), then > 0.1 s (7 frames) each.
    const std::vector<std::int64_t> gaps = Gaps();
    EXPECT_EQ(std::vector<std::int64_t>(gaps.begin(), gaps.begin() + 4), (std::vector<std::int64_t>{33, 7, 7, 7}));
    for (const auto& m : button->moves) EXPECT_EQ(m.dir, MoveDirection::Right);
}

TEST_F(InputModuleTest, ANewDirectionWaitsOnlyTheRateAndRestartsTheRun) {
    module->onLuaInputEvent(1, 0, false, false);
    RunFrames(3);
    module->onLuaInputEvent(-1, 0, false, false);
    RunFrames(44);  // to frame 63, before the run's next repeat
    ASSERT_EQ(button->moves.size(), 3u);
    EXPECT_EQ(button->moves[1].dir, MoveDirection::Left);
    EXPECT_EQ(Gaps(), (std::vector<std::int64_t>{7, 33}));  // 0.1 s after the right, then a new run
}

TEST_F(InputModuleTest, BelowTheDeadZoneNoMoveAndTheRunRestarts) {
    module->onLuaInputEvent(0, 1, false, false);
    RunFrames(40);
    ASSERT_EQ(module->consecutiveMoveCount(), 2);
    module->onLuaInputEvent(0.5f, 0, false, false);
    RunFrames(20);
    EXPECT_EQ(button->moves.size(), 2u);
    EXPECT_EQ(module->consecutiveMoveCount(), 0);
    module->onLuaInputEvent(0, 1, false, false);  // similar to the last, but the run restarted
    RunFrames(1);
    EXPECT_EQ(button->moves.size(), 3u);
    EXPECT_EQ(module->consecutiveMoveCount(), 1);
}

TEST_F(InputModuleTest, WithNothingSelectedThePressIsDroppedAnyway) {
    system->SetSelectedGameObject(nullptr);
    module->onLuaInputEvent(0, 0, true, true);
    RunFrames(1);
    EXPECT_FALSE(module->submitKeyDown());
    EXPECT_FALSE(module->cancelKeyDown());
    system->SetSelectedGameObject(&button->object());
    RunFrames(2);
    EXPECT_TRUE(button->submits.empty() && button->cancels.empty());
}

TEST_F(InputModuleTest, DeactivationClearsTheSelectionAndTheNavigation) {
    module->onLuaInputEvent(1, 0, true, false);
    module->SetEnabled(false);
    RunFrames(1);
    EXPECT_EQ(system->currentInputModule(), nullptr);
    EXPECT_EQ(system->currentSelectedGameObject(), nullptr);
    EXPECT_FALSE(module->submitKeyDown());
    module->SetEnabled(true);
    RunFrames(3);  // activates again with the first selected object; the stick is at rest
    EXPECT_EQ(system->currentSelectedGameObject(), &button->object());
    EXPECT_TRUE(button->moves.empty() && button->submits.empty());
}

}  // namespace
}  // namespace qor::test

namespace qor::binding::test {
namespace {

class InputModuleLuaTest : public BindingTest {};

TEST_F(InputModuleLuaTest, TheModuleAndTheEventSystemFromAScript) {
    EXPECT_LUA(R"(
        assert(engine.EventSystem.current == nil)
        local ui = engine.SceneObject("EventSystem")
        local es = ui:AddComponent(engine.EventSystem)
        local m = ui:AddComponent(QorStandaloneInputModule)
        assert(engine.EventSystem.current == es)
        assert(m.forceModuleActive == false and m.repeatDelay == 0.5)
        assert(math.abs(m.inputActionsPerSecond - 10) < 1e-6)
        m.forceModuleActive = true; m.repeatDelay = 0.25; m.inputActionsPerSecond = 4
        assert(m.forceModuleActive and m.repeatDelay == 0.25 and m.inputActionsPerSecond == 4)
        assert(m:IsModuleSupported() and m:ShouldActivateModule())
        local b = engine.SceneObject("button")
        es.currentSelectedGameObject = b
        assert(es.currentSelectedGameObject == b)
        m:onLuaInputEvent(0, 0, true, false)
        m:Process()
        m:DeactivateModule()
        assert(es.currentSelectedGameObject == nil)
        es.firstSelectedGameObject = b
        m:ActivateModule()
        assert(es.currentSelectedGameObject == b)
        es.currentSelectedGameObject = nil
        assert(es:SetSelectedGameObject(b) == nil and es.currentSelectedGameObject == b)
        assert(es.sendNavigationEvents and es.pixelDragThreshold == 10 and es.isFocused)
        assert(not pcall(m.onLuaInputEvent, m, "left", 0, false, false))
    )");
}

}  // namespace
}  // namespace qor::binding::test
