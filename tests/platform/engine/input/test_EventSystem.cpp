// The UI event system: the move direction and its dead zone, the choice of the active module,
// the pointer hit test (topmost node), clicks, drags past the threshold, touch taps and focus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/input/EventSystem.h"
#include "platform/engine/input/Input.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/RectNode.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::AxisEventData;
using engine::EventSystem;
using engine::Input;
using engine::MoveDirection;
using engine::PointerEventData;
using engine::RectNode;
using engine::SceneObject;

TEST(AxisEvent, DirectionFollowsTheLargerAxisBeyondTheDeadZone) {
    struct Case {
        glm::vec2 move;
        MoveDirection dir;
    };
    // The dead zone is measured on the larger axis, not on the length: (0.59, -0.59) is about 0.83
    // long and still gives None. Exactly 0.6 already counts as a move. For (0.3, -0.9) the y axis
    // is larger and negative, hence Down.
    const Case cases[] = {
        {{0.5f, 0.0f}, MoveDirection::None},  {{0.59f, -0.59f}, MoveDirection::None},
        {{0.6f, 0.0f}, MoveDirection::Right}, {{-0.7f, 0.2f}, MoveDirection::Left},
        {{0.3f, -0.9f}, MoveDirection::Down}, {{0.1f, 0.6f}, MoveDirection::Up},
        {{0.7f, 0.7f}, MoveDirection::Right},  // a tie goes to x
    };
    for (const Case& c : cases)
        EXPECT_EQ(AxisEventData::DirectionOf(c.move, engine::kMoveDeadZone), c.dir) << c.move.x << ", " << c.move.y;
}

// Processes touches, else the mouse, and counts its calls.
class TestModule : public engine::PointerInputModule {
public:
    bool supported = true;
    int activations = 0, processed = 0;
    bool IsModuleSupported() override { return supported; }
    void ActivateModule() override { ++activations; }
    void Process() override {
        ++processed;
        // The mouse is processed only when ProcessTouchEvents returns false, so one frame does not
        // handle a touch and the mouse together.
        if (!ProcessTouchEvents() && input().mousePresent()) ProcessMouseEvent();
    }
};

// Records the pointer events it gets, in order.
class PointerLog : public engine::Component, public engine::IPointerEnterHandler, public engine::IPointerExitHandler,
                   public engine::IPointerDownHandler, public engine::IPointerUpHandler,
                   public engine::IPointerClickHandler, public engine::IBeginDragHandler, public engine::IDragHandler,
                   public engine::IEndDragHandler {
public:
    std::vector<std::string> events;
    void OnPointerEnter(PointerEventData&) override { events.push_back("enter"); }
    void OnPointerExit(PointerEventData&) override { events.push_back("exit"); }
    void OnPointerDown(PointerEventData&) override { events.push_back("down"); }
    void OnPointerUp(PointerEventData&) override { events.push_back("up"); }
    void OnPointerClick(PointerEventData&) override { events.push_back("click"); }
    void OnBeginDrag(PointerEventData&) override { events.push_back("begin"); }
    void OnDrag(PointerEventData&) override { events.push_back("drag"); }
    void OnEndDrag(PointerEventData&) override { events.push_back("end"); }
};

// Counts its selections and deselections.
class Selectable : public engine::Component, public engine::ISelectHandler, public engine::IDeselectHandler {
public:
    int selected = 0, deselected = 0;
    void OnSelect(engine::BaseEventData&) override { ++selected; }
    void OnDeselect(engine::BaseEventData&) override { ++deselected; }
};

// A 1080 × 1920 screen covered by a scaled root; "back" (400 × 400) and, drawn over it, "front"
// (200 × 200), both centred.
class EventSystemTest : public EngineTest {
protected:
    // The order of creation matters. The first TestModule comes before any that a test adds, which
    // decides who becomes active, and "front" is created after "back" under the same parent, which
    // puts it on top.
    EventSystemTest() {
        SceneObject& ui = engine_->CreateObject("EventSystem");
        system = &ui.Add<EventSystem>();
        module = &ui.Add<TestModule>();
        SceneObject& canvas = engine_->CreateObject("canvas");
        canvas.Add<engine::CanvasScaler>();
        canvas.Add<RectNode>();
        // Centred at (540, 960), "back" covers x 340 to 740 and y 760 to 1160, while "front"
        // covers x 440 to 640 and y 860 to 1060. The points used in the tests follow from these
        // ranges.
        back = &Button("back", canvas, 400);
        front = &Button("front", canvas, 200);
    }
    PointerLog& Button(const char* name, SceneObject& parent, float side) {
        SceneObject& o = engine_->CreateObject(name, &parent);
        o.Add<RectNode>().sizeDelta = {side, side};
        return o.Add<PointerLog>();
    }
    Input& input() { return Input::Of(*engine_); }
    // Move, press and release all fall before one frame, so that single frame must deliver the
    // whole click. A module must be active already, or the frame is spent on activating it.
    void Click(glm::vec2 at) {
        input().MoveMouse(at);
        input().PressMouse(0);
        input().ReleaseMouse(0);
        RunFrames(1);
    }

