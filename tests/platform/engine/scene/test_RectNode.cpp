// Rectangle layout: sizes through the anchors, a root's size with and without a scaler, and
// setting a size with the current anchors.
#include <gtest/gtest.h>

#include <memory>

#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/RectNode.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::Axis;
using engine::CanvasScaler;
using engine::RectNode;
using engine::SceneObject;

class RectNodeTest : public EngineTest {
protected:
    // Anchors are fractions of the parent's size, and each side is parent × (aMax − aMin) +
    // sizeDelta. The pivot sets where the rectangle lies around the node's own origin, by default
    // at its centre.
    RectNode& Node(const char* name, SceneObject* parent, glm::vec2 aMin, glm::vec2 aMax, glm::vec2 sizeDelta,
                   glm::vec2 pivot = {0.5f, 0.5f}) {
        RectNode& n = engine_->CreateObject(name, parent).Add<RectNode>();
        n.anchorMin = aMin;
        n.anchorMax = aMax;
        n.sizeDelta = sizeDelta;
        n.pivot = pivot;
        return n;
    }
    // A new engine whose screen is w × h pixels.
    void UseScreen(int w, int h) {
        // The old engine is destroyed before the new one is built. References to its objects
        // dangle from here on, so call this before creating nodes.
        engine_.reset();
        engine_ = std::make_unique<engine::Engine>(engine::EngineConfig{
            .streamingAssetsPath = app(), .persistentDataPath = data(), .fixedDeltaTime = kTestFrameSeconds,
            .screenWidth = w, .screenHeight = h});
    }
};

void ExpectRect(const engine::Rect& r, float x, float y, float w, float h) {
    EXPECT_FLOAT_EQ(r.x, x);
    EXPECT_FLOAT_EQ(r.y, y);
    EXPECT_FLOAT_EQ(r.width, w);
    EXPECT_FLOAT_EQ(r.height, h);
}

TEST_F(RectNodeTest, SizesFollowTheParentThroughTheAnchorsDownTheChain) {
    RectNode& root = Node("root", nullptr, {0.5f, 0.5f}, {0.5f, 0.5f}, {1000, 500});
    // The corner is −pivot × size: −0.5 × 1000 = −500 and −0.5 × 500 = −250.
    ExpectRect(root.rect(), -500, -250, 1000, 500);
    SceneObject* r = &root.object();
    // Stretched over the whole parent, the negative sizeDelta acts as a margin: 1000 − 20 = 980
    // and 500 − 10 = 490.
    ExpectRect(Node("stretch", r, {0, 0}, {1, 1}, {-20, -10}).rect(), -490, -245, 980, 490);
    ExpectRect(Node("fixed", r, {0.5f, 0.5f}, {0.5f, 0.5f}, {100, 50}).rect(), -50, -25, 100, 50);
    // Half of 1000 plus 10 is 510 wide. The pivot {0, 1} puts the origin at x = 0 and at the far
    // end of y, hence the corner at 0, −500.
    RectNode& left = Node("left half", r, {0, 0}, {0.5f, 1}, {10, 0}, {0, 1});
    ExpectRect(left.rect(), 0, -500, 510, 500);
    // Takes its width from "left half" (510), not from the root. Its vertical anchors coincide, so
    // the height is the sizeDelta alone, 30.
    ExpectRect(Node("grandchild", &left.object(), {0, 0.5f}, {1, 0.5f}, {0, 30}).rect(), -255, -15, 510, 30);
    // An object without a node between breaks the chain: the node below it is a root.
    SceneObject& plain = engine_->CreateObject("plain", r);
    // The anchors ask for the full parent, but with no parent node there is nothing to stretch
    // over, so the sizeDelta of 64 × 32 is the size.
    RectNode& orphan = Node("orphan", &plain, {0, 0}, {1, 1}, {64, 32});
    EXPECT_EQ(orphan.parentNode(), nullptr);
    ExpectRect(orphan.rect(), -32, -16, 64, 32);
}

