// The pose of a scene object: position, rotation and scale relative to its parent (local) and
// to the world, and conversions of points and directions between the two spaces.
//
// Conventions (the whole engine uses these):
//   Axes: +X right, +Y up, +Z forward (a left-handed basis). An object's forward is its
//   rotation applied to +Z, its up to +Y, its right to +X.
//   Euler angles are in degrees: x about the right axis (pitch), y about the up axis (yaw),
//   z about the forward axis (roll), composed as  rotation = yaw(y) · pitch(x) · roll(z),
//   i.e. roll is applied to a vector first and yaw last. Positive angles: yaw +90 turns
//   forward (+Z) to right (+X); pitch +90 turns forward to down (−Y); roll +90 turns right
//   (+X) to up (+Y).
//   Angles read back are wrapped into [0, 360). At pitch ±90 (gimbal lock) yaw and roll turn
//   about the same axis; the reading then puts the whole turn into yaw and gives roll 0.
//   A world matrix is parent world · translate(position) · rotate(rotation) · scale(scale).
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace qor::engine {

class SceneObject;

// Euler angles (degrees, the convention above) to a unit quaternion and back.
glm::quat QuatFromEuler(const glm::vec3& degrees);
glm::vec3 EulerFromQuat(const glm::quat& rotation);

// Owned by its SceneObject; the parent is the object's parent. World values are computed from
// the parent chain on every call (nothing is cached).
class Transform {
public:
    SceneObject& object() const noexcept { return *object_; }

    // Relative to the parent (to the world for a root object).
    const glm::vec3& localPosition() const noexcept { return localPosition_; }
    const glm::quat& localRotation() const noexcept { return localRotation_; }
    const glm::vec3& localScale() const noexcept { return localScale_; }
    glm::vec3 localEuler() const { return EulerFromQuat(localRotation_); }
    void SetLocalPosition(const glm::vec3& p) noexcept { localPosition_ = p; }
    void SetLocalRotation(const glm::quat& q);  // normalised on the way in
    void SetLocalScale(const glm::vec3& s) noexcept { localScale_ = s; }
    void SetLocalEuler(const glm::vec3& degrees) { localRotation_ = QuatFromEuler(degrees); }

    // In the world.
    glm::vec3 worldPosition() const;
    glm::quat worldRotation() const;
    glm::vec3 worldEuler() const { return EulerFromQuat(worldRotation()); }
    void SetWorldPosition(const glm::vec3& p);
    void SetWorldRotation(const glm::quat& q);
    void SetWorldEuler(const glm::vec3& degrees) { SetWorldRotation(QuatFromEuler(degrees)); }

    // World directions of the object's axes (unit length).
    glm::vec3 forward() const;
    glm::vec3 up() const;
    glm::vec3 right() const;
    // Turns the object so that its forward points along `direction` (world) with no roll: yaw and
    // pitch taken from the direction. A zero direction leaves the rotation as it is.
    void SetForward(const glm::vec3& direction);

    glm::mat4 localMatrix() const;  // parent space ← local space
    glm::mat4 worldMatrix() const;  // world ← local space
    glm::mat4 inverseWorldMatrix() const;

    // Points take position, rotation and scale; directions only rotation (length kept).
    glm::vec3 LocalToWorldPoint(const glm::vec3& p) const;
    glm::vec3 WorldToLocalPoint(const glm::vec3& p) const;
    glm::vec3 LocalToWorldDirection(const glm::vec3& d) const;
    glm::vec3 WorldToLocalDirection(const glm::vec3& d) const;

private:
    friend class SceneObject;
    explicit Transform(SceneObject& object) noexcept : object_(&object) {}

    SceneObject* object_;                           // the owner; never null
    glm::vec3 localPosition_{0.0f};
    glm::quat localRotation_{1.0f, 0.0f, 0.0f, 0.0f};  // identity (w first)
    glm::vec3 localScale_{1.0f};
};

}  // namespace qor::engine
