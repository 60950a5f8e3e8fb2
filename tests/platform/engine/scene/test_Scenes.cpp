#include <gtest/gtest.h>

#include <string>

#include "EngineProbe.h"
#include "platform/engine/scene/Ref.h"

namespace qor::test {
namespace {

using engine::Ref;
using engine::SceneObject;

class SceneTest : public EngineCoreTest {
protected:
    SceneTest() {
        // Scene n: a root "scene n" with a probe "sn"; the builder notes when it has returned.
        for (int n : {0, 1}) {
            e().RegisterScene(n, [this, n](engine::Engine& engine) {
                AddProbe(engine.CreateObject("scene " + std::to_string(n)), "s" + std::to_string(n));
                calls.push_back("built " + std::to_string(n));
            });
        }
    }
};

TEST_F(SceneTest, ALoadReplacesTheSceneAtTheStartOfTheNextFrameAndKeepsPersistentObjects) {
    EXPECT_EQ(e().currentScene(), -1);
    ASSERT_TRUE(e().LoadScene(0));
    SceneObject& early = e().CreateObject("early");  // before any load: goes with the first load
    AddProbe(early, "early");
    Take();
    Frame();
    EXPECT_EQ(e().currentScene(), 0);
    // Creation calls wait until the builder has returned.
    EXPECT_EQ(Take(), (Calls{"#", "early disable", "early destroy", "built 0", "s0 create", "s0 enable", "s0 start",
                             "s0 frame", "s0 late"}));

    SceneObject& holder = e().CreateObject("holder");  // into scene 0
    SceneObject& kept = e().CreateObject("kept", &holder);
    e().KeepAcrossLoads(kept);  // a child makes its root persistent
    EXPECT_TRUE(holder.persistent());
    Ref<SceneObject> scene0 = e().FindActiveObject("scene 0");
    SceneObject& plain = e().CreateObject("plain");
    Ref<SceneObject> plainRef = plain;

    e().FindActiveObject("scene 0")->Get<Probe>()->onFrame = [&] {
        EXPECT_TRUE(e().LoadScene(1));
        EXPECT_EQ(e().currentScene(), 0);  // nothing happens during the frame
    };
    Take();
    Frame();
    EXPECT_TRUE(scene0);
    EXPECT_EQ(e().currentScene(), 0);

    e().FindActiveObject("scene 0")->Get<Probe>()->onFrame = nullptr;
    Take();
    Frame();
    EXPECT_EQ(e().currentScene(), 1);
    EXPECT_EQ(Take(), (Calls{"#", "s0 disable", "s0 destroy", "built 1", "s1 create", "s1 enable", "s1 start",
                             "s1 frame", "s1 late"}));
    EXPECT_TRUE(scene0.gone());
    EXPECT_TRUE(plainRef.gone());
    EXPECT_EQ(e().FindActiveObject("kept"), &kept);
    ASSERT_EQ(e().RootObjects().size(), 2u);
    EXPECT_EQ(e().RootObjects()[0]->name(), "scene 1");  // scene roots, then persistent ones
    EXPECT_EQ(e().RootObjects()[1], &holder);

    // Loading the same scene again rebuilds it.
    e().LoadScene(1);
    Take();
    Frame();
    EXPECT_EQ(Take(), (Calls{"#", "s1 disable", "s1 destroy", "built 1", "s1 create", "s1 enable", "s1 start",
                             "s1 frame", "s1 late"}));
}

TEST_F(SceneTest, TheLastRequestOfAFrameWinsAndUnknownScenesAreRefused) {
    EXPECT_FALSE(e().LoadScene(7));
    EXPECT_TRUE(log_.contains("no scene with build index 7"));
    e().LoadScene(1);
    e().LoadScene(0);
    Frame();
    EXPECT_EQ(e().currentScene(), 0);
    EXPECT_EQ(e().FindActiveObject("scene 1"), nullptr);
    EXPECT_NE(e().FindActiveObject("scene 0"), nullptr);
}

TEST_F(EngineCoreTest, FindingByNameSeesActiveObjectsOnlyAndFindChildDirectChildrenOnly) {
    SceneObject& off = e().CreateObject("off");
    off.SetActive(false);
    SceneObject& hidden = e().CreateObject("hidden", &off);  // active itself, but under an inactive parent
    SceneObject& first = e().CreateObject("twin");
    SceneObject& top = e().CreateObject("top");
    SceneObject& mid = e().CreateObject("mid", &top);
    SceneObject& deep = e().CreateObject("deep", &mid);
    SceneObject& twinChild = e().CreateObject("twin", &top);
    SceneObject& kept = e().CreateObject("kept");
    e().KeepAcrossLoads(kept);
    SceneObject& inactiveChild = e().CreateObject("inactive child", &top);
    inactiveChild.SetActive(false);

    const struct {
        const char* name;
        SceneObject* found;
    } cases[] = {
        {"off", nullptr}, {"hidden", nullptr}, {"inactive child", nullptr}, {"deep", &deep},
        {"twin", &first},  // depth first over the roots in order of creation
        {"kept", &kept},   {"nobody", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(e().FindActiveObject(c.name), c.found) << c.name;
    EXPECT_FALSE(hidden.activeInHierarchy());
    EXPECT_TRUE(hidden.activeSelf());

    EXPECT_EQ(top.FindChild("mid"), &mid);
    EXPECT_EQ(top.FindChild("deep"), nullptr);  // a grandchild
    EXPECT_EQ(top.FindChild("twin"), &twinChild);
    EXPECT_EQ(top.FindChild("inactive child"), &inactiveChild);  // active or not

    // Reparenting follows the active state and refuses loops.
    off.SetParent(&deep);
    EXPECT_TRUE(log_.texts(engine::LogLevel::Error).empty());
    EXPECT_EQ(e().FindActiveObject("hidden"), nullptr);  // "off" itself is still switched off
    off.SetActive(true);
    EXPECT_EQ(e().FindActiveObject("hidden"), &hidden);
    top.SetParent(&hidden);
    EXPECT_EQ(top.parent(), nullptr);
    EXPECT_TRUE(log_.contains("inside its own subtree"));
}

}  // namespace
}  // namespace qor::test
