/*
 * Turns drawing calls into a bounded list of shapes for one frame. A world primitive sends its
 * points through ToWorld, which applies the current transform and rejects non-finite coordinates,
 * then through Record, which stamps the current colour and dash style on the shape; a refusal at
 * either stage raises dropped_ by one. Panel, Rect and Text skip the transform and depend on
 * inPanel_, so a Panel has to come before its contents. Begin resets everything for a new frame,
 * while ResetStyle leaves shapes, legend and the open panel alone.
 */
#include "platform/engine/scene/DebugDraw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace qor::engine {
namespace {

float Clamp01(float v) { return v >= 0 ? std::min(v, 1.0f) : 0.0f; }  // NaN fails v >= 0

bool Finite(const glm::vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

void DebugDraw::Begin(std::int64_t frame) {
    frame_ = frame;
    shapes_.clear();
    dropped_ = 0;
    legend_.clear();
    ResetStyle();
    inPanel_ = false;
}

void DebugDraw::ResetStyle() {
    color_ = Color::white;
    transform_ = glm::mat4(1.0f);
    dashed_ = false;
}

// The text alone is the key: "hit" said in red and then in blue leaves one red entry.
void DebugDraw::Legend(LegendEntry::Mark mark, std::string_view text) {
    for (const LegendEntry& e : legend_)
        if (e.text == text) return;
    legend_.push_back({mark, color_, dashed_, std::string(text)});
}

void DebugDraw::SetColor(const Color& color) {
    color_ = {Clamp01(color.r), Clamp01(color.g), Clamp01(color.b), Clamp01(color.a)};
}

// On false, `out` may hold the points converted so far; the callers then drop the whole primitive,
// so no partial shape is recorded.
bool DebugDraw::ToWorld(std::vector<glm::vec3>& out, const glm::vec3* local, std::size_t count) const {
    out.clear();
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!Finite(local[i])) return false;
        // The w of the product is cut off without a divide, so a projective matrix gives no
        // perspective here.
        const glm::vec3 p(transform_ * glm::vec4(local[i], 1.0f));
        if (!Finite(p)) return false;  // a non-finite matrix, or an overflow
        out.push_back(p);
    }
    return true;
}

// Gives null when the record is full, with the refusal already counted. The pointer leads into
// shapes_, and the next push_back may move the elements: set extra fields through it at once, as
// Rect and Text do.
DebugShape* DebugDraw::Record(DebugShape::Kind kind, std::vector<glm::vec3> points, std::string text, float radius) {
    if (shapes_.size() >= kMaxShapes) {
        ++dropped_;
        return nullptr;
    }
    DebugShape shape;
    shape.kind = kind;
    shape.points = std::move(points);
    shape.color = color_;
    shape.text = std::move(text);
    shape.radius = radius;
    shape.dashed = dashed_;
    shapes_.push_back(std::move(shape));
    return &shapes_.back();
}

void DebugDraw::Line(const glm::vec3& from, const glm::vec3& to) {
    const glm::vec3 local[] = {from, to};
    std::vector<glm::vec3> world;
    if (!ToWorld(world, local, 2)) {
        ++dropped_;
        return;
    }
    Record(DebugShape::Kind::Line, std::move(world));
}

bool DebugDraw::BoxCorners(std::vector<glm::vec3>& out, const glm::vec3& center, const glm::vec3& size) const {
    // Half extents: size (2, 4, 6) round the origin gives h = (1, 2, 3), corner 0 at (-1, -2, -3)
    // and corner 6 at (1, 2, 3).
    const glm::vec3 h = size * 0.5f;
    // Corners 0..3 on the −Y face, 4..7 above them, each face going round.
    std::array<glm::vec3, 8> corner;
    // Read in pairs, the signs go (-1,-1), (1,-1), (1,1), (-1,1): neighbours differ in one axis
    // only, so WireBox can join consecutive corners into edges.
    const float xs[4] = {-1, 1, 1, -1};
    const float zs[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i) {
        corner[i] = center + glm::vec3(xs[i] * h.x, -h.y, zs[i] * h.z);
        corner[i + 4] = center + glm::vec3(xs[i] * h.x, h.y, zs[i] * h.z);
    }
    return ToWorld(out, corner.data(), corner.size());
}

