// The engine stand-in from Lua: scene objects (create, find, name, active, hierarchy,
// transform, components, destroy), routines started from Lua, wait instructions, time, the
// log, and the quit request.
#include <gtest/gtest.h>

#include <string>

#include "BindingFixture.h"
#include "binding/CoCoroutineNative.h"
#include "platform/engine/scene/Engine.h"
#include "platform/luart/LuaValue.h"

namespace qor::binding::test {
namespace {

// Drives the engine's scene, routine, time, log and quit functions from Lua scripts and checks the
// results in Lua or on the native engine. Scripts keep objects in globals so that a later script
// can look at them after RunFrames has advanced the engine. That split matters because
// destruction, routine waits and the quit request take effect only as frames run.
class EngineClassesTest : public BindingTest {
protected:
    // Gives each test a global HOST, a component on an object named "host", for scripts to start
    // routines on.
    EngineClassesTest() {
        auto& host = engine_->CreateObject("host").Add<CoCoroutineNative>();
        // The cast hands the component over as its base class engine::Component rather than as
        // CoCoroutineNative.
        luart::Push(L, static_cast<engine::Component&>(host));
        lua_setglobal(L, "HOST");
    }
};

TEST_F(EngineClassesTest, SceneObjectsAreMadeFoundChangedAndDestroyed) {
    // With the parent at x 10 and the child at local x 1, the child's world x is 11. Turning 90
    // degrees about y swings forward from +z to +x. Deactivating the parent leaves the child's
    // activeSelf true but hides it from Find. The child is attached again before Destroy so that
    // it goes down with its parent, and index 1 is out of range because the only child has index
    // 0.
    EXPECT_LUA(R"lua(
        local go = engine.SceneObject("root")
        local child = engine.SceneObject("child", go)
        assert(go.name == "root" and go.activeSelf and go.activeInHierarchy and not go.persistent)
        assert(child.parent == go and go.childCount == 1 and go:GetChild(0) == child)
        assert(go:FindChild("child") == child and go:FindChild("none") == nil)
        assert(engine.SceneObject.Find("child") == child and engine.SceneObject.Find("none") == nil)
        go.name = "renamed"
        assert(engine.SceneObject.Find("renamed") == go)

        go:SetActive(false)
        assert(child.activeSelf and not child.activeInHierarchy and engine.SceneObject.Find("child") == nil)
        go:SetActive(true)

        local t = child.transform
        assert(t.object == child)
        go.transform:SetLocalPosition(10, 0, 0)
        t:SetLocalPosition(1, 2, 3)
        local x, y, z = t:GetWorldPosition()
        assert(x == 11 and y == 2 and z == 3, x)
        t:SetLocalEuler(0, 90, 0)
        local fx, fy, fz = t:GetForward()
        assert(math.abs(fx - 1) < 1e-6 and math.abs(fy) < 1e-6 and math.abs(fz) < 1e-6)
        t:SetLocalScale(2, 2, 2)
        assert(select(3, t:GetLocalScale()) == 2)
        t:SetLocalRotation(0, 0, 0, 1)
        assert(select(4, t:GetLocalRotation()) == 1)

        child:SetParent(nil)
        assert(child.parent == nil and go.childCount == 0)
        child:SetParent(go, false)
        local ok, e = pcall(go.GetChild, go, 1)
        assert(not ok and e:find("index 1 out of range", 1, true), e)

        assert(engine.EngineObject.IsAlive(go) and math.type(go.id) == "integer")
        go:Destroy()
        assert(go.destroyRequested and engine.EngineObject.IsAlive(go))  -- until the frame ends
        GO, CHILD, T = go, child, t
    )lua");
    // Destroy has only marked the object so far; the end of this frame releases it together with
    // its child and the child's transform.
    RunFrames(1);
    // Every use of a released object raises an error naming its class, whether it reads a property
    // or calls a method. tostring still works, so such values can be printed.
    EXPECT_LUA(R"lua(
        assert(not engine.EngineObject.IsAlive(GO) and not engine.EngineObject.IsAlive(CHILD))
        for _, use in ipairs({
            {function() return GO.name end, "engine.SceneObject"},
            {function() GO:SetActive(true) end, "engine.SceneObject"},
            {function() return CHILD:FindChild("x") end, "engine.SceneObject"},
            {function() return T:GetLocalPosition() end, "engine.Transform"},
        }) do
            local ok, e = pcall(use[1])
            assert(not ok and e:find("Cannot use " .. use[2] .. " after it has been released", 1, true), e)
        end
        assert(tostring(GO) == "engine.SceneObject (released)")
    )lua");
}

TEST_F(EngineClassesTest, ComponentsAreFoundAndRunLuaRoutines) {
    // StartRoutine runs the function up to its first yield before returning, so one step is
    // already recorded. A routine that never ends shows that StopRoutine clears running at once,
    // without a frame.
    EXPECT_LUA(R"lua(
        local go = HOST.object
        assert(go.componentCount == 1 and go:GetComponentAt(0) == HOST and HOST.transform.object == go)
        assert(HOST.enabled and HOST.activeAndEnabled)
        STEPS = {}
        HANDLE = HOST:StartRoutine(function()
            STEPS[#STEPS + 1] = engine.Time.frameCount
            coroutine.yield()
            STEPS[#STEPS + 1] = engine.Time.frameCount
            coroutine.yield(engine.WaitGameTime(0.25))
            STEPS[#STEPS + 1] = engine.Time.frameCount
        end)
        assert(HANDLE.running and #STEPS == 1)
        STOPPED = HOST:StartRoutine(function() while true do coroutine.yield(engine.NextFrame()) end end)
        HOST:StopRoutine(STOPPED)
        assert(not STOPPED.running)
        assert(not pcall(HOST.StartRoutine, HOST, 5))
    )lua");
    // A bare yield resumes one frame later. The 0.25 second wait takes two frames of 0.125, so a
    // start in frame f gives the steps f, f + 1 and f + 3. Three frames would do; the fourth is
    // spare.
    RunFrames(4);
    EXPECT_LUA(R"lua(
        assert(not HANDLE.running and #STEPS == 3, #STEPS)
        assert(STEPS[2] == STEPS[1] + 1 and STEPS[3] == STEPS[2] + 2, table.concat(STEPS, ","))
    )lua");
}

TEST_F(EngineClassesTest, WaitsTimeLogAndQuit) {
    // One frame first, so that frameCount is 1 and the deltas hold a real frame's length.
    RunFrames(1);
    // The time scale set here shows only in the next frame's delta, which the native checks below
    // read. frameCount is read-only from Lua, and loading scene 9 reports false instead of raising
    // an error.
    EXPECT_LUA(R"lua(
        local w = engine.WaitGameTime(0.5)
        assert(w.seconds == 0.5 and engine.WaitRealTime(2).seconds == 2)
        w.seconds = 1
        assert(w.seconds == 1 and engine.NextFrame() ~= nil and engine.FrameEnd() ~= nil)
        assert(not pcall(engine.WaitGameTime, "soon") and not pcall(engine.NextFrame, 1))

        local T = engine.Time
        assert(T.frameCount == 1 and T.gameDelta == 0.125 and T.realDelta == 0.125 and T.timeScale == 1)
        T.timeScale = 2
        assert(not pcall(function() T.frameCount = 5 end))

        engine.Log.Info("hello from Lua")
        assert(engine.Engine.currentScene == -1 and engine.Engine.LoadScene(9) == false)
        assert(engine.Engine.hasQuit == false)
        engine.Engine.RequestQuit()
    )lua");
    EXPECT_TRUE(log_.contains("hello from Lua"));
    // Tick returns false once a quit has been requested, yet this call still advances the time.
    EXPECT_FALSE(engine_->Tick());
    EXPECT_TRUE(engine_->hasQuit());
    // The frame's 0.125 seconds times the scale of 2 set from Lua.
    EXPECT_EQ(engine_->time().gameDelta, 0.25);
}

}  // namespace
}  // namespace qor::binding::test
