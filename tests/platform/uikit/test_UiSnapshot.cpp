// The UI root in the scene's pictures: the toolkit's snapshot layer draws the shown windows'
// elements as a panel beside the scene, and nothing while no window is shown.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UikitTest.h"
#include "platform/engine/physics/Physics.h"
#include "platform/engine/picture/SceneSnapshot.h"
#include "platform/engine/picture/SvgWriter.h"
#include "platform/engine/scene/DebugDraw.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/uikit/Controls.h"
#include "platform/uikit/PackageObjects.h"
#include "platform/uikit/UiSnapshot.h"
#include "platform/uikit/Window.h"

namespace qor::uikit {
namespace {

// A loader that keeps its url without looking it up in a package.
class UrlLoader : public ImageLoader {
public:
    using ImageLoader::ImageLoader;
    void SetUrl(std::optional<std::string> url) override { StoreUrl(std::move(url)); }
};

// Place and size are set before the parent takes the element, so it already has its final box when
// added. The reference is taken before the pointer is moved away and stays good only while the
// parent holds the element.
template <class T>
T& AddTo(Container& parent, std::string name, int x, int y, int width, int height) {
    auto e = std::make_shared<T>(std::move(name));
    e->x = x, e->y = y, e->width = width, e->height = height;
    T& made = *e;
    parent.Add(std::move(e));
    return made;
}

class UiSnapshotTest : public test::UikitTest {
protected:
    // Returns the picture as its own string, so a test can compare pictures taken before and after
    // a change although each call uses the same file name.
    std::string Picture() {
        const std::string path = data("ui.svg");
        engine::WriteSceneSnapshot(*engine_, path);
        return test::ReadFile(path);
    }
    static bool Has(const std::string& svg, const std::string& part) { return svg.find(part) != std::string::npos; }
};

TEST_F(UiSnapshotTest, ShownWindowsElementsAreDrawnInAPanelAndHiddenOnesLeftOut) {
    // Gives the scene something of its own to draw; its label is looked for later to show that the
    // panel comes in addition to the scene.
    engine_->CreateObject("crate").Add<engine::BoxCollider>();
    Root& root = tk().root();
    // These numbers come back below as the panel's viewBox and as the size of the modal layer, so
    // the panel is drawn in design pixels.
    root.SetDesignResolution(1080, 1920, MatchMode::Width);
    EXPECT_FALSE(Has(Picture(), "<svg x="));  // no window: no panel

    auto window = std::make_shared<Window>("main");
    window->x = 10, window->y = 20, window->width = 1000, window->height = 1500;
    window->modal = true;
    Button& ok = AddTo<Button>(*window, "ok", 100, 200, 300, 80);
    ok.SetTitle("OK");
    ok.SetIcon("ui://pack/tick");
    AddTo<Button>(*window, "cancel", 500, 200, 300, 80).SetTitle("Cancel");
    AddTo<TextField>(*window, "score", 100, 400, 400, 60).SetText("Score 12");
    AddTo<UrlLoader>(*window, "portrait", 100, 500, 200, 200).SetUrl("ui://pack/portrait");
    window->Add(std::make_shared<PlainObject>("frame", 0, "ui://pack/frame"));  // no size: its name alone
    // The label inside is itself visible, so its missing title shows that a hidden container takes
    // its whole subtree out of the picture. The label "off" covers the other case, an element
    // hidden directly.
    Container& hidden = AddTo<Container>(*window, "hidden", 0, 0, 50, 50);
    hidden.SetVisible(false);
    AddTo<Label>(hidden, "inside", 0, 0, 40, 40).SetTitle("Secret title");
    AddTo<Label>(*window, "off", 0, 900, 40, 40).SetVisible(false);
    window->FindAs<Label>("off")->SetTitle("Invisible title");
    window->Show();
    root.SetFocus(&ok);

    const std::string svg = Picture();
    EXPECT_TRUE(Has(svg, ">crate</text>")) << svg;  // the scene is still there
    EXPECT_TRUE(Has(svg, ">UI</text>")) << svg;
    EXPECT_TRUE(Has(svg, "viewBox=\"0.000 0.000 1080.000 1920.000\"")) << svg;
    // The modal layer over the whole design, below the window.
    const auto modal = svg.find("<rect x=\"0.000\" y=\"0.000\" width=\"1080.000\" height=\"1920.000\" fill=\"#000000\" fill-opacity=\"0.300\"/>");
    // The searched text stops after the fill, so the frame's stroke colour is left open here.
    const auto windowFrame = svg.find("<rect x=\"10.000\" y=\"20.000\" width=\"1000.000\" height=\"1500.000\" fill=\"none\"");
    // Both must be found before they are compared: npos is the largest value, so a missing frame
    // would otherwise pass the order check.
    ASSERT_NE(modal, std::string::npos) << svg;
    ASSERT_NE(windowFrame, std::string::npos) << svg;
    // SVG paints in document order, so the smaller offset is the shape lying underneath.
    EXPECT_LT(modal, windowFrame);
    // The focused button is filled, at its place in the root (the window's corner added); the other is not.
    EXPECT_TRUE(Has(svg, "<rect x=\"110.000\" y=\"220.000\" width=\"300.000\" height=\"80.000\" fill=\"#ffd900\" fill-opacity=\"0.500\"/>")) << svg;
    // The focused button has two rectangles with the same box: the translucent fill above and this
    // outline, which has no fill.
    EXPECT_TRUE(Has(svg, "<rect x=\"110.000\" y=\"220.000\" width=\"300.000\" height=\"80.000\" fill=\"none\" stroke=\"#ff8000\"/>")) << svg;
    // The cancel button stands at 500 + 10 = 510 and 200 + 20 = 220. The text ends at the "#" so
    // that a fill of whatever colour would match, while an outline with fill "none" does not.
    EXPECT_FALSE(Has(svg, "<rect x=\"510.000\" y=\"220.000\" width=\"300.000\" height=\"80.000\" fill=\"#")) << svg;
    for (const char* text : {">OK</text>", ">ui://pack/tick</text>", ">Cancel</text>", ">Score 12</text>",
                             ">ui://pack/portrait</text>", ">frame</text>"})
        EXPECT_TRUE(Has(svg, text)) << text;
    // The first two titles belong to hidden elements. The last is the url of the frame without a
    // size, for which the name is expected instead.
    for (const char* text : {"Secret title", "Invisible title", ">ui://pack/frame</text>"})
        EXPECT_FALSE(Has(svg, text)) << text;
    EXPECT_EQ(failureLines(), 0u);

    window->HideImmediately();
    EXPECT_FALSE(Has(Picture(), "<svg x="));
}

TEST_F(UiSnapshotTest, TheLegendSaysWhatThePanelsColoursMeanForWhatIsDrawn) {
    auto window = std::make_shared<Window>("main");
    window->width = window->height = 500;
    Button& ok = AddTo<Button>(*window, "ok", 10, 10, 100, 50);
    ok.SetTitle("OK");
    window->Show();
    tk().root().SetFocus(&ok);
    // Draws straight into a DebugDraw, without the picture file, so that the legend's entries can
    // be compared whole and in their order.
    engine::DebugDraw draw;
    DrawUiRoot(tk().root(), draw);
    std::vector<std::string> texts;
    for (const engine::LegendEntry& e : draw.legend()) texts.push_back(e.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"UI: the screen (panel \"UI\", design pixels)", "UI: a window or component",
                                               "UI: the focused button", "UI: a button", "UI: an element's text"}));
    // Entry 2 is the focused button. It is the same colour as in the picture of the first test:
    // 0.85 * 255 is about 217, hex d9, which gives #ffd900 with opacity 0.5.
    EXPECT_EQ(draw.legend()[2].color, (engine::Color{1, 0.85f, 0, 0.5f}));
    EXPECT_TRUE(Has(Picture(), ">UI: the focused button</text>"));
}

TEST_F(UiSnapshotTest, TheLayerEndsWithItsToolkit) {
    auto window = std::make_shared<Window>("main");
    window->width = window->height = 100;
    window->Show();
    // The panel must be there first, or its absence at the end would prove nothing.
    EXPECT_TRUE(Has(Picture(), "<svg x="));

    // The toolkit goes with its holder object; the next picture must not reach it.
    for (engine::SceneObject* object : engine_->RootObjects())
        if (object->name() == "UiToolkit") engine_->Destroy(*object);
    RunFrames(1);
    // The test's own pointer still holds the shown window here, so the panel's absence below comes
    // from the toolkit being gone and not from the window being freed.
    ASSERT_EQ(Toolkit::Current(), nullptr);
    EXPECT_FALSE(Has(Picture(), "<svg x="));
}

}  // namespace
}  // namespace qor::uikit
