// World-space volumes of the physics and their exact tests: oriented boxes and capsules, their
// bounds for the broad phase, pairwise overlap and ray intersection. Plain geometry, no engine.
// Touching counts as overlapping throughout.
#pragma once

#include <optional>

#include <glm/glm.hpp>

namespace qor::engine::detail {

struct Aabb {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
};

// An oriented box: its centre, unit axes (orthogonal) and half extents along them.
struct Obb {
    glm::vec3 center{0.0f};
    glm::vec3 axis[3]{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    glm::vec3 half{0.5f};
};

// A capsule: every point within `radius` of the segment a–b (a == b: a sphere).
struct Capsule {
    glm::vec3 a{0.0f};
    glm::vec3 b{0.0f};
    float radius = 0.5f;
};

struct Shape {
    enum class Kind { Box, Capsule } kind = Kind::Box;
    Obb box{};          // Kind::Box
    Capsule capsule{};  // Kind::Capsule
    Aabb bounds{};      // encloses the volume
};

Aabb BoundsOf(const Obb& box);
Aabb BoundsOf(const Capsule& capsule);

// Separating axis test on the 15 axes (3 + 3 face normals, 9 edge cross products).
bool Overlap(const Obb& a, const Obb& b);
// Squared distance of the two segments against the sum of the radii.
bool Overlap(const Capsule& a, const Capsule& b);
// Exact squared distance of the segment to the box against the radius (see the .cpp).
bool Overlap(const Obb& box, const Capsule& capsule);
bool Overlap(const Shape& a, const Shape& b);

// Squared distances, exposed for the tests of the pieces above.
float SegmentSegmentDistanceSq(const glm::vec3& p1, const glm::vec3& q1, const glm::vec3& p2, const glm::vec3& q2);
float SegmentBoxDistanceSq(const glm::vec3& p, const glm::vec3& q, const Obb& box);

// Distance along the ray (unit `direction`) to where it enters the volume, if it does so within
// maxDistance. A ray that starts inside (or on) the volume does not hit it.
std::optional<float> RayHit(const Shape& shape, const glm::vec3& origin, const glm::vec3& direction, float maxDistance);

}  // namespace qor::engine::detail
