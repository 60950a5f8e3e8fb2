// Focus navigation among the top window's buttons, the click it leads to, and the stage
// object's receiver of the event system's move and submit events.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UikitTest.h"
#include "platform/engine/input/EventSystem.h"
#include "platform/uikit/Controls.h"
#include "platform/uikit/Window.h"

namespace qor::uikit {
namespace {

class NavigationTest : public test::UikitTest {
protected:
    // A window at (100, 100) whose content holds buttons in a grid of 60 x 30 cells:
    //   a  b
    //   c  d   (+ "hidden", invisible, right of d)
    //      e   (inside a panel at (60, 60) of the content)
    void SetUp() override {
        test::UikitTest::SetUp();
        window = std::make_shared<Window>("menu");
        window->x = window->y = 100;
        auto content = std::make_shared<Component>("content");
        window->SetContentPane(content);
        const auto add = [](Container& to, const char* name, int x, int y) {
            auto b = std::make_shared<Button>(name);
            b->x = x, b->y = y, b->width = 50, b->height = 20;
            to.Add(b);
            return b.get();
        };
        a = add(*content, "a", 0, 0);
        b = add(*content, "b", 60, 0);
        c = add(*content, "c", 0, 30);
        d = add(*content, "d", 60, 30);
        add(*content, "hidden", 120, 30)->SetVisible(false);
        auto panel = std::make_shared<Component>("panel");
        panel->x = panel->y = 60;
        content->Add(panel);
        e = add(*panel, "e", 0, 0);
        tk().root().ShowWindow(window);
    }
    std::string Focus() {
        Button* f = tk().root().focus();
        return f ? f->name() : "-";
    }

    std::shared_ptr<Window> window;
    Button *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr;
};

TEST_F(NavigationTest, MovesGoToTheNearestVisibleButtonInTheirDirection) {
    Root& root = tk().root();
    EXPECT_EQ(e->globalX(), 160);  // window + panel + its own place
    EXPECT_EQ(root.FocusCandidates().size(), 5u);  // the hidden one left out
    EXPECT_TRUE(root.MoveFocus(Direction::Right));  // no focus yet: the first button
    EXPECT_EQ(Focus(), "a");
    struct Step {
        Direction dir;
        const char* focus;
        bool changed;
    } steps[] = {
        {Direction::Left, "a", false},  {Direction::Right, "b", true}, {Direction::Down, "d", true},
        {Direction::Right, "d", false},  // only the invisible button lies that way
        {Direction::Down, "e", true},   {Direction::Up, "d", true},     {Direction::Left, "c", true},
        {Direction::Up, "a", true},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(root.MoveFocus(s.dir), s.changed) << s.focus;
        EXPECT_EQ(Focus(), s.focus);
    }
}

TEST_F(NavigationTest, TheFocusStaysInTheTopWindowAndSubmitClicksIt) {
    Root& root = tk().root();
    root.SetFocus(d);
    std::vector<std::string> clicks;
    d->onClick = [&](Button& btn) { clicks.push_back(btn.name()); };
    EXPECT_TRUE(root.SubmitFocus());
    EXPECT_EQ(clicks, std::vector<std::string>{"d"});

    // A window shown on top takes the navigation; the old focus no longer counts.
    auto dialog = std::make_shared<Window>("dialog");
    auto ok = std::make_shared<Button>("ok");
    dialog->Add(ok);
    root.ShowWindow(dialog);
    EXPECT_THROW(root.SetFocus(a), std::invalid_argument);
    EXPECT_TRUE(root.MoveFocus(Direction::Down));
    EXPECT_EQ(Focus(), "ok");

    // A disposed focus is none; a click handler is dropped with its button.
    ok->Dispose();
    EXPECT_EQ(Focus(), "-");
    EXPECT_FALSE(root.SubmitFocus());
    const std::shared_ptr<Element> held = d->shared_from_this();
    d->Dispose();
    EXPECT_FALSE(d->onClick);
}

TEST_F(NavigationTest, TheStageObjectTurnsMoveAndSubmitEventsIntoFocusAndClicks) {
    engine::SceneObject* stage = tk().stageObject();
    ASSERT_NE(stage, nullptr);
    int clicks = 0;
    b->onClick = [&](Button&) { ++clicks; };
    engine::AxisEventData move(nullptr);
    move.moveDir = engine::MoveDirection::Right;
    EXPECT_TRUE(engine::Execute<engine::IMoveHandler>(stage, move, &engine::IMoveHandler::OnMove));
    EXPECT_EQ(Focus(), "a");  // the first move picks the first button
    EXPECT_TRUE(engine::Execute<engine::IMoveHandler>(stage, move, &engine::IMoveHandler::OnMove));
    EXPECT_EQ(Focus(), "b");
    engine::BaseEventData submit(nullptr);
    EXPECT_TRUE(engine::Execute<engine::ISubmitHandler>(stage, submit, &engine::ISubmitHandler::OnSubmit));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(submit.used);
}

}  // namespace
}  // namespace qor::uikit
