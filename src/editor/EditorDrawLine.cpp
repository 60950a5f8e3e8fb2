/*
 * Draws a labelled grid, an optional cover rectangle and an optional mouse marker in one gizmo
 * pass. OnDrawGizmos picks the straight or oblique grid, and both compute local end points into
 * pos0 and pos1, which DrawGridLine then takes to the world. SetObliqueAngle must have run for the
 * cover's matrix to follow a chosen angle, since the grid uses sinA and cosA while the cover uses
 * oblique_mat4.
 */
#include "editor/EditorDrawLine.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/engine/scene/EditorDrawing.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/scene/Transform.h"

namespace qor::MapEditor {

using engine::DebugDraw;

namespace {

// The indices a grid direction of `count` cells draws: 0 … count, with at most kMaxGridLines
// before the closing one (see the header).
template <class F>
void ForEachGridIndex(std::int32_t count, F&& f) {
    // A negative count draws nothing, while 0 still gives the closing line.
    if (count < 0) return;
    // Count 3 calls f for 0, 1 and 2, then for 3 with last set. Count 5000 calls it for 0 to 4095,
    // then jumps to 5000.
    const std::int32_t first = std::min(count, EditorDrawLine::kMaxGridLines);
    for (std::int32_t i = 0; i < first; ++i) f(i, false);
    f(count, true);
}

}  // namespace

void EditorDrawLine::SetObliqueAngle(float degrees) {
    oblique_angle = degrees * 0.017453292f;
    sinA = std::sin(oblique_angle / 2);
    cosA = std::cos(oblique_angle / 2);
    oblique_mat4 = glm::mat4(1.0f);
    // glm matrices are indexed by column, so these are the images of the x and y axes: (x, y) goes
    // to (cosA * (x - y), sinA * (x + y)). That is the mapping DrawObliqueGrid applies to its
    // points, but on the x–y plane.
    oblique_mat4[0] = glm::vec4(cosA, sinA, 0, 0);
    oblique_mat4[1] = glm::vec4(-cosA, sinA, 0, 0);
}

void EditorDrawLine::EnableDrawMouseWorldPos(bool enable, const glm::vec3& mouseWorldPos, float radius) {
    DrawMouseWorldPos = enable;
    MouseWorldPos = enable ? mouseWorldPos : glm::vec3(0);
    MouseRadius = glm::vec3(radius, radius, 1);
}

void EditorDrawLine::drawString(std::string_view text, const glm::vec3& worldPos) const {
    engine::EditorLabelAt(text, worldPos);
}

void EditorDrawLine::OnDrawGizmos(DebugDraw& draw) {
    // The pass shares one DebugDraw, so the colour found here is put back at the end.
    const engine::Color previous = draw.color();
    draw.SetColor(LineColor);
    if (Oblique)
        DrawObliqueGrid(draw);
    else
        DrawStraightGrid(draw);
    // DrawCover reads Covers[0] and Covers[1] without a check of its own; this test is its
    // precondition.
    if (Covers.size() >= 2) {
        draw.SetColor(CoverColor);
        DrawCover(draw);
    }
    if (DrawMouseWorldPos) {
        draw.SetColor(PointColor);
        draw.SolidBox(MouseWorldPos, MouseRadius);
    }
    draw.SetColor(previous);
}

void EditorDrawLine::DrawGridLine(DebugDraw& draw, const glm::vec3& labelOffset, std::string_view text) {
    const engine::Transform& t = transform();
    const glm::vec3 from = t.LocalToWorldPoint(pos0);
    const glm::vec3 to = t.LocalToWorldPoint(pos1);
    // End points are already in the world: drawn without the drawing transform, like the label.
    const glm::mat4 previous = draw.transform();
    draw.SetTransform(glm::mat4(1.0f));
    draw.Line(from, to);
    draw.Label(from + labelOffset, text);
    draw.SetTransform(previous);
}

void EditorDrawLine::DrawStraightGrid(DebugDraw& draw) {
    const float w2 = Unit * static_cast<float>(Width) / 2;
    const float h2 = Unit * static_cast<float>(Height) / 2;
    // Subtracting half the extent centres the grid: Width 4 and Unit 1 give w2 = 2 and column
    // lines at x = -2, -1, 0, 1 and 2.
    ForEachGridIndex(Width, [&](std::int32_t i, bool last) {
        const float x = Unit * static_cast<float>(i) - w2;
        pos0 = {x, 0, -h2};
        pos1 = {x, 0, h2};
        DrawGridLine(draw, {Unit / 2, -Unit / 2, 0}, last ? std::string("W") : std::to_string(i));
    });
    ForEachGridIndex(Height, [&](std::int32_t j, bool last) {
        const float z = Unit * static_cast<float>(j) - h2;
        pos0 = {-w2, 0, z};
        pos1 = {w2, 0, z};
        DrawGridLine(draw, {-Unit / 2, Unit / 2, 0}, last ? std::string("H") : std::to_string(j));
    });
}

void EditorDrawLine::DrawObliqueGrid(DebugDraw& draw) {
    const float w2 = Unit * static_cast<float>(Width) / 2;
    const float h2 = Unit * static_cast<float>(Height) / 2;
    // Turns straight grid coordinates into the diamond. At 90 degrees sinA and cosA are both about
    // 0.707, so corner (2, 2) lands at (0, 0, 2.83) and corner (2, -2) at (2.83, 0, 0).
    auto place = [this](float a, float b) { return glm::vec3(cosA * (a - b), 0, sinA * (a + b)); };
    ForEachGridIndex(Width, [&](std::int32_t i, bool last) {
        const float a = Unit * static_cast<float>(i) - w2;
        pos0 = place(a, -h2);
        pos1 = place(a, h2);
        DrawGridLine(draw, {Unit / 2, 0, 0}, last ? std::string("W") : std::to_string(i));
    });
    ForEachGridIndex(Height, [&](std::int32_t j, bool last) {
        const float b = Unit * static_cast<float>(j) - h2;
        pos0 = place(-w2, b);
        pos1 = place(w2, b);
        DrawGridLine(draw, {-Unit / 2, 0, 0}, last ? std::string("H") : std::to_string(j));
    });
}

void EditorDrawLine::DrawCover(DebugDraw& draw) const {
    const glm::vec2 p0 = Covers[0], p1 = Covers[1];
    const glm::vec3 center((p0.x + p1.x) / 2, (p0.y + p1.y) / 2, 0);
    const glm::vec3 size(p1.x - p0.x, p1.y - p0.y, 1.0f);
    if (!Oblique) {
        draw.SolidBox(center, size);
        return;
    }
    // The box is given in unslanted coordinates and the matrix slants it; the earlier transform is
    // restored for whatever is drawn next.
    const glm::mat4 previous = draw.transform();
    draw.SetTransform(oblique_mat4);
    draw.SolidBox(center, size);
    draw.SetTransform(previous);
}

}  // namespace qor::MapEditor
