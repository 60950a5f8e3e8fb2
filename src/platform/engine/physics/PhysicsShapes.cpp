// World-space volumes: bounds, overlap tests and ray intersection.
#include "platform/engine/physics/PhysicsShapes.h"

#include <algorithm>
#include <cmath>

namespace qor::engine::detail {

namespace {

// Added to the absolute rotation terms of the box test: near-parallel edges give cross products
// close to zero, and this keeps rounding from calling such boxes separated.
constexpr float kParallelSlack = 1e-6f;
constexpr float kTiny = 1e-12f;

float Dot(const glm::vec3& a, const glm::vec3& b) { return glm::dot(a, b); }

// The point in the box's frame (coordinates along its axes, origin at its centre).
glm::vec3 ToBoxFrame(const Obb& box, const glm::vec3& p) {
    const glm::vec3 d = p - box.center;
    return {Dot(d, box.axis[0]), Dot(d, box.axis[1]), Dot(d, box.axis[2])};
}

float PointBoxDistanceSq(const glm::vec3& local, const glm::vec3& half) {
    float sum = 0;
    for (int i = 0; i < 3; ++i) {
        const float over = std::max(std::abs(local[i]) - half[i], 0.0f);
        sum += over * over;
    }
    return sum;
}

float PointSegmentDistanceSq(const glm::vec3& p, const glm::vec3& a, const glm::vec3& b) {
    const glm::vec3 ab = b - a;
    const float len2 = Dot(ab, ab);
    const float t = len2 > kTiny ? std::clamp(Dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
    const glm::vec3 d = p - (a + ab * t);
    return Dot(d, d);
}

// Smallest t >= 0 with |origin + t·direction − center| = radius, for an origin outside the sphere.
std::optional<float> RaySphere(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& center,
                               float radius) {
    const glm::vec3 m = origin - center;
    const float b = Dot(m, direction);
    const float c = Dot(m, m) - radius * radius;
    if (c > 0 && b > 0) return std::nullopt;  // outside and pointing away
    const float disc = b * b - c;
    if (disc < 0) return std::nullopt;
    return std::max(-b - std::sqrt(disc), 0.0f);
}

std::optional<float> RayBox(const Obb& box, const glm::vec3& origin, const glm::vec3& direction) {
    const glm::vec3 o = ToBoxFrame(box, origin);
    const glm::vec3 d{Dot(direction, box.axis[0]), Dot(direction, box.axis[1]), Dot(direction, box.axis[2])};
    if (PointBoxDistanceSq(o, box.half) <= 0) return std::nullopt;  // starts inside
    float enter = 0, leave = INFINITY;
    for (int i = 0; i < 3; ++i) {
        if (std::abs(d[i]) < kTiny) {
            if (std::abs(o[i]) > box.half[i]) return std::nullopt;
            continue;
        }
        float t0 = (-box.half[i] - o[i]) / d[i];
        float t1 = (box.half[i] - o[i]) / d[i];
        if (t0 > t1) std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
        if (enter > leave) return std::nullopt;
    }
    return enter;
}

std::optional<float> RayCapsule(const Capsule& cap, const glm::vec3& origin, const glm::vec3& direction) {
    if (PointSegmentDistanceSq(origin, cap.a, cap.b) <= cap.radius * cap.radius) return std::nullopt;
    std::optional<float> best;
    const auto keep = [&](std::optional<float> t) {
        if (t && (!best || *t < *best)) best = t;
    };
    keep(RaySphere(origin, direction, cap.a, cap.radius));
    keep(RaySphere(origin, direction, cap.b, cap.radius));
    const glm::vec3 axis = cap.b - cap.a;
    const float length = std::sqrt(Dot(axis, axis));
    if (length > 0) {
        // The side: the infinite cylinder about the axis, kept where it lies between the ends.
        const glm::vec3 w = axis / length;
        const glm::vec3 m = origin - cap.a;
        const glm::vec3 dp = direction - w * Dot(direction, w);
        const glm::vec3 mp = m - w * Dot(m, w);
        const float qa = Dot(dp, dp);
        const float qb = Dot(mp, dp);
        const float qc = Dot(mp, mp) - cap.radius * cap.radius;
        const float disc = qb * qb - qa * qc;
        if (qa > kTiny && disc >= 0) {
            const float t = (-qb - std::sqrt(disc)) / qa;
            const float s = Dot(m + direction * t, w);
            if (t >= 0 && s >= 0 && s <= length) keep(t);
        }
    }
    return best;
}

}  // namespace

Aabb BoundsOf(const Obb& box) {
    glm::vec3 reach{0.0f};
    for (int i = 0; i < 3; ++i) reach += glm::abs(box.axis[i]) * box.half[i];
    return {box.center - reach, box.center + reach};
}

Aabb BoundsOf(const Capsule& c) {
    const glm::vec3 r{c.radius};
    return {glm::min(c.a, c.b) - r, glm::max(c.a, c.b) + r};
}

bool Overlap(const Obb& a, const Obb& b) {
    float R[3][3], AbsR[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            R[i][j] = Dot(a.axis[i], b.axis[j]);
            AbsR[i][j] = std::abs(R[i][j]) + kParallelSlack;
        }
    const glm::vec3 t = ToBoxFrame(a, b.center);
    const glm::vec3& ea = a.half;
    const glm::vec3& eb = b.half;
    for (int i = 0; i < 3; ++i) {  // a's face normals
        const float rb = eb[0] * AbsR[i][0] + eb[1] * AbsR[i][1] + eb[2] * AbsR[i][2];
        if (std::abs(t[i]) > ea[i] + rb) return false;
    }
    for (int j = 0; j < 3; ++j) {  // b's face normals
        const float ra = ea[0] * AbsR[0][j] + ea[1] * AbsR[1][j] + ea[2] * AbsR[2][j];
        if (std::abs(t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j]) > ra + eb[j]) return false;
    }
    for (int i = 0; i < 3; ++i) {  // a's edge i × b's edge j
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            const float ra = ea[i1] * AbsR[i2][j] + ea[i2] * AbsR[i1][j];
            const float rb = eb[j1] * AbsR[i][j2] + eb[j2] * AbsR[i][j1];
            if (std::abs(t[i2] * R[i1][j] - t[i1] * R[i2][j]) > ra + rb) return false;
        }
    }
    return true;
}

