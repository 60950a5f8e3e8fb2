// Transform and movement helpers that the scripts call many times per frame: place, turn and move
// scene objects, set up bodies for the physics, and find the ground under a character. Plain
// numbers in and out; no allocation. Main thread only.
//
// Euler angles are in degrees in the engine's convention (Transform.h): x pitch about the right
// axis, y yaw about the up axis, z roll about the forward axis, composed as yaw · pitch · roll;
// yaw +90 turns forward (+Z) to right (+X), pitch +90 turns forward down. The game's vertical
// axis is world y and characters face horizontally.
//
// Normalising divides by the length; a vector shorter than 0.00001 becomes the zero vector. A
// zero forward direction (AimAt at a target straight above or below, ForwardAttacker behind a
// vertical attacker, SetTransformFrowardNotNormalize with degenerate input) is passed on to the
// engine unchanged, which then keeps the object's rotation as it is.
#pragma once

#include <array>
#include <cstdint>

namespace qor {

namespace engine {
class Camera;
class CanvasScaler;
class CapsuleCollider;
class RigidBody;
class SceneObject;
class Transform;
}  // namespace engine

class GoUtil {
public:
    GoUtil() = default;  // no state; the scripts may create one

    // Direct setters: each replaces every component of one property of `t`.
    static void SetTransformPosition3(engine::Transform& t, float x, float y, float z);  // world
    // Forward := (x, y, z) normalised; the caller need not normalise.
    static void SetTransformFrowardNotNormalize(engine::Transform& t, float x, float y, float z);
    static void SetTransformEulerAngles(engine::Transform& t, float x, float y, float z);       // world
    static void SetTransformLocalEulerAngles(engine::Transform& t, float x, float y, float z);
    static void SetTransformLocalPosition3(engine::Transform& t, float x, float y, float z);
    // The quaternion (x, y, z, w) as given (the engine normalises what it stores).
    static void SetTransformLocalRotation(engine::Transform& t, float x, float y, float z, float w);
    static void SetTransformLocalScale(engine::Transform& t, float x, float y, float z);
    // Local position, then local Euler angles, then local scale.
    static void SetTransformLocalPosEulerScale(engine::Transform& t, float px, float py, float pz, float rx, float ry,
                                               float rz, float sx, float sy, float sz);
    static void SetTransformLocalPosScale(engine::Transform& t, float px, float py, float pz, float sx, float sy,
                                          float sz);

    // World position, forward and local scale in the order the scripts read them:
    // P.x, P.z, P.y, F.x, F.z, S.z, S.x, S.y.
    static std::array<float, 8> GetSpaceCellParam(engine::Transform& transform);
    // Places `transform` once relative to `setting_transform` without attaching it: world position
    // the point p in the reference's local space, world rotation the reference's times the Euler
    // rotation r (applied in the reference's frame), local scale s.
    static void SetNotFollowEffectTransform(engine::Transform& transform, engine::Transform& setting_transform, float px,
                                            float py, float pz, float rx, float ry, float rz, float sx, float sy,
                                            float sz);
    // Turns the forward toward (x, 0, z) by at most `step` radians (y is not used); within `step`
    // of it the forward ends exactly along it. Opposite directions turn about world up; a zero
    // target leaves the direction as it is.
    static void ControlVecStep(engine::Transform& transform, float x, float y, float z, float step);
    // The hit role faces its attacker: forward := the attacker's forward negated, made horizontal.
    static void ForwardAttacker(engine::Transform& atk_transform, engine::Transform& self_transform);
    // Turns about the vertical axis only, toward `aim`'s position.
    static void AimAt(engine::Transform& self_transform, engine::Transform& aim);
    // Faces `obj_transform` its owner's way; then either attaches it to the owner at local position
    // o with local Euler angles (ex, ey, 0), or leaves it unattached at the owner-local point o
    // with ex and ey added to its local pitch and yaw.
    static void SetFlyTransform(engine::Transform& owner_transform, engine::Transform& obj_transform, bool is_follow,
                                float ox, float oy, float oz, float ex, float ey);
    // Makes the object an immovable blocker: its rigid body (added if missing) loses gravity and
    // has every position and rotation axis frozen; kinematic flag and mass stay as they are.
    static void AddBlockRigid(engine::SceneObject& role_root);
    // Rotation frozen about all axes; with `is_2d` the z position too (a body on the x–y plane).
    static void InitBodyConstraints(engine::RigidBody& body, bool is_2d);
    // The height of the nearest "2DDungeonGrid" collider straight below the capsule's centre (its
    // object's world position plus the unrotated, unscaled centre offset), or −infinity when
    // there is none. `go` is not read.
    static float RayCastGridCapsule(engine::SceneObject& go, engine::CapsuleCollider& cap);
    // Moves the body by (x, y, z) at the next physics step (latest call in a frame wins) and
    // zeroes its velocity.
    static void CapsuleControllerMove(engine::RigidBody& body, float x, float y, float z);
    // The same with (x, y, z) given in the body's facing (its world rotation).
    static void CapsuleControllerMoveLocal(engine::RigidBody& body, float x, float y, float z);
    // Whether the two face opposite ways: f.x·g.x + f.z·g.z < 0 for their forwards f and g (only
    // the horizontal parts count; perpendicular is not facing).
    static bool IsFaceTo(engine::Transform& self, engine::Transform& other);

    // Starts a shake of the game cameras (the engine's camera-shake facility): position
    // amplitude (1, 1, 1), no rotation, no decay, the screen UI shaking fully with them.
    static void ShakeSimple(std::int32_t numberOfShakes, float distance, float speed, bool multiplyByTimeScale);
    // A world point in the UI's design units: the camera's screen pixel (origin bottom-left,
    // y up) scaled to the scaler's reference resolution, with the origin moved to the screen
    // centre; the depth is dropped. Gives sx, sy.
    static std::array<float, 2> WorldToGuiPoint(engine::Camera& main, engine::CanvasScaler& cs, float wx, float wy,
                                                float wz);

private:
    // 1 << (number of the layer "2DDungeonGrid", taken modulo 32), computed on first use.
    static std::uint32_t Layer2DDungeonGridMask();
};

}  // namespace qor
