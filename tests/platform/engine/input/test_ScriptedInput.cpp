// Scripted input: the parser (every event, comments, order, the errors with their line) and the
// feeder that gives the input state each event in its frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/input/Input.h"
#include "platform/engine/input/ScriptedInput.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::InputEvent;
using engine::InputEventKind;
using engine::InputScriptError;
using engine::ParseInputScript;

TEST(InputScript, ParsesEveryEventInFrameOrder) {
    // The text mixes line endings, tabs, repeated and leading blanks, and a last line without a
    // newline. The event of frame 13 stands before those of frame 12, so the result must be sorted
    // by frame.
    const std::vector<InputEvent> events = ParseInputScript(
        "# a click, a tap and a key\r\n"
        "\n"
        "13 mouse-up 0\n"
        "12 mouse-move 540.5 960\n"
        "12\tmouse-down  2\r\n"
        "20 touch-begin 1 100 200\n"
        "21 touch-move 1 -5 1e3\n"
        "22 touch-end 1\n"
        "   30 key-down submit\n"
        "31 key-up submit");
    ASSERT_EQ(events.size(), 8u);
    const InputEventKind kinds[] = {InputEventKind::MouseMove, InputEventKind::MouseDown, InputEventKind::MouseUp,
                                    InputEventKind::TouchBegin, InputEventKind::TouchMove, InputEventKind::TouchEnd,
                                    InputEventKind::KeyDown,    InputEventKind::KeyUp};
    const std::int64_t frames[] = {12, 12, 13, 20, 21, 22, 30, 31};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, kinds[i]) << i;
        EXPECT_EQ(events[i].frame, frames[i]) << i;
    }
    EXPECT_EQ(events[0].position, glm::vec2(540.5f, 960.0f));
    EXPECT_EQ(events[0].line, 4);  // the same frame keeps the order of the lines
    EXPECT_EQ(events[1].number, 2);
    // Coordinates may be negative or in exponent form: 1e3 is read as 1000.
    EXPECT_EQ(events[4].position, glm::vec2(-5.0f, 1000.0f));
    EXPECT_EQ(events[6].key, "submit");
    EXPECT_TRUE(ParseInputScript("").empty());
}

TEST(InputScript, ABadLineIsNamedWithItsNumber) {
    struct Case {
        const char* line;
        const char* message;
    };
    // Some cases give only the end of the message, as the check looks for a part of it. "inf" is
    // refused although it can be read as a number, because a position must be finite.
    const Case cases[] = {
        {"0 mouse-down 0", "demo.txt:2: the frame must be a whole number of 1 or more, got '0'"},
        {"x1 mouse-down 0", "got 'x1'"},
        {"1.5 key-down a", "got '1.5'"},
        {"12", "demo.txt:2: expected '<frame> <event> [arguments]', got a frame alone"},
        {"12 mouse-press 0", "demo.txt:2: unknown event 'mouse-press'"},
        {"12 mouse-move 540", "demo.txt:2: mouse-move takes X Y (2 values), got 1 argument(s)"},
        {"12 touch-end", "touch-end takes ID (one value), got 0 argument(s)"},
        {"12 key-down a b", "key-down takes NAME (one value), got 2 argument(s)"},
        {"12 mouse-down 3", "demo.txt:2: the mouse button must be 0, 1 or 2, got '3'"},
        {"12 mouse-up left", "got 'left'"},
        {"12 touch-begin one 1 2", "the finger id must be a whole number, got 'one'"},
        {"12 touch-move 1 2 y", "the position must be two finite numbers, got 'y'"},
        {"12 mouse-move inf 2", "got 'inf'"},
    };
    for (const Case& c : cases) {
        try {
            // The bad line stands between two valid ones, so the reported number must be 2, and
            // the valid lines cannot be the cause of the error.
            ParseInputScript(std::string("1 key-down ok\n") + c.line + "\n3 key-up ok", "demo.txt");
            ADD_FAILURE() << "no error for " << c.line;
        } catch (const InputScriptError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A script that cannot be read raises the same error type as one that cannot be parsed.
    EXPECT_THROW(engine::LoadInputScript("/nonexistent/input.txt"), InputScriptError);
}

// Notes, in OnFrame, what the input state shows.
class InputProbe : public engine::Component {
public:
    // Each entry begins with the frame number, so one comparison checks both the order of the
    // events and their timing.
    std::vector<std::string> seen;
    void OnFrame() override {
        const engine::Input& in = engine::Input::Of(object().engine());
        const auto frame = object().engine().time().frameCount;
        if (in.GetMouseButtonDown(0)) seen.push_back(std::to_string(frame) + " down");
        if (in.GetMouseButtonUp(0)) seen.push_back(std::to_string(frame) + " up");
        if (in.GetKeyDown("submit")) seen.push_back(std::to_string(frame) + " submit");
        // Only the Began phase is noted; a finger that stays down would otherwise add an entry in
        // each later frame.
        for (const engine::Touch& t : in.touches())
            if (t.phase == engine::TouchPhase::Began) seen.push_back(std::to_string(frame) + " touch");
    }
};

class ScriptedInputTest : public EngineTest {};

TEST_F(ScriptedInputTest, TheFeederGivesEachEventInItsFrame) {
    // The feeder is created before the probe, and the probe is expected to see each event in the
    // very frame the script names.
    auto& feeder = engine_->CreateObject("ScriptedInput").Add<engine::ScriptedInputFeeder>();
    auto& probe = engine_->CreateObject("probe").Add<InputProbe>();
    // Press and release share frame 3, and both must show there: the release may not hide the
    // press.
    feeder.SetEvents(ParseInputScript("1 mouse-move 10 20\n3 mouse-down 0\n3 mouse-up 0\n"
                                      "4 key-down submit\n6 touch-begin 7 5 5"));
    // Frames 1 to 5 use up four of the five events. The touch of frame 6 remains, and "submit" is
    // still held because the script has no key-up for it.
    RunFrames(5);
    EXPECT_EQ(engine::Input::Of(*engine_).mousePosition(), glm::vec2(10.0f, 20.0f));
    EXPECT_TRUE(engine::Input::Of(*engine_).GetKey("submit"));
    EXPECT_EQ(feeder.remaining(), 1u);
    // Frame 6 delivers the touch; frame 7 shows that nothing is given twice.
    RunFrames(2);
    EXPECT_EQ(probe.seen, (std::vector<std::string>{"3 down", "3 up", "4 submit", "6 touch"}));
    EXPECT_EQ(feeder.remaining(), 0u);
}

}  // namespace
}  // namespace qor::test
