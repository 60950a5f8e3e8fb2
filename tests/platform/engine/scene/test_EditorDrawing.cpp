// The editor drawing pass: who is called, in what order and state, and never by the frames; and
// a scene opened without running a frame.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/scene/EditorDrawing.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::Color;
using engine::DebugDraw;

// Markers report here through a plain global because the engine calls them with no access to the
// test object. It is null outside the lifetime of the fixture, and Marker checks for that before
// writing.
std::vector<std::string>* g_calls = nullptr;

// Labels its object's name, after leaving a colour and a transform behind for the next one.
class Marker final : public engine::Component {
public:
    bool fail = false;
    bool startedOnce = false;
    void OnStarted() override { startedOnce = true; }
    void OnDrawGizmos(DebugDraw& draw) override {
        if (g_calls) g_calls->push_back(object().name());
        // Thrown after the name is recorded but before Label, so a failing marker adds a call and
        // no shape.
        if (fail) throw std::runtime_error("broken gizmo");
        // The marker drawn before this one left red, a doubled transform and dashes behind, so
        // these checks hold only if the pass resets the drawing state for each component.
        EXPECT_EQ(draw.color(), Color::white);
        EXPECT_EQ(draw.transform(), glm::mat4(1.0f));
        EXPECT_EQ(engine::CurrentEditorDraw(), &draw);
        draw.Label({0, 0, 0}, object().name());
        draw.SetColor(Color::red);
        draw.SetTransform(glm::mat4(2.0f));
        draw.SetDashed(true);
    }
};

class Plain final : public engine::Component {};

class EditorDrawingTest : public EngineTest {
protected:
    // Has to be set before a marker draws, and is cleared in the destructor because calls_ dies
    // with the test object.
    EditorDrawingTest() { g_calls = &calls_; }
    ~EditorDrawingTest() override { g_calls = nullptr; }
    std::vector<std::string> calls_;
};

TEST_F(EditorDrawingTest, CallsEnabledActiveOverridersDepthFirstInAFreshStateOnlyWhenAsked) {
    engine::SceneObject& a = engine_->CreateObject("a");
    a.Add<Plain>();
    a.Add<Marker>();
    engine_->CreateObject("a.child", &a).Add<Marker>();
    engine_->CreateObject("hidden").Add<Marker>();
    engine_->FindActiveObject("hidden")->SetActive(false);
    engine_->CreateObject("off").Add<Marker>().SetEnabled(false);
    engine_->CreateObject("broken").Add<Marker>().fail = true;
    engine::SceneObject& kept = engine_->CreateObject("kept");
    kept.Add<Marker>();
    engine_->KeepAcrossLoads(kept);
    engine_->CreateObject("b").Add<Marker>();
    RunFrames(2);
    EXPECT_TRUE(calls_.empty());  // frames never draw
    // Plain does not override OnDrawGizmos and Marker does; the flag tells the two apart without
    // drawing anything.
    EXPECT_FALSE(a.Get<Plain>()->drawsGizmos());
    EXPECT_TRUE(a.Get<Marker>()->drawsGizmos());

    DebugDraw d;
    engine::RunEditorDrawingPass(*engine_, d);
    // Scene roots first, then the persistent ones; hidden and switched-off components are skipped.
    EXPECT_EQ(calls_, (std::vector<std::string>{"a", "a.child", "broken", "b", "kept"}));
    // Five markers were called but only four labels exist, since "broken" threw before drawing its
    // own.
    ASSERT_EQ(d.shapes().size(), 4u);
    EXPECT_EQ(d.frame(), 2);
    EXPECT_TRUE(log_.contains("editor drawing of broken failed: broken gizmo"));
    // The pointer is set only while the pass runs, and a component that throws must not leave it
    // pointing at d.
    EXPECT_EQ(engine::CurrentEditorDraw(), nullptr);
}

TEST_F(EditorDrawingTest, LoadSceneNowBuildsTheSceneWithoutStartingIt) {
    Marker* built = nullptr;
    engine_->RegisterScene(4, [&built](engine::Engine& e) { built = &e.CreateObject("built").Add<Marker>(); });
    engine_->CreateObject("old");
    // The scene function has run by the time this returns, so built is already set without any
    // frame.
    ASSERT_TRUE(engine_->LoadSceneNow(4));
    EXPECT_EQ(engine_->currentScene(), 4);
    EXPECT_EQ(engine_->FindActiveObject("old"), nullptr);
    ASSERT_NE(built, nullptr);
    // Start calls belong to a frame, and frameCount below shows that none has run.
    EXPECT_FALSE(built->startedOnce);
    EXPECT_EQ(engine_->time().frameCount, 0);
    EXPECT_FALSE(engine_->LoadSceneNow(9));
    EXPECT_TRUE(log_.contains("no scene with build index 9 is registered"));
}

}  // namespace
}  // namespace qor::test
