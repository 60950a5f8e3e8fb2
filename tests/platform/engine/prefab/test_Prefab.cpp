/*
 * Checks that JSON descriptions become trees of scene objects with the right settings and creation
 * calls, and that refused descriptions leave no objects behind. A description is first parsed,
 * which checks it in full and counts its objects, and then instantiated, which builds the objects
 * and runs their creation calls; the static Instantiate does both. For each component a registered
 * reader turns the members into a function that later adds the component to its object. Test
 * components note the calls they get in the fixture's shared list, and Take hands over what was
 * noted since the last time, so the tests compare exact orders.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/epsilon.hpp>

#include "../scene/EngineProbe.h"
#include "platform/engine/physics/Physics.h"
#include "platform/engine/prefab/Prefab.h"
#include "platform/engine/scene/Animator.h"
#include "platform/engine/scene/Camera.h"
#include "platform/engine/scene/ComponentTypes.h"
#include "platform/engine/scene/ParticleSystem.h"
#include "platform/engine/scene/RectNode.h"

namespace qor::test {
namespace {

using engine::Prefab;
using engine::PrefabComponents;
using engine::PrefabError;
using engine::PrefabObject;
using engine::SceneObject;

// Compares each coordinate within 0.0001, as poses go through quaternions and trigonometry and do
// not come back bit for bit.
bool Near(const glm::vec3& a, const glm::vec3& b) { return glm::all(glm::epsilonEqual(a, b, 1e-4f)); }

// What a script runtime's error looks like to native code: no std::exception.
struct ScriptError {};

// Registered in ComponentTypes only: made from a description by its factory, with no settings.
struct Marker : engine::Component {};
// Registered in ComponentTypes without a factory.
struct NeedsArgument : engine::Component {
    // Taking away the default constructor is the point: the type can be registered by name, but
    // nothing can make one from the name alone.
    explicit NeedsArgument(int) {}
};

// A component whose OnCreated notes what it sees of its object and can fail.
struct Inspector : engine::Component {
    // The list is held by reference and also written to during destruction, so it has to outlive
    // the component; the tag and the failure mode are the component's own copies.
    Inspector(Calls& calls, std::string tag, std::string fail)
        : calls(calls), tag(std::move(tag)), fail(std::move(fail)) {}
    // The note is written before any throw, so a creation that fails still shows in the list. The
    // number of children and the box's size tell whether the rest of the tree and its settings
    // were there by then.
    void OnCreated() override {
        const auto* box = object().Get<engine::BoxCollider>();
        calls.push_back(tag + " create children=" + std::to_string(object().childCount()) +
                        (box ? " box.x=" + std::to_string(static_cast<int>(box->size.x)) : ""));
        // The two failures take different paths: a std::exception is logged and the tree stays,
        // anything else goes through to the caller of Instantiate and the tree is taken down.
        if (fail == "script") throw ScriptError{};
        if (fail == "std") throw std::runtime_error("inspector failed");
    }
    void OnEnabled() override { calls.push_back(tag + " enable"); }
    void OnDisabled() override { calls.push_back(tag + " disable"); }
    void OnDestroying() override { calls.push_back(tag + " destroy"); }
    Calls& calls;
    std::string tag, fail;
};

// Registers the test components anew for each test. The registries are reached through static
// functions and outlast the fixture, so whatever refers to the fixture has to be taken out again.
class PrefabTest : public EngineCoreTest {
protected:
    PrefabTest() {
        engine::ComponentTypes::Register<Marker>("PrefabTest.Marker");
        engine::ComponentTypes::Register<NeedsArgument>("PrefabTest.NeedsArgument");
        // "tag" is required; "fail": "script" or "std" makes OnCreated throw that, "apply"
        // makes adding the component throw.
        PrefabComponents::Register("PrefabTest.Inspector", [this](PrefabObject& s) -> engine::PrefabApply {
            const auto tag = s.String("tag");
            // Fail leaves the reader by throwing; the line that reads *tag below relies on it.
            if (!tag) s.Fail("tag", "required member missing");
            const std::string fail = s.String("fail").value_or("");
            return [this, tag = *tag, fail](SceneObject& o) {
                // Throws before the component is added, so the object being built never gets it,
                // and no creation call has run yet.
                if (fail == "apply") throw std::runtime_error("cannot add " + tag);
                o.Add<Inspector>(calls, tag, fail);
            };
        });
    }
    // The reader captured `this`; left in the registry, it would point to a destroyed fixture in
    // the next test.
    ~PrefabTest() override { PrefabComponents::Unregister("PrefabTest.Inspector"); }

    // The error text of instantiating `json` as "fx/hit.json", or "<no error>".
    std::string ErrorOf(const std::string& json) {
        // Only a PrefabError counts as a refusal; anything else that is thrown passes through and
        // fails the test.
        try {
            Prefab::Instantiate(e(), "fx/hit.json", json);
        } catch (const PrefabError& error) {
            EXPECT_EQ(error.kind(), engine::ErrorKind::InvalidArgument);
            return error.what();
        }
        return "<no error>";
    }
};

// A description of `depth` nested objects.
std::string Nested(int depth) {
    // Each step leaves its object open, so the next child lands inside it, and the second loop
    // closes as many as the first opened. The root is the first level, so the loops start at 1:
    // Nested(3) is a root, a child and a grandchild.
    std::string json = R"({"format": 1, "name": "n")";
    for (int i = 1; i < depth; ++i) json += R"(, "children": [{"name": "n")";
    for (int i = 1; i < depth; ++i) json += "}]";
    return json + "}";
}

// A description of a root with `children` direct children.
std::string Wide(std::size_t children) {
    // The root comes on top, so Wide(n) describes n + 1 objects. The comma goes before each child
    // but the first.
    std::string json = R"({"format": 1, "name": "root", "children": [)";
    for (std::size_t i = 0; i < children; ++i) json += std::string(i ? "," : "") + R"({"name": "c"})";
    return json + "]}";
}

TEST_F(PrefabTest, BuildsTheDescribedTreeWithPosesLayersSwitchesAndComponents) {
    // The description mixes the ways to give a value: a layer by name and by number, a turn as
    // Euler angles and as a quaternion, and components with many settings or none.
    const Prefab prefab = Prefab::Parse("chars/fighter.json", R"({
        "format": 1, "name": "Fighter", "layer": "HitBox",
        "position": [1, 2, 3], "euler": [0, 90, 0], "scale": [2, 2, 2],
        "components": [
            {"type": "BoxCollider", "isTrigger": true, "center": [0, 1, 0], "size": [1, 2, 3]},
            {"type": "RigidBody", "mass": 2.5, "isKinematic": true, "useGravity": false, "angularDrag": 0,
             "collisionDetectionMode": 2, "constraints": 112, "velocity": [0, 0, 4]}
        ],
        "children": [
            {"name": "Weapon", "layer": 8, "active": false, "rotation": [0, 0, 0, 2],
             "components": [{"type": "CapsuleCollider", "radius": 0.25, "height": 1, "direction": 2}]},
            {"name": "Shadow", "components": [{"type": "PrefabTest.Marker"}, {"type": "BoxCollider"}],
             "children": [{"name": "Blob"}]}
        ]})");
    // Fighter, Weapon, Shadow and Blob: the count takes in the root and every level below it.
    EXPECT_EQ(prefab.objectCount(), 4u);
    SceneObject& holder = e().CreateObject("holder");
    // Moves the parent off the origin, so that local and world positions differ: a copy placed in
    // world space would have a local x of -9 instead of 1.
    holder.transform().SetLocalPosition({10, 0, 0});

    // One parsed prefab makes both copies, which shows that building does not use it up. The cast
    // gives the list's two elements the same type.
    for (SceneObject* parent : {static_cast<SceneObject*>(nullptr), &holder}) {
        SceneObject& root = prefab.Instantiate(e(), parent);
        EXPECT_EQ(root.parent(), parent);
        EXPECT_EQ(root.name(), "Fighter");
        EXPECT_EQ(root.layer(), engine::kHitBoxLayer);
        EXPECT_TRUE(Near(root.transform().localPosition(), {1, 2, 3}));  // local under a parent too
        EXPECT_TRUE(Near(root.transform().forward(), {1, 0, 0}));        // yaw +90: forward to right
        EXPECT_TRUE(Near(root.transform().localScale(), {2, 2, 2}));

        const auto* box = root.Get<engine::BoxCollider>();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isTrigger);
        EXPECT_TRUE(Near(box->center, {0, 1, 0}));
        EXPECT_TRUE(Near(box->size, {1, 2, 3}));
        const auto* body = root.Get<engine::RigidBody>();
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->mass, 2.5f);
        EXPECT_TRUE(body->isKinematic);
        EXPECT_FALSE(body->useGravity);
        EXPECT_EQ(body->angularDrag, 0.0f);
        EXPECT_EQ(body->collisionDetectionMode, engine::CollisionDetectionMode::ContinuousDynamic);
        EXPECT_EQ(body->constraints, engine::RigidBodyConstraints::FreezeRotation);
        EXPECT_TRUE(Near(body->velocity, {0, 0, 4}));

        ASSERT_EQ(root.childCount(), 2u);
        SceneObject& weapon = root.child(0);
        EXPECT_EQ(weapon.name(), "Weapon");
        // The number 8 in the description names the same layer as this constant.
        EXPECT_EQ(weapon.layer(), engine::kAtkBoxLayer);
        EXPECT_FALSE(weapon.activeSelf());
        // The description gives [0, 0, 0, 2], a quaternion of length 2, which is scaled to length
        // 1 instead of being refused.
        EXPECT_FLOAT_EQ(weapon.transform().localRotation().w, 1.0f);  // normalised
        const auto* capsule = weapon.Get<engine::CapsuleCollider>();
        ASSERT_NE(capsule, nullptr);
        EXPECT_FALSE(capsule->isTrigger);
        EXPECT_EQ(capsule->radius, 0.25f);
        EXPECT_EQ(capsule->height, 1.0f);
        EXPECT_EQ(capsule->direction, 2);

        SceneObject& shadow = root.child(1);
        EXPECT_EQ(shadow.name(), "Shadow");
        EXPECT_TRUE(shadow.activeSelf());
        // A child without a "layer" gets the default one; it does not take over its parent's
        // HitBox.
        EXPECT_EQ(shadow.layer(), engine::kDefaultLayer);
        ASSERT_EQ(shadow.componentCount(), 2u);
        EXPECT_NE(shadow.Get<Marker>(), nullptr);
        EXPECT_TRUE(Near(shadow.Get<engine::BoxCollider>()->size, {1, 1, 1}));  // the collider's defaults
        ASSERT_EQ(shadow.childCount(), 1u);
        EXPECT_EQ(shadow.child(0).name(), "Blob");
        EXPECT_TRUE(Near(shadow.child(0).transform().localScale(), {1, 1, 1}));
    }
    // The second copy is not a root, as it hangs under the holder.
    EXPECT_EQ(e().RootObjects().size(), 2u);  // holder and the first copy
    EXPECT_EQ(holder.childCount(), 1u);
}

// Covers the readers with their own value types: pairs of numbers, enums given as integers and a
// list of nested state objects. Nearly all values differ from what a reader that skipped the
// member would be expected to leave.
TEST_F(PrefabTest, BuildsTheSceneComponentsFromTheirSettings) {
    SceneObject& root = Prefab::Instantiate(e(), "ui/hud.json", R"({
        "format": 1, "name": "Hud",
        "components": [
            {"type": "CanvasScaler", "referenceResolution": [540, 960], "matchWidthOrHeight": 1},
            {"type": "RectNode"},
            {"type": "Camera", "fieldOfView": 40, "nearClip": 0.1, "farClip": 50, "orthographic": true,
             "orthographicSize": 3, "isMain": true}
        ],
        "children": [{"name": "Panel", "components": [
            {"type": "RectNode", "anchorMin": [0, 0], "anchorMax": [1, 0.5], "anchoredPosition": [4, 5],
             "sizeDelta": [-20, 10], "pivot": [0, 1]},
            {"type": "ParticleSystem", "loop": false, "duration": 2, "startDelayMultiplier": 0.5,
             "scalingMode": 0, "simulationSpeed": 1.5, "playOnAwake": false, "emissionRateOverTime": 4,
             "startLifetime": 0.75, "maxParticles": 16},
            {"type": "Animator", "speed": 0.5, "states": [
                {"name": "idle", "length": 1, "loop": true}, {"name": "wave", "length": 2, "layer": 2},
                {"name": "walk", "length": 0.5}]}
        ]}]})");
    const auto* scaler = root.Get<engine::CanvasScaler>();
    ASSERT_NE(scaler, nullptr);
    EXPECT_EQ(scaler->referenceResolution, glm::vec2(540, 960));
    EXPECT_EQ(scaler->matchWidthOrHeight, 1.0f);
    const auto* camera = root.Get<engine::Camera>();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->fieldOfView, 40.0f);
    EXPECT_EQ(camera->nearClip, 0.1f);
    EXPECT_EQ(camera->farClip, 50.0f);
    EXPECT_TRUE(camera->orthographic);
    EXPECT_EQ(camera->orthographicSize, 3.0f);
    EXPECT_EQ(engine::Camera::Main(e()), camera);

    SceneObject& panel = root.child(0);
    const auto* node = panel.Get<engine::RectNode>();
    ASSERT_NE(node, nullptr);
    // The panel's node finds its parent through the object tree; the description only nests the
    // two objects.
    EXPECT_EQ(node->parentNode(), root.Get<engine::RectNode>());
    EXPECT_EQ(node->anchorMin, glm::vec2(0, 0));
    EXPECT_EQ(node->anchorMax, glm::vec2(1, 0.5f));
    EXPECT_EQ(node->anchoredPosition, glm::vec2(4, 5));
    EXPECT_EQ(node->sizeDelta, glm::vec2(-20, 10));
    EXPECT_EQ(node->pivot, glm::vec2(0, 1));
    // At 2 pixels per unit the 1080 pixels of width are 540 units. The anchors span the full
    // width, 0 to 1, and the sizeDelta of -20 takes off 20, which leaves 520.
    EXPECT_EQ(node->rect().width, 1080.0f / 2 - 20);  // the screen's height fills 960 units: ×2

    const auto* ps = panel.Get<engine::ParticleSystem>();
    ASSERT_NE(ps, nullptr);
    EXPECT_FALSE(ps->loop);
    EXPECT_EQ(ps->duration, 2.0f);
    EXPECT_EQ(ps->startDelayMultiplier, 0.5f);
    // Enums are given as integers in a description; 0 is Hierarchy.
    EXPECT_EQ(ps->scalingMode, engine::ParticleScalingMode::Hierarchy);
    EXPECT_EQ(ps->simulationSpeed, 1.5f);
    EXPECT_FALSE(ps->playOnAwake);
    EXPECT_EQ(ps->emissionRateOverTime, 4.0f);
    EXPECT_EQ(ps->startLifetime, 0.75f);
    EXPECT_EQ(ps->maxParticles, 16);

    auto* animator = panel.Get<engine::Animator>();
    ASSERT_NE(animator, nullptr);
    EXPECT_EQ(animator->speed, 0.5f);
    ASSERT_EQ(animator->layerCount(), 3);  // up to the highest layer named
    // "idle" is the first state described for layer 0 and so the one the layer starts in. A state
    // without a "layer" goes to layer 0, as "idle" and "walk" do here.
    const engine::AnimatorStateInfo idle = animator->GetCurrentStateInfo(0);
    EXPECT_EQ(idle.shortNameHash, engine::Animator::StringToHash("idle"));
    EXPECT_TRUE(idle.loop);
    EXPECT_EQ(idle.length, 1.0f);
    // Play finds "walk" only if it was added beside "idle" and did not replace it.
    EXPECT_TRUE(animator->Play(engine::Animator::StringToHash("walk"), 0));  // added after idle on layer 0
    EXPECT_EQ(animator->GetCurrentStateInfo(1).shortNameHash, 0);           // a layer without states
    EXPECT_EQ(animator->GetCurrentStateInfo(2).shortNameHash, engine::Animator::StringToHash("wave"));
}

// Every case has to fail with the path of the offending member, such as
// children[1].components[0].size, and has to do so before any object is made.
TEST_F(PrefabTest, RefusesDamagedDescriptionsNamingTheAssetAndTheMember) {
    // Left open after its comma, so that each case adds the one member under test and the closing
    // brace.
    const std::string head = R"({"format": 1, "name": "x", )";
    struct Case {
        std::string json;
        std::string error;  // expected in the text, after `prefab "fx/hit.json": `
    };
    // Some cases sit at the edge of a number type. 1e400 is too large for a double and fails as
    // JSON, while 1e39 fits a double but not a float and fails at its member. 3e38 fits a float,
    // but the length of a quaternion made from two of them overflows when squared.
    // 18446744073709551615 is 2^64 - 1, which would become -1 if it were narrowed before the range
    // check. 1.0 is no integer even though its value is whole.
    const std::vector<Case> cases = {
        {"", "empty description"},
        {"{\"format\": 1,", "invalid JSON"},
        {"[1]", "expected an object, got an array"},
        {"{\"format\": 1, \"name\": \"x\", \"position\": [1e400, 0, 0]}", "invalid JSON"},
        {R"({"name": "x"})", "format: required member missing"},
        {R"({"format": 2, "name": "x"})", "format: expected 1"},
        {R"({"format": "1", "name": "x"})", "format: expected 1"},
        {R"({"format": 1})", "name: required member missing"},
        {R"({"format": 1, "name": ""})", "name: expected a non-empty string"},
        {R"({"format": 1, "name": 5})", "name: expected a string, got an integer"},
        {R"({"format": 1, "name": "x", "name": "y"})", "name: member given more than once"},
        {head + R"("childern": []})", "childern: unknown member"},
        {head + R"("children": [{"format": 1, "name": "c"}]})", "children[0].format: unknown member"},
        {head + R"("active": "yes"})", "active: expected a boolean, got a string"},
        {head + R"("active": null})", "active: expected a boolean, got null"},
        {head + R"("layer": "Hitbox"})", "layer: unknown layer \"Hitbox\""},
        {head + R"("layer": 32})", "layer: expected a layer name or an integer from 0 to 31"},
        {head + R"("layer": -1})", "layer: expected a layer name or an integer from 0 to 31"},
        {head + R"("layer": 8.5})", "layer: expected a layer name or an integer from 0 to 31"},
        {head + R"("position": [1, 2]})", "position: expected an array of 3 numbers"},
        {head + R"("position": [1, 2, 3, 4]})", "position: expected an array of 3 numbers"},
        {head + R"("position": {"x": 1}})", "position: expected an array of 3 numbers"},
        {head + R"("position": [1, "2", 3]})", "position[1]: expected a number, got a string"},
        {head + R"("scale": [1, 1, 1e39]})", "scale[2]: expected a finite number"},
        {head + R"("euler": [0, 0, 0], "rotation": [0, 0, 0, 1]})", "rotation: not allowed together with \"euler\""},
        {head + R"("rotation": [0, 0, 0, 0]})", "rotation: expected a quaternion of non-zero, finite length"},
        {head + R"("rotation": [3e38, 3e38, 0, 0]})", "rotation: expected a quaternion of non-zero, finite length"},
        {head + R"("rotation": [0, 0, 1]})", "rotation: expected an array of 4 numbers"},
        {head + R"("components": {}})", "components: expected an array, got an object"},
        {head + R"("components": [5]})", "components[0]: expected an object, got an integer"},
        {head + R"("components": [{}]})", "components[0].type: required member missing"},
        {head + R"("components": [{"type": "Boxcollider"}]})",
         "components[0].type: unknown component type \"Boxcollider\""},
        {head + R"("components": [{"type": "BoxCollider", "Size": [1, 1, 1]}]})", "components[0].Size: unknown member"},
        {head + R"("components": [{"type": "BoxCollider", "size": [1, -1, 1]}]})",
         "components[0].size[1]: expected a number of at least 0"},
        {head + R"("components": [{"type": "BoxCollider", "isTrigger": 1}]})",
         "components[0].isTrigger: expected a boolean, got an integer"},
        {head + R"("components": [{"type": "CapsuleCollider", "direction": 3}]})",
         "components[0].direction: expected an integer from 0 to 2"},
        {head + R"("components": [{"type": "CapsuleCollider", "direction": 1.0}]})",
         "components[0].direction: expected an integer, got a number"},
        {head + R"("components": [{"type": "CapsuleCollider", "direction": 18446744073709551615}]})",
         "components[0].direction: expected an integer from 0 to 2"},
        {head + R"("components": [{"type": "CapsuleCollider", "radius": -0.5}]})",
         "components[0].radius: expected a number of at least 0"},
        {head + R"("components": [{"type": "RigidBody", "mass": 0}]})",
         "components[0].mass: expected a positive number"},
        {head + R"("components": [{"type": "RigidBody", "constraints": 1}]})",
         "components[0].constraints: expected a sum of RigidBodyConstraints bits"},
        {head + R"("components": [{"type": "RigidBody", "collisionDetectionMode": 4}]})",
         "components[0].collisionDetectionMode: expected an integer from 0 to 3"},
        {head + R"("components": [{"type": "ParticleSystem", "scalingMode": 3}]})",
         "components[0].scalingMode: expected an integer from 0 to 2"},
        {head + R"("components": [{"type": "ParticleSystem", "duration": 0}]})",
         "components[0].duration: expected a number of at least 0.05"},
        {head + R"("components": [{"type": "ParticleSystem", "maxParticles": -1}]})",
         "components[0].maxParticles: expected an integer from 0 to"},
        {head + R"("components": [{"type": "Animator", "states": [{"name": "idle"}]}]})",
         "components[0].states[0].length: required member missing"},
        {head + R"("components": [{"type": "Animator", "states": [{"name": "a", "length": 1, "layer": 32}]}]})",
         "components[0].states[0].layer: expected an integer from 0 to 31"},
        {head + R"("components": [{"type": "Animator", "states": [{"name": "a", "length": 1},
            {"name": "a", "length": 2, "layer": 0}]}]})",
         "components[0].states[1].name: layer 0 has a state \"a\" already"},
        {head + R"("components": [{"type": "Animator", "states": [{"name": "a", "length": 1, "speed": 2}]}]})",
         "components[0].states[0].speed: unknown member"},
        {head + R"("components": [{"type": "Camera", "fieldOfView": 180}]})",
         "components[0].fieldOfView: expected a number from 0.01 to 179"},
        {head + R"("components": [{"type": "Camera", "farClip": -1}]})",
         "components[0].farClip: expected a number of at least 0"},
        {head + R"("components": [{"type": "CanvasScaler", "referenceResolution": [1080, 0]}]})",
         "components[0].referenceResolution[1]: expected a number of at least 1"},
        {head + R"("components": [{"type": "CanvasScaler", "matchWidthOrHeight": 1.5}]})",
         "components[0].matchWidthOrHeight: expected a number from 0 to 1"},
        {head + R"("components": [{"type": "RectNode", "anchorMax": [1, 2]}]})",
         "components[0].anchorMax[1]: expected a number from 0 to 1"},
        {head + R"("components": [{"type": "RectNode", "pivot": [0.5, 0.5, 0]}]})",
         "components[0].pivot: expected an array of 2 numbers"},
        {head + R"("components": [{"type": "PrefabTest.Marker", "enabled": true}]})",
         "components[0].enabled: unknown member (\"PrefabTest.Marker\" takes no settings)"},
        {head + R"("components": [{"type": "PrefabTest.NeedsArgument"}]})",
         "components[0].type: \"PrefabTest.NeedsArgument\" cannot be made without arguments"},
        {head + R"("components": [{"type": "PrefabTest.Inspector"}]})", "components[0].tag: required member missing"},
        // The error of a deep member, after valid siblings that would have made objects.
        {head + R"("components": [{"type": "BoxCollider"}], "children": [{"name": "a"},
            {"name": "b", "components": [{"type": "BoxCollider", "size": 1}]}]})",
         "children[1].components[0].size: expected an array of 3 numbers"},
        {Nested(Prefab::kMaxDepth + 1), "objects nest deeper than 64 levels"},
        {Wide(Prefab::kMaxObjects), "children[9999]: more than 10000 objects"},
    };
    // Serves as the parent in the second call of each case, and as the one object that has to be
    // left at the end.
    SceneObject& holder = e().CreateObject("holder");
    for (const Case& c : cases) {
        const std::string error = ErrorOf(c.json);
        // Searching backwards from position 0 can only match at the start, so this tests that the
        // text begins with the asset's name. The case's own text may stand anywhere, which lets
        // the maxParticles case leave out the upper limit.
        EXPECT_EQ(error.rfind("prefab \"fx/hit.json\": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.json << "\n  gave: " << error;
        // The same description again, now under a parent, where objects left behind would show as
        // the holder's children and not as roots.
        EXPECT_THROW(Prefab::Instantiate(e(), "fx/hit.json", c.json, &holder), PrefabError);
    }
    EXPECT_EQ(e().RootObjects().size(), 1u);  // only the holder, with nothing under it
    EXPECT_EQ(holder.childCount(), 0u);
    // No component was created on the way to an error, not even one that comes before the damaged
    // member.
    EXPECT_TRUE(calls.empty());
}

// The counterpart of the last two refused cases: exactly at the limits a tree is taken.
// Wide(kMaxObjects - 1) has 9999 children and the root, so 10000 objects; one child more is
// refused above, at index 9999.
TEST_F(PrefabTest, TakesTreesUpToTheLimits) {
    EXPECT_EQ(Prefab::Parse("deep", Nested(Prefab::kMaxDepth)).objectCount(), 64u);
    EXPECT_EQ(Prefab::Parse("wide", Wide(Prefab::kMaxObjects - 1)).objectCount(), Prefab::kMaxObjects);
}

// Parents are created before their children, and each component is enabled right after its
// creation, before the next one is created. "a1" has no component and so leaves no trace but the
// count of children.
TEST_F(PrefabTest, CreationCallsComeOnceTheWholeTreeIsSetUp) {
    const std::string json = R"({"format": 1, "name": "root",
        "components": [{"type": "PrefabTest.Inspector", "tag": "root"}],
        "children": [
            {"name": "a", "components": [{"type": "BoxCollider", "size": [7, 1, 1]},
                                         {"type": "PrefabTest.Inspector", "tag": "a"}],
             "children": [{"name": "a1"}]},
            {"name": "off", "active": false, "components": [{"type": "PrefabTest.Inspector", "tag": "off"}]}
        ]})";
    Prefab::Instantiate(e(), "ordered", json);
    // Children and settings are there before the first OnCreated; an inactive object's
    // components are created but not enabled.
    EXPECT_EQ(Take(), (Calls{"root create children=2", "root enable", "a create children=1 box.x=7", "a enable",
                             "off create children=0"}));

    // Inside a scene builder, creation waits for the builder to return, as for the scene's own.
    e().RegisterScene(0, [&](engine::Engine& engine) {
        // The builder refers to the test's local `json`, which works because the scene is loaded
        // and built while this test still runs.
        Prefab::Instantiate(engine, "ordered", json);
        // Noted after Instantiate has returned and before "root create", which shows that the
        // calls wait for the end of the builder and not just of Instantiate.
        calls.push_back("built");
    });
    // LoadScene only asks for the change; the frame carries it out, so "#", the frame's own note,
    // comes first. The tree made above goes with the old scene, children before their parent.
    // "off" is destroyed without a disable, as it was never enabled.
    e().LoadScene(0);
    Frame();
    EXPECT_EQ(Take(), (Calls{"#", "a disable", "a destroy", "off destroy", "root disable", "root destroy", "built",
                             "root create children=2", "root enable", "a create children=1 box.x=7", "a enable",
                             "off create children=0"}));
}

// A creation call that makes another prefab: the inner tree's creation calls come inside it, in
// their order, and the outer tree's go on after it, each component once.
TEST_F(PrefabTest, APrefabMadeInACreationCallIsCreatedInsideIt) {
    // Makes its inner prefab under its own object from within OnCreated, while the outer tree's
    // creation calls are still under way. Its two notes frame whatever the inner Instantiate sets
    // off.
    struct Nester : engine::Component {
        Nester(Calls& calls, std::string inner) : calls(calls), inner(std::move(inner)) {}
        void OnCreated() override {
            calls.push_back("nest create");
            Prefab::Instantiate(engine::Engine::Get(), "inner", inner, &object());
            // Counts the children after Instantiate has returned, so the inner root has to be
            // attached by then.
            calls.push_back("nest made children=" + std::to_string(object().childCount()));
        }
        Calls& calls;
        std::string inner;
    };
    const std::string inner = R"({"format": 1, "name": "in", "components": [
        {"type": "PrefabTest.Inspector", "tag": "i1"}, {"type": "BoxCollider", "size": [3, 1, 1]},
        {"type": "PrefabTest.Inspector", "tag": "i2"}]})";
    // The reader and the function it returns refer to the local `inner`, so both have to be done
    // with before the test ends; that is why the type is unregistered right after the one use.
    PrefabComponents::Register("PrefabTest.Nester", [&](PrefabObject&) -> engine::PrefabApply {
        return [&](SceneObject& o) { o.Add<Nester>(calls, inner); };
    });
    Prefab::Instantiate(e(), "outer", R"({"format": 1, "name": "root",
        "components": [{"type": "PrefabTest.Inspector", "tag": "r"}],
        "children": [{"name": "a", "components": [{"type": "PrefabTest.Nester"},
                                                  {"type": "PrefabTest.Inspector", "tag": "a"}]},
                     {"name": "b", "components": [{"type": "PrefabTest.Inspector", "tag": "b"}]}]})");
    PrefabComponents::Unregister("PrefabTest.Nester");
    // The box has no calls of its own and is made at once; the others wait for the whole tree.
    using engine::detail::OverridesNoCall;
    // Pins down at compile time what the expected order rests on: the box counts as a component
    // without calls, the two test components do not.
    static_assert(OverridesNoCall<engine::BoxCollider>() && !OverridesNoCall<Inspector>() &&
                  !OverridesNoCall<Nester>());
    // "i1" already sees box.x=3 although the box comes after it in the description, because the
    // box did not wait. "a" counts one child, the inner root, which the Nester before it on the
    // same object has made. Had the outer calls been queued together with the inner ones, "a
    // create" would stand before "nest made".
    EXPECT_EQ(Take(), (Calls{"r create children=2", "r enable", "nest create", "i1 create children=0 box.x=3",
                             "i1 enable", "i2 create children=0 box.x=3", "i2 enable", "nest made children=1",
                             "a create children=1", "a enable", "b create children=0", "b enable"}));
}

TEST_F(PrefabTest, AFailureWhileBuildingLeavesNothingBehind) {
    // The third object's component fails: at its addition, or in its OnCreated with a script
    // runtime's error. Destruction calls go to what was created.
    const auto json = [](const std::string& fail) {
        // The failing component sits on the last object, with "c" behind it. So there is something
        // created to undo and something that must not be created any more.
        return R"({"format": 1, "name": "root", "components": [{"type": "PrefabTest.Inspector", "tag": "root"}],
            "children": [{"name": "a", "components": [{"type": "PrefabTest.Inspector", "tag": "a"}]},
                         {"name": "b", "components": [{"type": "PrefabTest.Inspector", "tag": "b", "fail": ")" +
               fail + R"("}, {"type": "PrefabTest.Inspector", "tag": "c"}]}]})";
    };
    SceneObject& holder = e().CreateObject("holder");
    for (SceneObject* parent : {static_cast<SceneObject*>(nullptr), &holder}) {
        // The failure comes while components are still being added, before the first creation
        // call. The half-built tree therefore goes without a single call, and the exception
        // reaches the caller unchanged.
        EXPECT_THROW(Prefab::Instantiate(e(), "broken", json("apply"), parent), std::runtime_error);
        EXPECT_EQ(Take(), Calls{});

        // "b" has noted its creation and then thrown, so it is destroyed but not disabled, as it
        // was never enabled. "c" was added but never created and gets no call at all. The children
        // are taken down before the root.
        EXPECT_THROW(Prefab::Instantiate(e(), "broken", json("script"), parent), ScriptError);
        EXPECT_EQ(Take(), (Calls{"root create children=2", "root enable", "a create children=0", "a enable",
                                 "b create children=0", "a disable", "a destroy", "b destroy", "root disable",
                                 "root destroy"}));
        // Only the holder is left, whether the failed tree was to be a root or the holder's child.
        EXPECT_EQ(e().RootObjects().size(), 1u);
        EXPECT_EQ(holder.childCount(), 0u);
    }
    Frame();  // nothing is left for the frame to trip on
    EXPECT_EQ(Take(), Calls{"#"});

    // A failure of the component's own (a std::exception) is logged as for every OnCreated, and
    // the tree stays.
    SceneObject& kept = Prefab::Instantiate(e(), "broken", json("std"));
    EXPECT_TRUE(log_.contains("inspector failed"));
    // Child 1 is "b". It keeps both its components, the one whose creation failed and "c".
    EXPECT_EQ(kept.child(1).componentCount(), 2u);
    // Creation went on after the failure, as the component behind the failed one was still created
    // and enabled.
    EXPECT_EQ(Take().back(), "c enable");
}

// Load reads the description through the asset reader it is handed: bytes are parsed under the
// asset's name, none is "no such asset" naming it, and a read that fails passes on as it is.
TEST_F(PrefabTest, LoadsThroughTheAssetReaderItIsHanded) {
    const auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    // Stands in for an asset catalogue with all three outcomes a reader can have: bytes, nothing
    // for an unknown name, and an exception of its own.
    const engine::AssetReader read = [&](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
        if (name == "fx/hit.json") return bytes(R"({"format": 1, "name": "Hit", "children": [{"name": "Spark"}]})");
        if (name == "fx/bad.json") return bytes(R"({"format": 1})");
        if (name == "fx/lost.json") throw engine::PlatformError(engine::ErrorKind::IO, "fx/lost.json: pack damaged");
        return std::nullopt;
    };
    const Prefab hit = Prefab::Load(read, "fx/hit.json");
    EXPECT_EQ(hit.assetName(), "fx/hit.json");
    EXPECT_EQ(hit.objectCount(), 2u);
    EXPECT_EQ(hit.Instantiate(e()).name(), "Hit");

    // The three errors have different sources: Load itself for a missing asset, the parser for a
    // damaged description, and the reader, whose exception must arrive with its own kind and
    // without the "prefab" prefix.
    struct Case {
        const char* asset;
        engine::ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {"fx/none.json", engine::ErrorKind::NotFound, "no asset \"fx/none.json\" in the catalogue"},
        {"fx/bad.json", engine::ErrorKind::InvalidArgument, "prefab \"fx/bad.json\": name: required member missing"},
        {"fx/lost.json", engine::ErrorKind::IO, "fx/lost.json: pack damaged"},
    };
    for (const Case& c : cases) {
        try {
            Prefab::Load(read, c.asset);
            ADD_FAILURE() << c.asset << " loaded";
        } catch (const engine::PlatformError& err) {
            EXPECT_EQ(err.kind(), c.kind) << c.asset;
            EXPECT_NE(std::string(err.what()).find(c.message), std::string::npos) << err.what();
        }
    }
}

TEST_F(PrefabTest, ReadersCanBeRegisteredReplacedAndRemoved) {
    const std::string json = R"({"format": 1, "name": "x", "components": [{"type": "PrefabTest.Marker"}]})";
    // A reader takes precedence over the ComponentTypes entry of the same name.
    PrefabComponents::Register("PrefabTest.Marker", [](PrefabObject& s) -> engine::PrefabApply {
        // Int takes the member's name and its allowed range, here 1 to 3, and gives nothing if the
        // member is absent, which then counts as 1.
        const auto count = s.Int("count", 1, 3).value_or(1);
        return [count](SceneObject& o) {
            // Adds to the same object each time; an object may hold several components of one
            // type.
            for (int i = 0; i < count; ++i) o.Add<Marker>();
        };
    });
    EXPECT_TRUE(PrefabComponents::Has("PrefabTest.Marker"));
    const std::string three =
        R"({"format": 1, "name": "x", "components": [{"type": "PrefabTest.Marker", "count": 3}]})";
    EXPECT_EQ(Prefab::Instantiate(e(), "m", three).componentCount(), 3u);
    // The result tells whether there was a reader to remove, so the second call gives false. The
    // ComponentTypes entry of the same name is not touched.
    EXPECT_TRUE(PrefabComponents::Unregister("PrefabTest.Marker"));
    EXPECT_FALSE(PrefabComponents::Unregister("PrefabTest.Marker"));
    EXPECT_EQ(Prefab::Instantiate(e(), "m", json).componentCount(), 1u);  // the factory again
    // With the reader gone, "count" belongs to nobody and is refused: a component made by its
    // factory takes no settings.
    EXPECT_NE(ErrorOf(three).find("count: unknown member"), std::string::npos);

    // A free-form reader takes every member as it is.
    std::vector<std::string> seen;
    // Reading a member through Raw also counts as taking it, whatever its kind; members that no
    // one reads are refused as unknown. The keys come in the order of the description and include
    // "type".
    PrefabComponents::Register("PrefabTest.Script", [&seen](PrefabObject& s) -> engine::PrefabApply {
        for (std::string_view key : s.keys())
            if (const engine::json::Value* v = s.Raw(key))
                seen.push_back(std::string(key) + "=" + engine::json::Value::KindName(v->kind()));
        return [](SceneObject& o) { o.Add<Marker>(); };
    });
    // Parsing alone is enough here, as readers run during Parse; the returned function is never
    // called.
    Prefab::Parse("s", R"({"format": 1, "name": "x",
        "components": [{"type": "PrefabTest.Script", "speed": 2.5, "tags": ["a"], "owner": {"id": 1}}]})");
    // The reader writes into the local `seen`, so it is removed before that goes out of scope.
    PrefabComponents::Unregister("PrefabTest.Script");
    EXPECT_EQ(seen, (std::vector<std::string>{"type=a string", "speed=a number", "tags=an array", "owner=an object"}));
}

}  // namespace
}  // namespace qor::test
