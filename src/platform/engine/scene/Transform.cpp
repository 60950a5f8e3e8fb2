#include "platform/engine/scene/Transform.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/engine/scene/SceneObject.h"

namespace qor::engine {
namespace {

const glm::vec3 kRight(1, 0, 0), kUp(0, 1, 0), kForward(0, 0, 1);

// Below this cosine of the pitch (about 0.06°) yaw and roll can no longer be told apart.
constexpr double kGimbalCos = 1e-3;

float WrapDegrees(double d) {
    d = std::fmod(d, 360.0);
    if (d < 0) d += 360.0;
    if (d >= 360.0 - 1e-4) d = 0.0;  // rounding just below a full turn reads as 0
    return static_cast<float>(d);
}

}  // namespace

glm::quat QuatFromEuler(const glm::vec3& degrees) {
    const glm::vec3 r = glm::radians(degrees);
    return glm::normalize(glm::angleAxis(r.y, kUp) * glm::angleAxis(r.x, kRight) * glm::angleAxis(r.z, kForward));
}

glm::vec3 EulerFromQuat(const glm::quat& rotation) {
    // With R = Ry(yaw) · Rx(pitch) · Rz(roll):  R12 = −sin pitch,  (R02, R22) = cos pitch ·
    // (sin yaw, cos yaw),  (R10, R11) = cos pitch · (sin roll, cos roll). glm is column-major:
    // R[row][col] is m[col][row].
    const glm::dmat3 m = glm::mat3_cast(glm::normalize(glm::dquat(rotation)));
    const double sinPitch = glm::clamp(-m[2][1], -1.0, 1.0);
    const double pitch = std::asin(sinPitch);
    double yaw, roll;
    if (std::cos(pitch) > kGimbalCos) {
        yaw = std::atan2(m[2][0], m[2][2]);
        roll = std::atan2(m[0][1], m[1][1]);
    } else {  // the whole turn about the up axis goes into yaw: (R00, −R20) = (cos, sin) of it
        yaw = std::atan2(-m[0][2], m[0][0]);
        roll = 0.0;
    }
    return {WrapDegrees(glm::degrees(pitch)), WrapDegrees(glm::degrees(yaw)), WrapDegrees(glm::degrees(roll))};
}

void Transform::SetLocalRotation(const glm::quat& q) { localRotation_ = glm::normalize(q); }

glm::mat4 Transform::localMatrix() const {
    glm::mat4 m = glm::translate(glm::mat4(1.0f), localPosition_) * glm::mat4_cast(localRotation_);
    return glm::scale(m, localScale_);
}

glm::mat4 Transform::worldMatrix() const {
    const SceneObject* parent = object_->parent();
    return parent ? parent->transform().worldMatrix() * localMatrix() : localMatrix();
}

glm::mat4 Transform::inverseWorldMatrix() const { return glm::inverse(worldMatrix()); }

glm::vec3 Transform::worldPosition() const {
    const SceneObject* parent = object_->parent();
    return parent ? parent->transform().LocalToWorldPoint(localPosition_) : localPosition_;
}

glm::quat Transform::worldRotation() const {
    const SceneObject* parent = object_->parent();
    return parent ? glm::normalize(parent->transform().worldRotation() * localRotation_) : localRotation_;
}

void Transform::SetWorldPosition(const glm::vec3& p) {
    const SceneObject* parent = object_->parent();
    localPosition_ = parent ? parent->transform().WorldToLocalPoint(p) : p;
}

void Transform::SetWorldRotation(const glm::quat& q) {
    const SceneObject* parent = object_->parent();
    localRotation_ = glm::normalize(parent ? glm::inverse(parent->transform().worldRotation()) * q : q);
}

glm::vec3 Transform::forward() const { return worldRotation() * kForward; }
glm::vec3 Transform::up() const { return worldRotation() * kUp; }
glm::vec3 Transform::right() const { return worldRotation() * kRight; }

void Transform::SetForward(const glm::vec3& direction) {
    const glm::dvec3 d(direction);
    const double horizontal = std::sqrt(d.x * d.x + d.z * d.z);
    if (horizontal == 0.0 && d.y == 0.0) return;
    const double yaw = std::atan2(d.x, d.z);
    const double pitch = std::atan2(-d.y, horizontal);  // positive pitch looks down
    SetWorldRotation(QuatFromEuler(glm::vec3(glm::degrees(pitch), glm::degrees(yaw), 0.0)));
}

glm::vec3 Transform::LocalToWorldPoint(const glm::vec3& p) const {
    return glm::vec3(worldMatrix() * glm::vec4(p, 1.0f));
}

glm::vec3 Transform::WorldToLocalPoint(const glm::vec3& p) const {
    return glm::vec3(inverseWorldMatrix() * glm::vec4(p, 1.0f));
}

glm::vec3 Transform::LocalToWorldDirection(const glm::vec3& d) const { return worldRotation() * d; }

glm::vec3 Transform::WorldToLocalDirection(const glm::vec3& d) const { return glm::inverse(worldRotation()) * d; }

}  // namespace qor::engine