TEST_F(RectNodeTest, SetSizeWithCurrentAnchorsMakesThatSideTheGivenSize) {
    RectNode& root = Node("root", nullptr, {0.5f, 0.5f}, {0.5f, 0.5f}, {800, 600});
    struct Case {
        glm::vec2 aMin, aMax;
    };
    // The third case spans 0.75 of 800 and 0.5 of 600, so it starts at 607 × 309. To become 123
    // wide with the same anchors, its sizeDelta.x has to be 123 − 600 = −477.
    for (const Case& c : {Case{{0.5f, 0.5f}, {0.5f, 0.5f}}, Case{{0, 0}, {1, 1}}, Case{{0.25f, 0}, {1, 0.5f}}}) {
        RectNode& n = Node("n", &root.object(), c.aMin, c.aMax, {7, 9});
        n.SetSizeWithCurrentAnchors(Axis::Horizontal, 123);
        EXPECT_FLOAT_EQ(n.rect().width, 123);
        EXPECT_FLOAT_EQ(n.rect().height, 600 * (c.aMax.y - c.aMin.y) + 9);  // the other side kept
        n.SetSizeWithCurrentAnchors(Axis::Vertical, 45);
        EXPECT_FLOAT_EQ(n.rect().height, 45);
        EXPECT_FLOAT_EQ(n.rect().width, 123);
    }
    // A root has no parent part to subtract, so the requested size goes into sizeDelta unchanged.
    root.SetSizeWithCurrentAnchors(Axis::Vertical, 720);
    EXPECT_EQ(root.sizeDelta, glm::vec2(800, 720));
}

TEST_F(RectNodeTest, AScalerFitsItsReferenceResolutionToTheScreen) {
    struct Case {
        int w, h;
        glm::vec2 reference;
        float match;
        glm::vec2 rootSize;
    };
    // The root's size is the screen divided by the scale. For 1920 × 1080 against 1080 × 1920 the
    // width scale is 1.7778 and the height scale 0.5625, giving 1080 × 607.5 or 3413.33 × 1920.
    // Halfway the scales blend geometrically, √(1.7778 × 0.5625) = 1; a plain average would give
    // about 1.17 and fail the case.
    const Case cases[] = {
        {1080, 1920, {1080, 1920}, 0, {1080, 1920}},
        {1080, 1920, {720, 1280}, 0, {720, 1280}},
        {1920, 1080, {1080, 1920}, 0, {1080, 607.5f}},       // width matched
        {1920, 1080, {1080, 1920}, 1, {3413.3333f, 1920}},   // height matched
        {1920, 1080, {1080, 1920}, 0.5f, {1920, 1080}},      // the two scales blended: 1
        {1920, 1080, {1280, 720}, 7, {1280, 720}},           // match clamped to 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " match " << c.match);
        // Each case needs its own engine because the screen size is part of the engine's
        // configuration.
        UseScreen(c.w, c.h);
        SceneObject& ui = engine_->CreateObject("UIRoot");
        CanvasScaler& scaler = ui.Add<CanvasScaler>();
        scaler.referenceResolution = c.reference;
        scaler.matchWidthOrHeight = c.match;
        RectNode& root = ui.Add<RectNode>();
        root.sizeDelta = {1, 1};  // not used under a scaler
        // Compared with a tolerance because the expected 3413.3333 is itself rounded and the scale
        // may carry small rounding errors.
        EXPECT_NEAR(root.rect().width, c.rootSize.x, 0.01f);
        EXPECT_NEAR(root.rect().height, c.rootSize.y, 0.01f);
        // A stretched child must see the scaled size of the root and not its sizeDelta of 1 × 1.
        RectNode& full = Node("full", &ui, {0, 0}, {1, 1}, {0, 0});
        EXPECT_NEAR(full.rect().width, c.rootSize.x, 0.01f);
        scaler.SetEnabled(false);  // a disabled scaler leaves the root at its sizeDelta
        EXPECT_FLOAT_EQ(root.rect().width, 1);
    }
}

}  // namespace
}  // namespace qor::test
