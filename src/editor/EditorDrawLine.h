// The map editor's grid: a component on a map object that, in the editor drawing pass, draws the
// map's cells (straight or oblique), an optional cover rectangle and a marker under the mouse.
// In the game it draws nothing and costs nothing: the pass never runs there.
//
// Grid lines lie in the object's local plane y = 0, centred on the object, each end point taken
// to the world through the object's transform; every line is labelled at its start with its index
// ("W" for the last column line, "H" for the last row line). The cover is a solid box on the
// world's x–y plane, not through the transform.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/DebugDraw.h"

namespace qor::MapEditor {

class EditorDrawLine : public engine::Component {
public:
    // Most grid lines drawn in one direction besides the closing one: a larger Width (Height)
    // draws its first kMaxGridLines column (row) lines and the closing "W" ("H") line at its true
    // place, so the map's outline stays right and a pass stays bounded.
    static constexpr std::int32_t kMaxGridLines = 4096;

    static constexpr engine::Color LineColor{1, 1, 0, 0.25f};
    static constexpr engine::Color PointColor{1, 0, 0, 0.25f};
    static constexpr engine::Color CoverColor{1, 1, 0, 0.125f};

    std::int32_t Width = 32;       // cells across (columns); below 0: no column lines
    std::int32_t Height = 32;      // cells deep (rows); below 0: no row lines
    float Unit = 1.0f;             // cell edge, local units
    bool Oblique = false;          // the oblique (diamond) grid instead of the straight one
    std::vector<glm::vec2> Covers; // two opposite corners of the cover; fewer than two: no cover

    // Degrees in; reads back the stored angle in radians.
    void SetObliqueAngle(float degrees);
    float ObliqueAngle() const noexcept { return oblique_angle; }

    // The marker: a solid box at `mouseWorldPos` of size (radius, radius, 1); disabling puts it
    // back at the origin.
    void EnableDrawMouseWorldPos(bool enable, const glm::vec3& mouseWorldPos, float radius);
    bool drawMouseWorldPos() const noexcept { return DrawMouseWorldPos; }
    const glm::vec3& mouseWorldPos() const noexcept { return MouseWorldPos; }
    const glm::vec3& mouseRadius() const noexcept { return MouseRadius; }
    float sinHalfAngle() const noexcept { return sinA; }
    float cosHalfAngle() const noexcept { return cosA; }
    const glm::mat4& obliqueMatrix() const noexcept { return oblique_mat4; }

    // A label at a world position in the editor pass under way; nothing outside one (the game).
    void drawString(std::string_view text, const glm::vec3& worldPos) const;

    void OnDrawGizmos(engine::DebugDraw& draw) override;

private:
    void DrawStraightGrid(engine::DebugDraw& draw);
    void DrawObliqueGrid(engine::DebugDraw& draw);
    void DrawCover(engine::DebugDraw& draw) const;
    // Draws the line pos0–pos1 (local) through the object's transform, labelled at its start.
    void DrawGridLine(engine::DebugDraw& draw, const glm::vec3& labelOffset, std::string_view text);

    bool DrawMouseWorldPos = false;
    glm::vec3 MouseWorldPos{0, 0, 0};  // centre of the marker, world
    glm::vec3 MouseRadius{1, 1, 1};    // size of the marker box
    float oblique_angle = 0.7853982f;  // radians
    float sinA = 0.383f;               // sine of half the oblique angle
    float cosA = 0.924f;               // cosine of half the oblique angle
    glm::mat4 oblique_mat4{1.0f};      // drawing transform of the cover in oblique mode
    glm::vec3 pos0{0}, pos1{0};        // end points of the line being drawn, local
};

}  // namespace qor::MapEditor
