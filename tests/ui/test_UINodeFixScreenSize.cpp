// The screen-fitting node: centred once, sized to the UI root plus padding each frame, its
// ancestors' x scales below the root cancelled; left alone without a root.
#include <gtest/gtest.h>

#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/RectNode.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"
#include "ui/UINodeFixScreenSize.h"

namespace qor::test {
namespace {

using engine::RectNode;
using engine::SceneObject;

class UINodeFixScreenSizeTest : public EngineTest {
protected:
    // "UIRoot", 1280 × 720 layout units.
    RectNode& MakeRoot(const char* name = "UIRoot") {
        RectNode& root = engine_->CreateObject(name).Add<RectNode>();
        root.sizeDelta = {1280, 720};
        return root;
    }
    // A node off its parent's centre, then the component on it.
    RectNode& MakeNode(SceneObject* parent) {
        RectNode& n = engine_->CreateObject("node", parent).Add<RectNode>();
        n.anchorMin = {0, 0.2f};
        n.anchorMax = {1, 0.7f};
        n.anchoredPosition = {30, -40};
        n.sizeDelta = {5, 6};
        n.object().transform().SetLocalScale({3, 3, 3});
        return n;
    }
    SceneObject& Scaled(const char* name, SceneObject& parent, float x) {
        SceneObject& o = engine_->CreateObject(name, &parent);
        o.Add<RectNode>().anchorMax = {1, 1};
        o.transform().SetLocalScale({x, 0.25f, 4});
        return o;
    }
};

TEST_F(UINodeFixScreenSizeTest, AtCreationTheNodeIsCentredAndCoversTheRootWithThePadding) {
    SceneObject& root = MakeRoot().object();
    RectNode& node = MakeNode(&root);
    UINodeFixScreenSize& fix = node.object().Add<UINodeFixScreenSize>();
    EXPECT_EQ(fix.paddingX, 10);
    EXPECT_EQ(fix.paddingY, 10);
    EXPECT_EQ(node.anchorMin, glm::vec2(0.5f));
    EXPECT_EQ(node.anchorMax, glm::vec2(0.5f));
    EXPECT_EQ(node.anchoredPosition, glm::vec2(0));
    EXPECT_FLOAT_EQ(node.rect().width, 1290);
    EXPECT_FLOAT_EQ(node.rect().height, 730);
    EXPECT_EQ(node.object().transform().localScale(), glm::vec3(1));  // directly under the root

    // Each frame follows the padding and the root's size.
    fix.paddingX = -80;
    root.Get<RectNode>()->sizeDelta = {1920, 1080};
    RunFrames(1);
    EXPECT_FLOAT_EQ(node.rect().width, 1840);
    EXPECT_FLOAT_EQ(node.rect().height, 1090);
}

TEST_F(UINodeFixScreenSizeTest, OnlyTheXScalesOfAncestorsBelowTheRootAreCancelledOnAllAxes) {
    struct Case {
        const char* name;
        float outer, inner;  // x scales of two ancestors, outer under the root
        float expected;      // the node's local scale on every axis
    };
    const Case cases[] = {
        {"one parent at half", 1, 0.5f, 2},
        {"two ancestors multiply", 0.5f, 0.25f, 8},
        {"zero counts as one", 0, 0.5f, 2},
        {"below 0.001 counts as one", 0.0009f, 4, 0.25f},
        {"0.001 itself counts", 0.001f, 1, 1000},
        {"negative counts as one", -2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneObject& root = MakeRoot().object();
        root.transform().SetLocalScale({0.1f, 0.1f, 0.1f});  // the root's own scale is not counted
        SceneObject& inner = Scaled("inner", Scaled("outer", root, c.outer), c.inner);
        RectNode& node = MakeNode(&inner);
        node.object().Add<UINodeFixScreenSize>();
        EXPECT_FLOAT_EQ(node.rect().width, 1290);  // whatever the parents' own sizes
        const glm::vec3 s = node.object().transform().localScale();
        EXPECT_FLOAT_EQ(s.x, c.expected);
        EXPECT_FLOAT_EQ(s.y, c.expected);
        EXPECT_FLOAT_EQ(s.z, c.expected);
        root.SetActive(false);  // "UIRoot" for the next case is the new one
        root.SetName("old");
    }
}

TEST_F(UINodeFixScreenSizeTest, WithoutAnActiveRootAtCreationTheNodeIsLeftAsItIs) {
    SceneObject& hidden = MakeRoot().object();
    hidden.SetActive(false);
    SceneObject& parent = engine_->CreateObject("parent");
    parent.Add<RectNode>().sizeDelta = {100, 100};
    RectNode& node = MakeNode(&parent);
    node.object().Add<UINodeFixScreenSize>();
    EXPECT_TRUE(log_.contains("no active object \"UIRoot\""));
    hidden.SetActive(true);  // found too late: the root is looked for at creation only
    RunFrames(2);
    EXPECT_EQ(node.anchorMin, glm::vec2(0, 0.2f));
    EXPECT_EQ(node.anchoredPosition, glm::vec2(30, -40));
    EXPECT_EQ(node.sizeDelta, glm::vec2(5, 6));
    EXPECT_EQ(node.object().transform().localScale(), glm::vec3(3));
}

}  // namespace
}  // namespace qor::test
