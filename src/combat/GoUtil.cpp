/*
 * Packs loose floats into vectors and quaternions and hands them to the engine's transforms, rigid
 * bodies, raycast and cameras. The helpers that turn an object work out a direction first and give
 * it to SetForward, usually by way of Normalise, which makes a degenerate direction zero instead
 * of dividing by almost nothing. Nothing is remembered between calls except the grid layer mask,
 * which the downward ground raycast uses.
 */
#include "combat/GoUtil.h"

#include <cmath>
#include <limits>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "platform/engine/physics/Physics.h"
#include "platform/engine/scene/Camera.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/RectNode.h"
#include "platform/engine/scene/Rendering.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/scene/Transform.h"

namespace qor {
namespace {

// Shared by Normalise and ControlVecStep, so both agree on which vectors are too short to have a
// direction.
constexpr float kNormaliseEpsilon = 1e-5f;

glm::vec3 Normalise(const glm::vec3& v) {
    const float length = glm::length(v);
    // The test comes before the division because a zero length would give NaN components. For
    // example (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
    return length < kNormaliseEpsilon ? glm::vec3(0.0f) : v / length;
}

}  // namespace

std::uint32_t GoUtil::Layer2DDungeonGridMask() {
    // The lookup runs once and its result is kept, so the layer has to be named before the first
    // call. The & 31 keeps the shift count below the width of the 32-bit value: layer 9 gives 512,
    // and a negative number such as -1 would select bit 31.
    static const std::uint32_t mask = 1u << (static_cast<unsigned>(engine::NameToLayer("2DDungeonGrid")) & 31u);
    return mask;
}

// ---- Direct setters ------------------------------------------------------------------------

void GoUtil::SetTransformPosition3(engine::Transform& t, float x, float y, float z) { t.SetWorldPosition({x, y, z}); }

void GoUtil::SetTransformFrowardNotNormalize(engine::Transform& t, float x, float y, float z) {
    t.SetForward(Normalise({x, y, z}));
}

void GoUtil::SetTransformEulerAngles(engine::Transform& t, float x, float y, float z) { t.SetWorldEuler({x, y, z}); }

void GoUtil::SetTransformLocalEulerAngles(engine::Transform& t, float x, float y, float z) {
    t.SetLocalEuler({x, y, z});
}

void GoUtil::SetTransformLocalPosition3(engine::Transform& t, float x, float y, float z) {
    t.SetLocalPosition({x, y, z});
}

void GoUtil::SetTransformLocalRotation(engine::Transform& t, float x, float y, float z, float w) {
    t.SetLocalRotation(glm::quat(w, x, y, z));  // glm takes w first
}

void GoUtil::SetTransformLocalScale(engine::Transform& t, float x, float y, float z) { t.SetLocalScale({x, y, z}); }

void GoUtil::SetTransformLocalPosEulerScale(engine::Transform& t, float px, float py, float pz, float rx, float ry,
                                            float rz, float sx, float sy, float sz) {
    t.SetLocalPosition({px, py, pz});
    t.SetLocalEuler({rx, ry, rz});
    t.SetLocalScale({sx, sy, sz});
}

void GoUtil::SetTransformLocalPosScale(engine::Transform& t, float px, float py, float pz, float sx, float sy,
                                       float sz) {
    t.SetLocalPosition({px, py, pz});
    t.SetLocalScale({sx, sy, sz});
}

// ---- Placing and turning -------------------------------------------------------------------

std::array<float, 8> GoUtil::GetSpaceCellParam(engine::Transform& transform) {
    const glm::vec3 p = transform.worldPosition();
    const glm::vec3 f = transform.forward();
    const glm::vec3& s = transform.localScale();
    // World y and z change places, so the two ground coordinates come first and the height third;
    // the forward's y is left out.
    return {p.x, p.z, p.y, f.x, f.z, s.z, s.x, s.y};
}

void GoUtil::SetNotFollowEffectTransform(engine::Transform& transform, engine::Transform& setting_transform, float px,
                                         float py, float pz, float rx, float ry, float rz, float sx, float sy,
                                         float sz) {
    transform.SetWorldPosition(setting_transform.LocalToWorldPoint({px, py, pz}));
    // The offset must stand on the right of the product: on the left, the Euler angles would turn
    // about the world axes instead of the reference's own.
    transform.SetWorldRotation(setting_transform.worldRotation() * engine::QuatFromEuler({rx, ry, rz}));
    // Relative to the parent `transform` already has; the scale of `setting_transform` is not
    // multiplied in here.
    transform.SetLocalScale({sx, sy, sz});
}

// Measures the angle between the two directions, then either snaps to the target or rotates by
// `step` about their common normal. From forward (0, 0, 1) toward (1, 0, 0) with step 0.5 the
// angle is about 1.571, the axis is (0, 1, 0), and the result is about (0.479, 0, 0.878). The
// angle is unsigned, so a negative step would turn away from the target.
void GoUtil::ControlVecStep(engine::Transform& transform, float x, float /*y*/, float z, float step) {
    const glm::vec3 current = transform.forward();
    const glm::vec3 target(x, 0.0f, z);
    const float currentLength = glm::length(current);
    const float targetLength = glm::length(target);
    glm::vec3 turned = current;
    if (currentLength >= kNormaliseEpsilon && targetLength >= kNormaliseEpsilon) {
        const glm::vec3 from = current / currentLength, to = target / targetLength;
        // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
        // NaN fails the `angle <= step` test, so without the clamp an object already on target
        // would be turned a whole step about world up.
        const float angle = std::acos(glm::clamp(glm::dot(from, to), -1.0f, 1.0f));
        if (angle <= step) {
            turned = to * currentLength;
        } else {
            // The turn is about the axis normal to both; directly opposite ones (both horizontal,
            // since the target is) turn about world up.
            const glm::vec3 normal = glm::cross(from, to);
            const float normalLength = glm::length(normal);
            const glm::vec3 axis = normalLength >= kNormaliseEpsilon ? normal / normalLength : glm::vec3(0, 1, 0);
            turned = glm::angleAxis(step, axis) * current;
        }
    }
    transform.SetForward(Normalise(turned));
}

void GoUtil::ForwardAttacker(engine::Transform& atk_transform, engine::Transform& self_transform) {
    // Uses only the attacker's direction, not its position, so the result is the same wherever the
    // two stand. The flattened vector is passed on without Normalise, so its length falls as the
    // attacker pitches: 0.5 at 60 degrees.
    const glm::vec3 f = -atk_transform.forward();
    self_transform.SetForward({f.x, 0.0f, f.z});
}

void GoUtil::AimAt(engine::Transform& self_transform, engine::Transform& aim) {
    glm::vec3 d = aim.worldPosition() - self_transform.worldPosition();
    // Dropping the height before normalising keeps the object upright: an offset of (3, 5, 4)
    // gives the forward (0.6, 0, 0.8).
    d.y = 0.0f;
    self_transform.SetForward(Normalise(d));
}

void GoUtil::SetFlyTransform(engine::Transform& owner_transform, engine::Transform& obj_transform, bool is_follow,
                             float ox, float oy, float oz, float ex, float ey) {
    // Has to come first for the unattached case, which adds ex and ey to the angles that result
    // from it; the attached case replaces the rotation altogether.
    obj_transform.SetForward(owner_transform.forward());
    if (is_follow) {
        // The parent is set before the local position and angles, since those are measured from
        // whatever parent the object has.
        obj_transform.object().SetParent(&owner_transform.object(), true);
        obj_transform.SetLocalPosition({ox, oy, oz});
        obj_transform.SetLocalEuler({ex, ey, 0.0f});
        return;
    }
    obj_transform.SetWorldPosition(owner_transform.LocalToWorldPoint({ox, oy, oz}));
    // Read back after SetForward, so the angles already hold the owner's direction: under an
    // unrotated parent, an owner yaw of 90 with ey 10 ends at yaw 100.
    const glm::vec3 e = obj_transform.localEuler();
    obj_transform.SetLocalEuler({e.x + ex, e.y + ey, e.z});
}

bool GoUtil::IsFaceTo(engine::Transform& self, engine::Transform& other) {
    const glm::vec3 f = self.forward(), g = other.forward();
    // The sign of the dot product alone decides: +Z against -Z gives -1 and true, +Z against +X
    // gives 0 and false. Positions play no part, so two objects standing back to back also count.
    return f.x * g.x + f.z * g.z < 0.0f;
}

// ---- Bodies and ground ---------------------------------------------------------------------

void GoUtil::AddBlockRigid(engine::SceneObject& role_root) {
    engine::RigidBody* body = role_root.Get<engine::RigidBody>();
    if (!body) body = &role_root.Add<engine::RigidBody>();
    body->useGravity = false;
    body->constraints = engine::RigidBodyConstraints::FreezeAll;
}

void GoUtil::InitBodyConstraints(engine::RigidBody& body, bool is_2d) {
    // Assigns the whole set, so constraints from before, such as the FreezeAll of AddBlockRigid,
    // are replaced and not added to.
    body.constraints = is_2d ? engine::RigidBodyConstraints::FreezeRotation | engine::RigidBodyConstraints::FreezePositionZ
                             : engine::RigidBodyConstraints::FreezeRotation;
}

float GoUtil::RayCastGridCapsule(engine::SceneObject& /*go*/, engine::CapsuleCollider& cap) {
    const glm::vec3 origin = cap.transform().worldPosition() + cap.center;
    const auto hit = engine::Raycast(origin, {0.0f, -1.0f, 0.0f}, std::numeric_limits<float>::infinity(),
                                     Layer2DDungeonGridMask());
    // Minus infinity compares lower than any real height, so a caller taking the higher of two
    // heights needs no special case for missing ground.
    return hit ? hit->point.y : -std::numeric_limits<float>::infinity();
}

void GoUtil::CapsuleControllerMove(engine::RigidBody& body, float x, float y, float z) {
    // The goal is computed from the transform's current position, so calls made before the body
    // has moved do not add up: (1, 0, 0) followed by (0, 0, 1) moves it by the second alone.
    body.MovePosition(body.transform().worldPosition() + glm::vec3(x, y, z));
    body.velocity = glm::vec3(0.0f);
}

void GoUtil::CapsuleControllerMoveLocal(engine::RigidBody& body, float x, float y, float z) {
    // The full rotation is applied, pitch and roll included. At yaw 90 a local (0, 0, 2) becomes
    // (2, 0, 0); a pitched body would also move vertically.
    const glm::vec3 v = body.transform().worldRotation() * glm::vec3(x, y, z);
    CapsuleControllerMove(body, v.x, v.y, v.z);
}

void GoUtil::ShakeSimple(std::int32_t numberOfShakes, float distance, float speed, bool multiplyByTimeScale) {
    engine::ShakeRequest request;
    request.numberOfShakes = numberOfShakes;
    request.positionAmplitude = {1, 1, 1};
    request.rotationAmplitude = {0, 0, 0};
    request.distance = distance;
    request.speed = speed;
    request.decay = 0;
    request.uiShakeFactor = 1;
    request.multiplyByTimeScale = multiplyByTimeScale;
    engine::Engine::Get().cameraShake().Shake(request);
}

std::array<float, 2> GoUtil::WorldToGuiPoint(engine::Camera& main, engine::CanvasScaler& cs, float wx, float wy,
                                             float wz) {
    const glm::vec3 p = main.WorldToScreenPoint({wx, wy, wz});
    const glm::vec2 r = cs.referenceResolution;
    const engine::Engine& e = main.object().engine();
    const auto w = static_cast<float>(e.screenWidth());
    const auto h = static_cast<float>(e.screenHeight());
    // Each axis is scaled on its own. On a 1920×1080 screen with a 1280×720 reference, pixel
    // (1440, 540) becomes 960 - 640 = 320 and 360 - 360 = 0. Since p.z is not looked at, a point
    // behind the camera yields coordinates too.
    return {p.x * (r.x / w) - 0.5f * r.x, p.y * (r.y / h) - 0.5f * r.y};
}

}  // namespace qor
