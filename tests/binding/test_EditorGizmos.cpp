// The scene gizmos from Lua: the four types, BarrierTriggerGizmos' shape both ways, and the
// component leaving its object in the game.
#include <gtest/gtest.h>

#include "BindingFixture.h"
#include "editor/Gizmos.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::binding::test {
namespace {

// Checks gizmo components from both sides: a script adds one to a scene object and sets its shape,
// native code reads the same fields back, and a frame then removes the component while its object
// stays. The script must run before the frame, because the shape can be read only while the
// component exists.
class EditorGizmosTest : public BindingTest {};

TEST_F(EditorGizmosTest, TriggerShapeRoundTripsAndTheGizmoLeavesItsObjectInTheGame) {
    EXPECT_LUA(R"(
        for _, name in ipairs({"BarrierCharacterGeneratorGizmos", "BarrierGateGizmos", "BarrierGateGround",
                               "BarrierTriggerGizmos"}) do
            assert(type(EditorSupport[name]) == "table", name)
            assert(not pcall(EditorSupport[name]), name .. " is made only as a component")
        end
        assert(EditorSupport.ColliderGizmos == nil and SceneActiveZoneGizmos == nil)
        local o = engine.SceneObject("trigger")
        local t = o:AddComponent(EditorSupport.BarrierTriggerGizmos)
        assert(t.IsSphere == false)
        local s = t.Size
        assert(s.x == 0 and s.y == 0 and s.z == 0)
        t.IsSphere = true
        t.Size = {x = 1.5, y = 2, z = -3}
        s = t.Size
        assert(t.IsSphere and s.x == 1.5 and s.y == 2 and s.z == -3)
        assert(not pcall(function() t.Size = {x = 1, y = 2} end))
        assert(not pcall(function() t.Size = 3 end))
        assert(o:GetComponent(EditorSupport.BarrierTriggerGizmos) == t)
        OBJ = o
    )");
    // Stops the test here if the object is missing, since the next line dereferences the pointer.
    auto* trigger = engine::Engine::Get().FindActiveObject("trigger");
    ASSERT_NE(trigger, nullptr);
    // The value written as a Lua table with x, y and z must have reached the native field itself.
    EXPECT_EQ(trigger->Get<EditorSupport::BarrierTriggerGizmos>()->Size, glm::vec3(1.5f, 2, -3));
    // One frame is enough for the component to go; OBJ must remain usable.
    RunFrames(1);
    EXPECT_LUA("assert(OBJ.name == 'trigger' and OBJ:GetComponent(EditorSupport.BarrierTriggerGizmos) == nil)");
}

}  // namespace
}  // namespace qor::binding::test