float SegmentSegmentDistanceSq(const glm::vec3& p1, const glm::vec3& q1, const glm::vec3& p2, const glm::vec3& q2) {
    const glm::vec3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
    const float a = Dot(d1, d1), e = Dot(d2, d2), f = Dot(d2, r);
    float s = 0, t = 0;
    if (a <= kTiny && e <= kTiny) return Dot(r, r);
    if (a <= kTiny) {
        t = std::clamp(f / e, 0.0f, 1.0f);
    } else {
        const float c = Dot(d1, r);
        if (e <= kTiny) {
            s = std::clamp(-c / a, 0.0f, 1.0f);
        } else {
            const float b = Dot(d1, d2);
            const float denom = a * e - b * b;  // 0 for parallel segments: any s will do
            s = denom > kTiny ? std::clamp((b * f - c * e) / denom, 0.0f, 1.0f) : 0.0f;
            t = (b * s + f) / e;
            if (t < 0) {
                t = 0;
                s = std::clamp(-c / a, 0.0f, 1.0f);
            } else if (t > 1) {
                t = 1;
                s = std::clamp((b - c) / a, 0.0f, 1.0f);
            }
        }
    }
    const glm::vec3 d = (p1 + d1 * s) - (p2 + d2 * t);
    return Dot(d, d);
}

// In the box's frame the squared distance from p + t·(q − p) to the box is, on each stretch of t
// between the points where the segment crosses a face plane (at most six), a sum of squares of
// linear terms: one per axis on which the point lies outside the slab. So the minimum of each
// stretch has a closed form, and the smallest of those is the exact distance.
float SegmentBoxDistanceSq(const glm::vec3& p, const glm::vec3& q, const Obb& box) {
    const glm::vec3 o = ToBoxFrame(box, p);
    const glm::vec3 d = ToBoxFrame(box, q) - o;
    float cuts[8];
    int n = 0;
    cuts[n++] = 0;
    cuts[n++] = 1;
    for (int i = 0; i < 3; ++i) {
        if (std::abs(d[i]) < kTiny) continue;
        for (const float plane : {-box.half[i], box.half[i]}) {
            const float t = (plane - o[i]) / d[i];
            if (t > 0 && t < 1) cuts[n++] = t;
        }
    }
    std::sort(cuts, cuts + n);
    float best = PointBoxDistanceSq(o, box.half);
    for (int k = 0; k + 1 < n; ++k) {
        const float t0 = cuts[k], t1 = cuts[k + 1];
        const glm::vec3 mid = o + d * (0.5f * (t0 + t1));
        float num = 0, den = 0;  // minimum of Σ (offset_i + t·d_i)² over the outside axes
        for (int i = 0; i < 3; ++i) {
            float offset;
            if (mid[i] > box.half[i])
                offset = o[i] - box.half[i];
            else if (mid[i] < -box.half[i])
                offset = o[i] + box.half[i];
            else
                continue;
            num += offset * d[i];
            den += d[i] * d[i];
        }
        const float t = den > kTiny ? std::clamp(-num / den, t0, t1) : t1;
        best = std::min(best, PointBoxDistanceSq(o + d * t, box.half));
    }
    return best;
}

bool Overlap(const Capsule& a, const Capsule& b) {
    const float r = a.radius + b.radius;
    return SegmentSegmentDistanceSq(a.a, a.b, b.a, b.b) <= r * r;
}

bool Overlap(const Obb& box, const Capsule& capsule) {
    return SegmentBoxDistanceSq(capsule.a, capsule.b, box) <= capsule.radius * capsule.radius;
}

bool Overlap(const Shape& a, const Shape& b) {
    using K = Shape::Kind;
    if (a.kind == K::Box) return b.kind == K::Box ? Overlap(a.box, b.box) : Overlap(a.box, b.capsule);
    return b.kind == K::Box ? Overlap(b.box, a.capsule) : Overlap(a.capsule, b.capsule);
}

std::optional<float> RayHit(const Shape& shape, const glm::vec3& origin, const glm::vec3& direction, float maxDistance) {
    const std::optional<float> t = shape.kind == Shape::Kind::Box ? RayBox(shape.box, origin, direction)
                                                                  : RayCapsule(shape.capsule, origin, direction);
    if (t && *t <= maxDistance) return t;
    return std::nullopt;
}

}  // namespace qor::engine::detail