    EventSystem* system = nullptr;
    TestModule* module = nullptr;
    PointerLog* back = nullptr;
    PointerLog* front = nullptr;
};

TEST_F(EventSystemTest, TheFirstSupportedModuleIsActivatedThenProcessedEachFrame) {
    TestModule& second = system->object().Add<TestModule>();
    // With the first module unsupported, the choice must pass on to the second.
    module->supported = false;
    EXPECT_EQ(EventSystem::Current(*engine_), system);
    RunFrames(1);
    EXPECT_EQ(system->currentInputModule(), &second);
    EXPECT_EQ(second.processed, 0);  // not in the frame it was activated
    RunFrames(2);
    EXPECT_EQ(second.processed, 2);
    EXPECT_EQ(module->activations + module->processed, 0);
    module->supported = true;  // earlier in order: it takes over
    // The first of these frames switches modules and the second processes, so the count is 1.
    RunFrames(2);
    EXPECT_EQ(system->currentInputModule(), module);
    EXPECT_EQ(module->processed, 1);
}

TEST_F(EventSystemTest, TheTopmostNodeUnderThePointerGetsTheClick) {
    // This frame only activates the module; without it the first click would go unprocessed.
    RunFrames(1);
    struct Case {
        glm::vec2 at;
        PointerLog* clicked;
    };
    // (640, 1060) is the exact corner of "front", so the edge belongs to the node. (400, 800) lies
    // outside "front" but inside "back", and (10, 10) lies outside both.
    const Case cases[] = {{{540, 960}, front}, {{640, 1060}, front}, {{400, 800}, back}, {{10, 10}, nullptr}};
    for (const Case& c : cases) {
        back->events.clear();
        front->events.clear();
        Click(c.at);
        for (PointerLog* p : {back, front}) {
            // Only the last event is compared, because an "enter" or "exit" may come before it,
            // depending on where the previous case left the pointer.
            const bool clicked = !p->events.empty() && p->events.back() == "click";
            EXPECT_EQ(clicked, p == c.clicked) << p->object().name() << " at " << c.at.x << ", " << c.at.y;
        }
    }
    front->object().SetActive(false);  // what is inactive is not hit
    back->events.clear();
    Click({540, 960});
    EXPECT_EQ(back->events.back(), "click");
}

TEST_F(EventSystemTest, ADragStartsPastTheThresholdAndIsNoClick) {
    RunFrames(1);  // the module's activation
    input().MoveMouse({540, 960});
    input().PressMouse(0);
    RunFrames(1);
    input().MoveMouse({546, 960});  // 6 px: below the threshold of 10
    RunFrames(1);
    EXPECT_EQ(front->events, (std::vector<std::string>{"enter", "down"}));
    // This is 12 px from the press at 540 but only 6 px from the last position, so the threshold
    // is measured from the press point.
    input().MoveMouse({552, 960});
    RunFrames(1);
    input().ReleaseMouse(0);
    RunFrames(1);
    // The release ends the drag with "up" and then "end"; no "click" follows, although the pointer
    // is still over the node it pressed.
    EXPECT_EQ(front->events, (std::vector<std::string>{"enter", "down", "begin", "drag", "up", "end"}));
}

TEST_F(EventSystemTest, APressSelectsTheSelectableUnderItOrClearsTheSelection) {
    Selectable& sel = back->object().Add<Selectable>();
    RunFrames(1);
    // The press does not fall through to "back", which lies under the pointer here but is a
    // sibling of "front"; a handler is looked for on the hit node and its ancestors.
    Click({540, 960});  // front has no select handler, back is no ancestor of it
    EXPECT_EQ(system->currentSelectedGameObject(), nullptr);
    Click({400, 800});
    EXPECT_EQ(system->currentSelectedGameObject(), &back->object());
    Click({400, 800});  // again: no new selection
    EXPECT_EQ(sel.selected, 1);
    // A press on nothing clears the selection and tells the old object, once.
    Click({10, 10});
    EXPECT_EQ(system->currentSelectedGameObject(), nullptr);
    EXPECT_EQ(sel.deselected, 1);
}

TEST_F(EventSystemTest, ATouchTapClicksAndTheLiftedFingerLeavesFocus) {
    RunFrames(1);
    input().BeginTouch(3, {540, 960});
    RunFrames(1);
    input().EndTouch(3);
    RunFrames(1);
    // The "exit" comes in the frame of the release, without any movement, since a lifted finger
    // points at nothing.
    EXPECT_EQ(front->events, (std::vector<std::string>{"enter", "down", "up", "click", "exit"}));
    EXPECT_TRUE(back->events.empty());
    // Input drops an ended touch one frame later, so code running in the frame of the release can
    // still see it.
    EXPECT_EQ(input().touchCount(), 1);  // the ended touch stays for its frame
    RunFrames(1);
    EXPECT_EQ(input().touchCount(), 0);
}

}  // namespace
}  // namespace qor::test
