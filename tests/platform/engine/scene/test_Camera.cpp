// Cameras: projection to screen pixels, the main camera, the render step's calls; the sky
// material and the camera-shake record.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EngineProbe.h"
#include "platform/engine/scene/Camera.h"
#include "platform/engine/scene/Rendering.h"
#include "platform/engine/scene/Routine.h"

namespace qor::test {
namespace {

using engine::Camera;
using engine::Material;
using engine::SceneObject;
using engine::ShakeRequest;

// The default screen of EngineTest's engine: 1080 × 1920 (portrait).
constexpr float kW = 1080, kH = 1920;
// Half of a 60° vertical view: a point this far up per unit of depth lies on the top edge of a
// perspective camera left at its defaults.
const float kTan30 = std::tan(glm::radians(30.0f));

// One projection to check. Expected pixels count from the bottom left corner with y upwards, and
// the third value is the signed distance along the camera's forward axis, negative behind it.
struct ProjectionCase {
    const char* name;
    glm::vec3 position, euler;  // the camera's
    bool orthographic;
    glm::vec3 world;
    glm::vec3 expected;  // pixels, pixels, depth
};

class CameraTest : public EngineCoreTest {
protected:
    // Puts the camera on an object of its own, so a test can switch off the component and the
    // object separately and can tell cameras apart by object name.
    Camera& MakeCamera(const std::string& name, bool isMain = false) {
        Camera& c = e().CreateObject(name).Add<Camera>();
        c.isMain = isMain;
        return c;
    }
};

TEST_F(CameraTest, ProjectsWorldPointsToScreenPixelsWithTheDepthAlongForward) {
    // About 5.77 up and 5.77 × 1080 / 1920 = 3.25 across, since the width follows from the height
    // and the aspect.
    const float y10 = 10 * kTan30, x10 = y10 * kW / kH;  // the view's corner at depth 10
    // At depth 20 the half height is 11.55, so y10 is half of it and lands at 0.75 of the screen,
    // pixel 1440. Behind a perspective camera the division by a negative depth flips both axes, so
    // the top right point lands at 0, 0. An orthographic camera does not divide, so nothing flips
    // there.
    const ProjectionCase cases[] = {
        {"centre", {0, 0, 0}, {0, 0, 0}, false, {0, 0, 10}, {kW / 2, kH / 2, 10}},
        {"top right corner", {0, 0, 0}, {0, 0, 0}, false, {x10, y10, 10}, {kW, kH, 10}},
        {"bottom left corner", {0, 0, 0}, {0, 0, 0}, false, {-x10, -y10, 10}, {0, 0, 10}},
        {"half way up, twice as far", {0, 0, 0}, {0, 0, 0}, false, {0, y10, 20}, {kW / 2, kH * 0.75f, 20}},
        // Yaw 90: forward is +X, right is −Z.
        {"moved and turned", {5, 1, 0}, {0, 90, 0}, false, {15, 1 + y10, -x10}, {kW, kH, 10}},
        {"behind lands mirrored", {0, 0, 0}, {0, 0, 0}, false, {x10, y10, -10}, {0, 0, -10}},
        {"camera plane gives the centre", {0, 0, 0}, {0, 0, 0}, false, {3, 4, 0}, {kW / 2, kH / 2, 0}},
        // Orthographic size 5: the view is 10 high and 10 × aspect wide at any depth.
        {"orthographic corner", {0, 0, 0}, {0, 0, 0}, true, {5 * kW / kH, 5, 3}, {kW, kH, 3}},
        {"orthographic behind", {0, 0, 0}, {0, 0, 0}, true, {0, -5, -2}, {kW / 2, 0, -2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = MakeCamera(c.name);
        cam.orthographic = c.orthographic;
        cam.transform().SetWorldPosition(c.position);
        cam.transform().SetWorldEuler(c.euler);
        const glm::vec3 p = cam.WorldToScreenPoint(c.world);
        EXPECT_NEAR(p.x, c.expected.x, 0.01f);
        EXPECT_NEAR(p.y, c.expected.y, 0.01f);
        // Depth gets a tighter tolerance than the pixels, whose values run into the thousands.
        EXPECT_NEAR(p.z, c.expected.z, 1e-4f);
    }
}

TEST_F(CameraTest, TheMainCameraIsTheFirstCreatedEnabledActiveOneMarkedMain) {
    EXPECT_EQ(Camera::Main(e()), nullptr);
    MakeCamera("plain");
    EXPECT_EQ(Camera::Main(e()), nullptr);
    Camera& first = MakeCamera("first", true);
    Camera& second = MakeCamera("second", true);
    EXPECT_EQ(Camera::Main(e()), &first);
    // Switching off the component and, below, deactivating its object are separate ways out of the
    // choice. Undoing either brings the first camera back, because creation order decides and not
    // the order of enabling.
    first.SetEnabled(false);
    EXPECT_EQ(Camera::Main(e()), &second);
    first.SetEnabled(true);
    first.object().SetActive(false);
    EXPECT_EQ(Camera::Main(e()), &second);
    first.object().SetActive(true);
    first.object().Destroy();
    EXPECT_EQ(Camera::Main(e()), &first);  // until the destruction is carried out
    Frame();
    EXPECT_EQ(Camera::Main(e()), &second);
}

// Notes "<tag> render <camera>" and "<tag> late".
struct Viewer : engine::Component {
    Viewer(Calls& calls, std::string tag) : calls(calls), tag(std::move(tag)) {}
    void OnLateFrame() override { calls.push_back(tag + " late"); }
    void OnWillRender(const Camera& camera) override { calls.push_back(tag + " render " + camera.object().name()); }
    // Refers to the fixture's list, which the probes and the routine also write to, so one list
    // shows the order across all of them. The list must outlive the component.
    Calls& calls;
    std::string tag;
};

// The coroutine keeps a reference to the list, not a copy, so the list has to live until the
// routine has resumed.
engine::Routine AtFrameEnd(Calls& calls) {
    co_yield engine::FrameEnd{};
    calls.push_back("frame end");
}

TEST_F(CameraTest, TheRenderStepTellsEachViewerPerCameraAfterTheLateCallsAndBeforeTheFrameEnd) {
    MakeCamera("camA");
    Camera& off = MakeCamera("off");
    Camera& hidden = MakeCamera("hidden");
    Camera& camB = MakeCamera("camB");
    off.SetEnabled(false);
    hidden.object().SetActive(false);
    SceneObject& o = e().CreateObject("viewers");
    o.Add<Viewer>(calls, "v1");
    Viewer& disabled = o.Add<Viewer>(calls, "v2");
    o.Add<Viewer>(calls, "v3");
    disabled.SetEnabled(false);
    // This viewer is enabled but sits on an inactive object, so it must get neither late nor
    // render calls. Together with v2 that covers both ways of being off.
    e().CreateObject("inactive").Add<Viewer>(calls, "v4").object().SetActive(false);
    o.Add<Probe>(calls, "p");  // no render call of its own
    // The first frame gets the creation and start calls out of the way. Take then empties the
    // list, so the next frame shows only the recurring calls.
    Frame();
    Take();
    o.component(0).StartRoutine(AtFrameEnd(calls));
    Frame();
    // Cameras are the outer loop and viewers the inner one: all viewers hear of camA before any
    // hears of camB. The cameras "off" and "hidden" do not appear at all.
    EXPECT_EQ(Take(), (Calls{"#", "p frame", "v1 late", "v3 late", "p late", "v1 render camA", "v3 render camA",
                             "v1 render camB", "v3 render camB", "frame end"}));

    // A viewer switched on starts in the next frame and renders from then on, after those
    // started before it; a camera switched off by a render call is skipped in that frame.
    struct Switcher : engine::Component {
        explicit Switcher(Camera& target) : target(target) {}
        // Ignores which camera is being rendered and turns the target off at the first call it
        // gets.
        void OnWillRender(const Camera&) override { target.SetEnabled(false); }
        Camera& target;
    };
    disabled.SetEnabled(true);
    // Switcher writes nothing to the list. Its call for camA turns camB off before camB's turn
    // comes, so the list ends with the camA calls.
    o.Add<Switcher>(camB);
    Frame();
    EXPECT_EQ(Take(), (Calls{"#", "p frame", "v1 late", "v3 late", "p late", "v2 late", "v1 render camA",
                             "v3 render camA", "v2 render camA"}));
}

TEST_F(CameraTest, ASkyMaterialCopyChangesOnItsOwnAndASceneLoadDropsTheSky) {
    Material shared("Sky");
    shared.SetFloat("_Rotation", 5);
    Material copy = shared;
    copy.SetFloat("_Rotation", 40);
    copy.SetFloat("_Exposure", 1.5f);
    EXPECT_EQ(copy.name(), "Sky");
    EXPECT_EQ(shared.GetFloat("_Rotation"), 5);
    EXPECT_FALSE(shared.HasProperty("_Exposure"));
    EXPECT_EQ(shared.GetFloat("_Exposure"), 0);  // absent
    EXPECT_EQ(copy.GetFloat("_Exposure"), 1.5f);

    EXPECT_EQ(e().skyMaterial(), nullptr);
    auto sky = std::make_shared<Material>(shared);
    e().SetSkyMaterial(sky);
    // Compares pointers: the engine hands back the very material it was given, not a copy.
    EXPECT_EQ(e().skyMaterial(), sky);
    auto second = std::make_shared<Material>("Second");
    // This scene's builder sets no sky, so the material set earlier has to be gone after the load,
    // even though the test still holds it.
    e().RegisterScene(1, [](engine::Engine&) {});
    // The old sky must be dropped before the builder runs, or the one set here would be lost too.
    // The lambda's copy of the pointer keeps the material alive until then.
    e().RegisterScene(2, [second](engine::Engine& en) { en.SetSkyMaterial(second); });
    e().LoadScene(1);
    Frame();
    EXPECT_EQ(e().skyMaterial(), nullptr);
    e().LoadScene(2);
    Frame();
    EXPECT_EQ(e().skyMaterial(), second);  // a builder installs its scene's sky
}

TEST_F(CameraTest, ShakesAreRecordedInOrderKeepingTheMostRecent) {
    engine::CameraShake& shake = e().cameraShake();
    EXPECT_EQ(&shake, &e().cameraShake());
    const ShakeRequest a{.numberOfShakes = 3, .positionAmplitude = {1, 1, 1}, .distance = 0.5f, .speed = 20,
                         .uiShakeFactor = 1, .multiplyByTimeScale = true};
    // Differs from the first request in one field only, so comparing whole requests shows both the
    // order and that nothing was merged.
    ShakeRequest b = a;
    b.numberOfShakes = 7;
    shake.Shake(a);
    shake.Shake(b);
    ASSERT_EQ(shake.requests().size(), 2u);
    EXPECT_EQ(shake.requests()[0], a);
    EXPECT_EQ(shake.requests()[1], b);
    shake.ClearRequests();
    EXPECT_TRUE(shake.requests().empty());

    // Sends the numbers 0 to kMaxRecorded + 1, two more than fit. Requests 0 and 1 are pushed out,
    // so the record runs from 2 to kMaxRecorded + 1.
    for (int i = 0; i < static_cast<int>(engine::CameraShake::kMaxRecorded) + 2; ++i) {
        b.numberOfShakes = i;
        shake.Shake(b);
    }
    ASSERT_EQ(shake.requests().size(), engine::CameraShake::kMaxRecorded);
    EXPECT_EQ(shake.requests().front().numberOfShakes, 2);
    EXPECT_EQ(shake.requests().back().numberOfShakes, static_cast<int>(engine::CameraShake::kMaxRecorded) + 1);
}

}  // namespace
}  // namespace qor::test
