// The UI root as text: the shown windows with their elements' kinds, names, places, sizes and texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "UikitTest.h"
#include "platform/uikit/Controls.h"
#include "platform/uikit/PackageObjects.h"
#include "platform/uikit/UiTree.h"
#include "platform/uikit/Window.h"

namespace qor::uikit {
namespace {

// The reference is taken before the pointer moves into the parent, which then has to keep the
// element alive for as long as the test uses the result.
template <class T>
T& AddTo(Container& parent, std::string name, int x, int y, int width, int height) {
    auto e = std::make_shared<T>(std::move(name));
    e->x = x, e->y = y, e->width = width, e->height = height;
    T& made = *e;
    parent.Add(std::move(e));
    return made;
}

class UiTreeTest : public test::UikitTest {};

TEST_F(UiTreeTest, ShownWindowsWithTheirElementsNestedAndTheFocusMarked) {
    Root& root = tk().root();
    EXPECT_EQ(UiTreeText(root), "");  // nothing shown

    // Shown before the main window and therefore listed first: the text goes from the bottom
    // window to the top one.
    auto toast = std::make_shared<Window>("toast");
    toast->Show();
    auto window = std::make_shared<Window>("main");
    window->x = 10, window->y = 20, window->width = 1000, window->height = 1500;
    window->modal = true;
    Button& ok = AddTo<Button>(*window, "ok", 100, 200, 300, 80);
    ok.SetTitle("Say \"OK\"");
    ok.SetIcon("ui://pack/tick");
    Container& box = AddTo<Container>(*window, "box", 0, 600, 50, 50);
    box.SetVisible(false);
    AddTo<TextField>(box, "score", 1, 2, 40, 30).SetText("Score 12");
    window->Add(std::make_shared<PlainObject>("frame", 0, "ui://pack/frame"));
    window->Show();  // on top
    root.SetFocus(&ok);

    // Each level indents by two spaces and places are relative to the parent, so "ok" stays at
    // (100, 200) although its window is at (10, 20). Hidden elements are listed with their
    // children and marked, and quotes inside a text are escaped.
    EXPECT_EQ(UiTreeText(root),
              "Window \"toast\" at (0, 0) size 0x0\n"
              "(modal layer)\n"
              "Window \"main\" at (10, 20) size 1000x1500\n"
              "  Button \"ok\" at (100, 200) size 300x80 focus text \"Say \\\"OK\\\"\" image \"ui://pack/tick\"\n"
              "  Container \"box\" at (0, 600) size 50x50 hidden\n"
              "    TextField \"score\" at (1, 2) size 40x30 text \"Score 12\"\n"
              "  PlainObject \"frame\" at (0, 0) size 0x0 image \"ui://pack/frame\"\n");
    // With depth 0 the children shrink to a count of the direct ones: ok, box and frame make 3,
    // and the score inside the box is not counted. Asking for one window also leaves out the modal
    // layer's line.
    EXPECT_EQ(UiTreeText(root, "main", 0),
              "Window \"main\" at (10, 20) size 1000x1500\n"
              "  ... (3 children)\n");
    EXPECT_EQ(UiTreeText(root, "toast"), "Window \"toast\" at (0, 0) size 0x0\n");
    EXPECT_EQ(UiTreeText(root, "nosuch"), "");
}

}  // namespace
}  // namespace qor::uikit
