// Debug drawing: editor gizmos and pictures of a fight record lines, wire and solid boxes,
// spheres and labels in world space, with a current colour, drawing transform and dash style, and
// flat panels (a screen's rectangles and texts) shown beside the world. A frame's record is a plain
// list of shapes that tests read back and SvgWriter turns into a picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

namespace qor::engine {

// Red, green, blue and alpha, each 0..1.
struct Color {
    float r = 1, g = 1, b = 1, a = 1;

    bool operator==(const Color&) const = default;

    static const Color red, green, blue, yellow, white, black, cyan, magenta, grey;
};

inline constexpr Color Color::red{1, 0, 0, 1};
inline constexpr Color Color::green{0, 1, 0, 1};
inline constexpr Color Color::blue{0, 0, 1, 1};
inline constexpr Color Color::yellow{1, 1, 0, 1};
inline constexpr Color Color::white{1, 1, 1, 1};
inline constexpr Color Color::black{0, 0, 0, 1};
inline constexpr Color Color::cyan{0, 1, 1, 1};
inline constexpr Color Color::magenta{1, 0, 1, 1};
inline constexpr Color Color::grey{0.5f, 0.5f, 0.5f, 1};

// One recorded primitive; every coordinate is finite, in world space, or for the panel kinds
// (Panel, Rect, Text) in panel units: x to the right and y down from the panel's top-left
// corner, z 0.
struct DebugShape {
    enum class Kind { Line, WireBox, Sphere, Label, SolidBox, Panel, Rect, Text };

    Kind kind = Kind::Line;
    // Line: from, to. WireBox: the 12 edges as 24 end points (pairs), bottom face, top face,
    // then the 4 uprights ("bottom" is the box's local −Y side). SolidBox: the 8 corners, the
    // 4 of the bottom face going round, then the 4 above them. Sphere, Label: the centre or
    // anchor alone. Panel: (width, height), both above 0. Rect: the top-left and bottom-right
    // corners. Text: the left end of its baseline.
    std::vector<glm::vec3> points;
    Color color;
    std::string text;   // labels, texts; a panel's title
    float radius = 0;   // spheres only, world units
    float size = 0;     // texts only: the font size, panel units
    bool filled = false;  // rects only: filled with the colour instead of outlined
    bool dashed = false;
};

// One line of a picture's legend: what a colour and shape stand for. The mark is drawn in the
// entry's colour and dash style beside its text.
struct LegendEntry {
    enum class Mark { Line, Box, Circle, Cross, Text, Fill };

    Mark mark = Mark::Box;
    Color color;
    bool dashed = false;
    std::string text;

    bool operator==(const LegendEntry&) const = default;
};

class DebugDraw {
public:
    // Most shapes one record holds; later primitives are refused and count in dropped(), so a
    // drawing of absurd size (a grid a billion cells wide) stays bounded in memory.
    static constexpr std::size_t kMaxShapes = 200'000;

    // Starts the record of `frame`: forgets the shapes and the dropped figure, and goes back to
    // white, the identity transform and solid strokes.
    void Begin(std::int64_t frame);
    // Back to white, the identity transform and solid strokes, keeping the shapes: what each
    // independent drawer (a gizmo, a snapshot layer) starts from.
    void ResetStyle();

    // Drawing state applied to every later primitive. A colour component outside 0..1 is
    // clamped into it (NaN reads as 0).
    void SetColor(const Color& color);
    const Color& color() const noexcept { return color_; }
    // Points are multiplied by this matrix (as glm::vec4(p, 1)) when recorded.
    void SetTransform(const glm::mat4& m) noexcept { transform_ = m; }
    const glm::mat4& transform() const noexcept { return transform_; }
    void SetDashed(bool dashed) noexcept { dashed_ = dashed; }
    bool dashed() const noexcept { return dashed_; }

    // Primitives, in the drawing transform's space. A primitive whose input or transformed
    // coordinates are not all finite (or a sphere with a negative radius), or that comes when
    // the record is full, is not recorded and counts in dropped().
    void Line(const glm::vec3& from, const glm::vec3& to);
    // `size` is the full extent along each axis; the 8 corners go through the transform.
    void WireBox(const glm::vec3& center, const glm::vec3& size);
    // The same box filled with the colour (its alpha included).
    void SolidBox(const glm::vec3& center, const glm::vec3& size);
    // The radius is scaled by the transform's largest axis scale (length of the longest of the
    // matrix's first three columns); the centre goes through the transform.
    void Sphere(const glm::vec3& center, float radius);
    void Label(const glm::vec3& position, std::string_view text);

    // Panels: a flat picture (a screen, in its own units) that SvgWriter shows beside the
    // world. Panel starts one of `width` × `height` units titled `title`; the rectangles and
    // texts after it, up to the next Panel, are drawn in it. They take panel coordinates (x to
    // the right, y down from the top-left corner), not the drawing transform; the colour and
    // the dash style (outlines only) apply. Dropped: a panel whose sides are not finite and above
    // 0; a rect or text without a panel before it, with a coordinate that is not finite, a
    // negative side or a font size not above 0.
    void Panel(std::string_view title, float width, float height);
    // `corner` is the top-left one; `filled`: the rectangle is filled with the colour (its alpha
    // included), otherwise outlined.
    void Rect(const glm::vec2& corner, const glm::vec2& size, bool filled = false);
    // `position` is the left end of the baseline; `size` the font size in panel units.
    void Text(const glm::vec2& position, std::string_view text, float size);

    // Says in the legend what the shapes drawn with `mark` in the current colour and dash
    // style mean. An entry with the text of an earlier one is ignored, so a drawer may say it
    // for every shape. Begin forgets the legend.
    void Legend(LegendEntry::Mark mark, std::string_view text);
    const std::vector<LegendEntry>& legend() const noexcept { return legend_; }

    std::int64_t frame() const noexcept { return frame_; }
    const std::vector<DebugShape>& shapes() const noexcept { return shapes_; }
    std::size_t dropped() const noexcept { return dropped_; }  // primitives refused since Begin

private:
    // Transforms `local` into `out`; false if a coordinate is not finite.
    bool ToWorld(std::vector<glm::vec3>& out, const glm::vec3* local, std::size_t count) const;
    // The 8 corners of a box in the order of a SolidBox; false as ToWorld.
    bool BoxCorners(std::vector<glm::vec3>& out, const glm::vec3& center, const glm::vec3& size) const;
    DebugShape* Record(DebugShape::Kind kind, std::vector<glm::vec3> points, std::string text = {}, float radius = 0);

    std::int64_t frame_ = 0;
    std::vector<DebugShape> shapes_;
    std::size_t dropped_ = 0;
    std::vector<LegendEntry> legend_;  // in order of first mention
    Color color_ = Color::white;
    glm::mat4 transform_{1.0f};
    bool dashed_ = false;
    bool inPanel_ = false;  // a panel was recorded since Begin: rects and texts have a place
};

}  // namespace qor::engine