void DebugDraw::WireBox(const glm::vec3& center, const glm::vec3& size) {
    std::vector<glm::vec3> c;
    if (!BoxCorners(c, center, size)) {
        ++dropped_;
        return;
    }
    std::vector<glm::vec3> edges;
    edges.reserve(24);
    for (int i = 0; i < 4; ++i) edges.insert(edges.end(), {c[i], c[(i + 1) % 4]});
    // The + 4 stays outside the modulo, so the last edge joins corner 7 to corner 4 and closes the
    // top face.
    for (int i = 0; i < 4; ++i) edges.insert(edges.end(), {c[i + 4], c[(i + 1) % 4 + 4]});
    for (int i = 0; i < 4; ++i) edges.insert(edges.end(), {c[i], c[i + 4]});
    Record(DebugShape::Kind::WireBox, std::move(edges));
}

void DebugDraw::SolidBox(const glm::vec3& center, const glm::vec3& size) {
    std::vector<glm::vec3> c;
    if (!BoxCorners(c, center, size)) {
        ++dropped_;
        return;
    }
    Record(DebugShape::Kind::SolidBox, std::move(c));
}

void DebugDraw::Sphere(const glm::vec3& center, float radius) {
    // A sphere is kept as a sphere under uneven scaling: scales of 2, 1 and 1 turn radius 3 into
    // 6.
    const float scale = std::max({glm::length(glm::vec3(transform_[0])), glm::length(glm::vec3(transform_[1])),
                                  glm::length(glm::vec3(transform_[2]))});
    const float world = radius * scale;
    std::vector<glm::vec3> p;
    // The negated test catches a NaN radius as well as a negative one; 0 passes. The check on
    // `world` catches a product that overflowed or came from a non-finite matrix.
    if (!(radius >= 0) || !std::isfinite(world) || !ToWorld(p, &center, 1)) {
        ++dropped_;
        return;
    }
    Record(DebugShape::Kind::Sphere, std::move(p), {}, world);
}

void DebugDraw::Label(const glm::vec3& position, std::string_view text) {
    std::vector<glm::vec3> p;
    if (!ToWorld(p, &position, 1)) {
        ++dropped_;
        return;
    }
    Record(DebugShape::Kind::Label, std::move(p), std::string(text));
}

// ---------------------------------------------------------------------------------------------
// Panels

void DebugDraw::Panel(std::string_view title, float width, float height) {
    if (!(std::isfinite(width) && width > 0 && std::isfinite(height) && height > 0)) {
        ++dropped_;
        inPanel_ = false;  // what follows belongs to this panel, not to the one before
        return;
    }
    // A full record refuses the panel, and its rects and texts then have no place either.
    inPanel_ = Record(DebugShape::Kind::Panel, {{width, height, 0}}, std::string(title)) != nullptr;
}

void DebugDraw::Rect(const glm::vec2& corner, const glm::vec2& size, bool filled) {
    const glm::vec3 a(corner, 0), b(corner + size, 0);
    // An infinite or NaN size shows up in b, so it needs no test of its own; sides of 0 are
    // accepted.
    if (!inPanel_ || !Finite(a) || !Finite(b) || !(size.x >= 0 && size.y >= 0)) {
        ++dropped_;
        return;
    }
    if (DebugShape* s = Record(DebugShape::Kind::Rect, {a, b})) s->filled = filled;
}

void DebugDraw::Text(const glm::vec2& position, std::string_view text, float size) {
    const glm::vec3 p(position, 0);
    if (!inPanel_ || !Finite(p) || !(std::isfinite(size) && size > 0)) {
        ++dropped_;
        return;
    }
    if (DebugShape* s = Record(DebugShape::Kind::Text, {p}, std::string(text))) s->size = size;
}

}  // namespace qor::engine
