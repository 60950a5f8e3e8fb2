// The scene gizmos: their removal at creation in the game, their colour and fields, and what
// they draw in the editor view.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "editor/Gizmos.h"
#include "platform/engine/physics/Physics.h"
#include "platform/engine/scene/EditorDrawing.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using namespace qor::EditorSupport;
using engine::DebugDraw;
using Kind = engine::DebugShape::Kind;

// A GizmosVisualization as a level tool would write one: a unit wire box.
class UnitVolume final : public GizmosVisualization {
protected:
    void DrawVolume(DebugDraw& draw) override { draw.WireBox(glm::vec3(0), glm::vec3(1)); }
};

struct GizmoCase {
    const char* name;
    std::function<engine::Component&(engine::SceneObject&)> add;
    bool staysInGame;  // only disables itself
};

const GizmoCase kGizmos[] = {
    {"BarrierCharacterGeneratorGizmos", [](auto& o) -> engine::Component& { return o.template Add<BarrierCharacterGeneratorGizmos>(); }, false},
    {"BarrierGateGizmos", [](auto& o) -> engine::Component& { return o.template Add<BarrierGateGizmos>(); }, false},
    {"BarrierGateGround", [](auto& o) -> engine::Component& { return o.template Add<BarrierGateGround>(); }, false},
    {"BarrierTriggerGizmos", [](auto& o) -> engine::Component& { return o.template Add<BarrierTriggerGizmos>(); }, false},
    {"BoxColliderGizmos", [](auto& o) -> engine::Component& { return o.template Add<BoxColliderGizmos>(); }, false},
    {"CapsuleColliderGizmos", [](auto& o) -> engine::Component& { return o.template Add<CapsuleColliderGizmos>(); }, false},
    {"SphereColliderGizmos", [](auto& o) -> engine::Component& { return o.template Add<SphereColliderGizmos>(); }, false},
    {"SceneActiveZoneGizmos", [](auto& o) -> engine::Component& { return o.template Add<SceneActiveZoneGizmos>(); }, false},
    {"GizmosVisualization", [](auto& o) -> engine::Component& { return o.template Add<UnitVolume>(); }, true},
};

class GizmosTest : public EngineTest {};

TEST_F(GizmosTest, InTheGameEachGizmoRemovesItselfAtCreationButKeepsItsObject) {
    for (const GizmoCase& c : kGizmos) {
        SCOPED_TRACE(c.name);
        engine::SceneObject& o = engine_->CreateObject(c.name);
        engine::Ref<engine::SceneObject> object(&o);
        engine::Ref<engine::Component> gizmo(&c.add(o));
        EXPECT_FALSE(gizmo->enabled());  // at once, before any frame
        RunFrames(1);
        ASSERT_TRUE(object);
        EXPECT_EQ(static_cast<bool>(gizmo), c.staysInGame);
        EXPECT_EQ(o.componentCount(), c.staysInGame ? 1u : 0u);
    }
}

TEST_F(GizmosTest, ColliderGizmosStartInTheVolumetricColourAndTheTriggerWithItsDefaults) {
    auto& trigger = engine_->CreateObject("t").Add<BarrierTriggerGizmos>();
    EXPECT_EQ(GizmosVisualization::VolumetricColor, (engine::Color{0.5f, 0.9f, 1.0f, 0.5f}));
    EXPECT_EQ(trigger.Color, GizmosVisualization::VolumetricColor);
    EXPECT_FALSE(trigger.IsSphere);
    EXPECT_EQ(trigger.Size, glm::vec3(0));
    EXPECT_EQ(engine_->CreateObject("g").Add<BarrierGateGround>().Color, GizmosVisualization::VolumetricColor);
}

// The editor view: an engine that keeps the gizmos, with one object of each kind drawn.
class EditorViewTest : public EngineTest {
protected:
    EditorViewTest() {
        engine_.reset();  // one engine at a time
        engine_ = std::make_unique<engine::Engine>(engine::EngineConfig{.streamingAssetsPath = root_ / "app",
                                                                        .persistentDataPath = root_ / "data",
                                                                        .fixedDeltaTime = kTestFrameSeconds,
                                                                        .editorView = true});
    }
    DebugDraw Pass() {
        DebugDraw d;
        engine::RunEditorDrawingPass(*engine_, d);
        return d;
    }
};

TEST_F(EditorViewTest, GizmosStayAndDrawTheirVolumesInTheirColour) {
    engine::SceneObject& gate = engine_->CreateObject("gate");
    gate.transform().SetLocalPosition({5, 0, 0});
    auto& box = gate.Add<engine::BoxCollider>();
    box.size = {2, 2, 2};
    box.isTrigger = true;
    gate.Add<engine::CapsuleCollider>();
    auto& gizmo = gate.Add<BoxColliderGizmos>();
    gizmo.Color = engine::Color::red;
    engine::SceneObject& trig = engine_->CreateObject("trigger");
    auto& t = trig.Add<BarrierTriggerGizmos>();
    t.IsSphere = true;
    t.Size = {3, 0, 0};
    engine_->CreateObject("volume").Add<UnitVolume>();
    RunFrames(2);  // frames draw nothing and remove nothing here
    ASSERT_TRUE(gizmo.enabled());

    const DebugDraw d = Pass();
    ASSERT_EQ(d.shapes().size(), 5u);
    // The box gizmo: the trigger box dashed in its colour (not the capsule), then the name.
    EXPECT_EQ(d.shapes()[0].kind, Kind::WireBox);
    EXPECT_TRUE(d.shapes()[0].dashed);
    EXPECT_EQ(d.shapes()[0].color, engine::Color::red);
    EXPECT_NEAR(d.shapes()[0].points[0].x, 4.0f, 1e-5f);
    EXPECT_EQ(d.shapes()[1].kind, Kind::Label);
    EXPECT_EQ(d.shapes()[1].text, "gate");
    EXPECT_EQ(d.shapes()[1].points[0], glm::vec3(5, 0, 0));
    // The trigger's own sphere, then its name; the visualization's box, solid, in its colour.
    EXPECT_EQ(d.shapes()[2].kind, Kind::Sphere);
    EXPECT_FLOAT_EQ(d.shapes()[2].radius, 3.0f);
    EXPECT_FALSE(d.shapes()[2].dashed);
    EXPECT_EQ(d.shapes()[3].text, "trigger");
    EXPECT_EQ(d.shapes()[4].kind, Kind::WireBox);
    EXPECT_EQ(d.shapes()[4].color, GizmosVisualization::VolumetricColor);
    EXPECT_EQ(engine::CurrentEditorDraw(), nullptr);  // the pass is over
}

}  // namespace
}  // namespace qor::test
