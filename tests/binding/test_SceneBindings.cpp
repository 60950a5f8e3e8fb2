// The scene classes from Lua: a particle system played over frames, an animator's state
// advancing, a camera projecting, a layout node's size, the sky material shared with the engine,
// recorded shakes, and bad values refused with a Lua error.
#include <gtest/gtest.h>

#include <string>

#include "BindingFixture.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/Rendering.h"

namespace qor::binding::test {
namespace {

using SceneBindingsTest = BindingTest;

// Frames are 0.125 s: eight particles a second give one a frame.
TEST_F(SceneBindingsTest, AParticleSystemPlaysOverFrames) {
    // Each EXPECT_LUA string is a chunk of its own, so its locals end with it; the global PS
    // carries the component to the later chunks. The system is stopped before Play(false), so the
    // count starts from zero whatever it did on being added. The enum reads back as a plain
    // number, here 0.
    EXPECT_LUA(R"(
        local ps = engine.SceneObject("fx"):AddComponent(engine.ParticleSystem)
        ps.loop = false; ps.duration = 1; ps.emissionRateOverTime = 8; ps.startLifetime = 1
        ps.scalingMode = engine.ParticleScalingMode.Hierarchy
        assert(ps.scalingMode == 0 and ps.maxParticles == 1000)
        ps:Stop(); assert(not ps.isPlaying and ps.isStopped)
        ps:Play(false)
        assert(ps.isPlaying and ps.particleCount == 0)
        PS = ps
    )");
    RunFrames(4);
    // Four frames of 0.125 s make a time of 0.5 s and, at eight particles a second, four
    // particles. The second argument of assert becomes the error message, so a failure shows the
    // real count.
    EXPECT_LUA("assert(PS.particleCount == 4 and PS.isEmitting and PS.time == 0.5, PS.particleCount)");
    RunFrames(4);
    // At frame 8 the time reaches the duration of 1 s, so emission ends, yet all eight particles
    // are still within their 1 s lifetime and the system counts as playing. Clear takes away the
    // particles that kept it alive.
    EXPECT_LUA(R"(
        assert(PS.particleCount == 8 and not PS.isEmitting and PS.isPlaying, PS.particleCount)
        PS:Clear()
        assert(PS.particleCount == 0)
    )");
    // The change from playing to stopped is looked for after one more frame, since the system has
    // neither emission nor particles left by then.
    RunFrames(1);
    EXPECT_LUA("assert(not PS.isPlaying and PS.isStopped)");
}

TEST_F(SceneBindingsTest, AnAnimatorStateAdvances) {
    // AddState takes a name, a length in seconds, a loop flag and an optional layer, and returns
    // the hash by which Play and GetCurrentStateInfo know the state. AddLayer returns the index of
    // the new layer, so layer 1 has to exist before "run" can go onto it.
    EXPECT_LUA(R"(
        local a = engine.SceneObject("hero"):AddComponent(engine.Animator)
        local idle = a:AddState("idle", 2, true)
        assert(idle == engine.Animator.StringToHash("idle"))
        assert(a:AddLayer() == 1 and a.layerCount == 2)
        RUN = a:AddState("run", 1, false, 1)
        a.speed = 2
        A, IDLE = a, idle
    )");
    RunFrames(4);  // 0.5 s of game time at speed 2: half of the state's two seconds
    // The time is a fraction of the state's length: 0.5 s * 2 / 2 s = 0.5 for idle, and 0.5 s * 2
    // / 1 s = 1 for run, which does not loop. A Play with a start time moves even the current
    // state, here back to 0.25. select(4, ...) gives the time and the speed, and the comparison
    // keeps just the time.
    EXPECT_LUA(R"(
        local hash, loop, length, t, speed = A:GetCurrentStateInfo(0)
        assert(hash == IDLE and loop == true and length == 2 and speed == 2, hash)
        assert(t == 0.5, t)
        assert(A:Play(RUN) and select(4, A:GetCurrentStateInfo(1)) == 1)  -- already current: keeps its time
        assert(not A:Play(IDLE, 1))                    -- layer 1 has no idle
        assert(A:Play(IDLE, 0, 0.25) and select(4, A:GetCurrentStateInfo(0)) == 0.25)
    )");
}

TEST_F(SceneBindingsTest, TheMainCameraProjectsTheScreenCentre) {
    // The camera stays at the origin, so a point straight ahead lands on the centre, 1080 / 2 and
    // 1920 / 2, with its distance of 10 as z. In the orthographic part a height of 5 out of a
    // half-height of 10 is 5 / 10 * 960 = 480 pixels above the centre. Main() follows the isMain
    // flag both ways.
    EXPECT_LUA(R"(
        assert(engine.Camera.Main() == nil)
        local cam = engine.SceneObject("cam"):AddComponent(engine.Camera)
        cam.isMain = true
        assert(engine.Camera.Main() == cam)
        assert(engine.Screen.width == 1080 and engine.Screen.height == 1920)
        assert(math.abs(cam.aspect - 1080 / 1920) < 1e-6)
        local x, y, z = cam:WorldToScreenPoint(0, 0, 10)
        assert(x == 540 and y == 960 and z == 10, x .. " " .. y .. " " .. z)
        cam.orthographic = true; cam.orthographicSize = 10
        x, y = cam:WorldToScreenPoint(0, 5, 3)
        assert(x == 540 and y == 960 + 480, y)       -- half the half-height: a quarter of the screen up
        cam.isMain = false
        assert(engine.Camera.Main() == nil)
    )");
}

TEST_F(SceneBindingsTest, ARectNodeTakesItsSizeFromTheScaledRoot) {
    // The 1080 x 1920 screen over a 540 x 960 reference gives a factor of 2, so the root measures
    // 540 x 960 units. Anchors from 0 to 1 stretch the node over it, and the size delta is added:
    // 540 - 40 = 500 and 960 - 60 = 900. GetRect is relative to the pivot, hence -250 and -450 for
    // a centred one, and 0 and -900 for (0, 1). Setting the width to 100 stores a delta of 100 -
    // 540 = -440.
    EXPECT_LUA(R"(
        local root = engine.SceneObject("canvas")
        local scaler = root:AddComponent(engine.CanvasScaler)
        root:AddComponent(engine.RectNode)
        scaler:SetReferenceResolution(540, 960)
        local w, h = scaler:GetReferenceResolution(); assert(w == 540 and h == 960)
        assert(scaler.scaleFactor == 2)

        local node = engine.SceneObject("panel", root):AddComponent(engine.RectNode)
        node:SetAnchorMin(0, 0); node:SetAnchorMax(1, 1); node:SetSizeDelta(-40, -60)
        local x, y, width, height = node:GetRect()
        assert(width == 500 and height == 900 and x == -250 and y == -450, width .. " " .. height)
        node:SetPivot(0, 1)
        node:SetSizeWithCurrentAnchors(engine.RectAxis.Horizontal, 100)
        x, y, width, height = node:GetRect()
        assert(width == 100 and x == 0 and y == -900, x .. " " .. y)
        local dx, dy = node:GetSizeDelta(); assert(dx == -440 and dy == -60, dx)
    )");
}

TEST_F(SceneBindingsTest, TheSkyMaterialIsSharedWithTheEngine) {
    // Reading skybox gives a handle to the same material, not a copy: a value set through sky
    // shows up through m. GetFloat answers 0 for a property that was not set, so HasProperty is
    // what tells a missing one from a stored zero.
    EXPECT_LUA(R"(
        assert(engine.RenderSettings.skybox == nil)
        local m = engine.Material("night sky")
        m:SetFloat("_Exposure", 1.5)
        engine.RenderSettings.skybox = m
        local sky = engine.RenderSettings.skybox
        assert(sky.name == "night sky" and sky:GetFloat("_Exposure") == 1.5)
        sky:SetFloat("_Rotation", 90)
        assert(m:HasProperty("_Rotation") and m:GetFloat("_Rotation") == 90)
        assert(not m:HasProperty("_Tint") and m:GetFloat("_Tint") == 0)
    )");
    ASSERT_TRUE(engine_->skyMaterial());
    EXPECT_EQ(engine_->skyMaterial()->GetFloat("_Rotation"), 90.0f);
    // Now the other direction: a name changed in C++ has to be visible to the scripts.
    engine_->skyMaterial()->SetName("dawn");
    EXPECT_LUA(R"(
        assert(engine.RenderSettings.skybox.name == "dawn")
        engine.RenderSettings.skybox = nil
    )");
    // Assigning nil in Lua must leave the engine without a material as well.
    EXPECT_FALSE(engine_->skyMaterial());
}

TEST_F(SceneBindingsTest, ShakesAreRecordedInOrder) {
    engine::ShakeRequest r;
    r.numberOfShakes = 3;
    r.positionAmplitude = {0.5f, 1.0f, 0.0f};
    r.rotationAmplitude = {0.0f, 0.0f, 2.0f};
    r.distance = 0.25f;
    r.speed = 20.0f;
    r.decay = 0.5f;
    r.uiShakeFactor = 1.0f;
    r.multiplyByTimeScale = true;
    // A default request goes in first, so that index 1 picks the second one and shows that indices
    // start at 0 and follow the order of the calls.
    engine_->cameraShake().Shake(engine::ShakeRequest{});
    engine_->cameraShake().Shake(r);
    // GetRequest returns the request as twelve separate values in the order of the assignments
    // above, each amplitude spread over x, y and z. got.n counts the returned values, so an extra
    // or lost one fails too. For request 0 just the first value is compared, a default number of
    // shakes of 0.
    EXPECT_LUA(R"(
        assert(engine.CameraShake.requestCount == 2)
        local got = table.pack(engine.CameraShake.GetRequest(1))
        local want = {3, 0.5, 1, 0, 0, 0, 2, 0.25, 20, 0.5, 1, true}
        assert(got.n == #want)
        for i = 1, #want do assert(got[i] == want[i], i) end
        assert(engine.CameraShake.GetRequest(0) == 0)
        engine.CameraShake.Clear()
        assert(engine.CameraShake.requestCount == 0)
    )");
    // Clear from Lua empties the engine's own list, not a copy held by the binding.
    EXPECT_TRUE(engine_->cameraShake().requests().empty());
}

TEST_F(SceneBindingsTest, BadValuesAreRefusedWithALuaError) {
    // Run gives the error text, empty on success. This is an ASSERT because the calls below need
    // these three globals.
    ASSERT_EQ(Run(R"(
        local o = engine.SceneObject("o")
        PS = o:AddComponent(engine.ParticleSystem)
        AN = o:AddComponent(engine.Animator)
        NODE = o:AddComponent(engine.RectNode)
    )"),
              "");
    // The part looked for shows which check refused the call. In a method call the object is not
    // counted: the loop flag missing from AddState is the fourth value passed but is reported as
    // #3. A new animator has one layer, so layer 1 is already out of range.
    const struct {
        const char* call;
        const char* error;  // a part of the message
    } cases[] = {
        {"PS.scalingMode = 3", "bad argument #2"},
        {"PS.scalingMode = 'Local'", "number expected, got string"},
        {"PS:Play('yes')", "No matched override function Play to call"},
        {"PS.isPlaying = true", "isPlaying"},
        {"NODE:SetSizeWithCurrentAnchors(2, 10)", "engine.RectAxis value expected, got 2"},
        {"NODE:SetPivot(0)", "value expected"},
        {"AN:AddState('s', 1)", "bad argument #3 to 'AddState' (value expected)"},
        {"AN:AddState('s', 1, true, 1)", "layer"},
        {"AN:GetCurrentStateInfo(1)", "layer"},
        {"AN:Play(1, -2)", "layer"},
        {"AN.Play(PS, 1)", "engine.Animator expected, got engine.ParticleSystem"},
        {"engine.RenderSettings.skybox = engine.SceneObject('x')", "engine.Material expected"},
        {"engine.Material()", "value expected"},
        {"engine.CameraShake.GetRequest(0)", "out of range (0 recorded)"},
        {"engine.Screen.width = 1", "width"},
    };
    // Each call runs as its own chunk, and the message is printed in full when the expected part
    // is not in it.
    for (const auto& c : cases) {
        const std::string error = ErrorOf(c.call);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.call << ": " << error;
    }
    // The value 1 is the mode a new system starts with, as no write to it succeeded.
    EXPECT_LUA("local n = PS.scalingMode; assert(n == 1, n)");  // unchanged by the failed writes
}

}  // namespace
}  // namespace qor::binding::test
