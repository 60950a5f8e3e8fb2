// The map editor's grid: lines counted and placed for the straight and the oblique grid, the
// cover, the mouse marker, the oblique angle, and the bound on huge maps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "editor/EditorDrawLine.h"
#include "platform/engine/scene/EditorDrawing.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::DebugDraw;
using engine::DebugShape;
using Kind = DebugShape::Kind;
using MapEditor::EditorDrawLine;

// An absolute tolerance, fit for coordinates of small size; the huge map needs a wider one.
constexpr float kEps = 1e-4f;

void ExpectNear(const glm::vec3& got, const glm::vec3& want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, kEps) << what;
    EXPECT_NEAR(got.y, want.y, kEps) << what;
    EXPECT_NEAR(got.z, want.z, kEps) << what;
}

struct Line {
    glm::vec3 from, to;
    glm::vec3 label;
    std::string text;
};

class EditorDrawLineTest : public EngineTest {
protected:
    EditorDrawLine& Make(const glm::vec3& at = glm::vec3(0)) {
        engine::SceneObject& o = engine_->CreateObject("map");
        o.transform().SetLocalPosition(at);
        return o.Add<EditorDrawLine>();
    }
    // Starts from an empty list each time, so shapes of an earlier pass never count in a later
    // one.
    DebugDraw Pass() {
        DebugDraw d;
        engine::RunEditorDrawingPass(*engine_, d);
        return d;
    }
    // Grid lines with their labels, in drawing order (each line is followed by its label).
    static std::vector<Line> GridLines(const DebugDraw& d) {
        std::vector<Line> out;
        const auto& s = d.shapes();
        // Written as i + 1 < size because size() - 1 would wrap round to a huge number for an
        // empty list. A label is not a line, so no shape is taken as the start of two pairs.
        for (std::size_t i = 0; i + 1 < s.size(); ++i)
            if (s[i].kind == Kind::Line && s[i + 1].kind == Kind::Label)
                out.push_back({s[i].points[0], s[i].points[1], s[i + 1].points[0], s[i + 1].text});
        return out;
    }
};

TEST_F(EditorDrawLineTest, DefaultGridIs33By33LinesOf32UnitsInLineColour) {
    Make();
    const DebugDraw d = Pass();
    const auto lines = GridLines(d);
    // A side of 32 cells needs 33 lines, the last one closing the grid, and 33 + 33 = 66.
    ASSERT_EQ(lines.size(), 66u);
    ASSERT_EQ(d.shapes().size(), 132u);  // lines and labels only: no cover, no marker
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_NEAR(glm::length(lines[k].to - lines[k].from), 32.0f, kEps) << k;
        // Line k is shape 2k and its label is shape 2k + 1.
        EXPECT_EQ(d.shapes()[2 * k].color, EditorDrawLine::LineColor);
    }
    // Columns come first, at 0 to 32, then rows, at 33 to 65. The closing line of each group has a
    // letter instead of a number.
    EXPECT_EQ(lines[0].text, "0");
    EXPECT_EQ(lines[31].text, "31");
    EXPECT_EQ(lines[32].text, "W");
    EXPECT_EQ(lines[33].text, "0");
    EXPECT_EQ(lines[65].text, "H");
    // The grid is centred on the object, so 32 units reach from -16 to 16.
    ExpectNear(lines[0].from, {-16, 0, -16}, "first column");
    ExpectNear(lines[65].to, {16, 0, 16}, "last row");
}

TEST_F(EditorDrawLineTest, StraightGridPlacesLinesAndLabelsThroughTheObject) {
    EditorDrawLine& map = Make({10, 1, 0});
    // 4 cells of 2 units give columns from x = -4 to 4, and 2 cells give rows from z = -2 to 2,
    // which makes 5 + 3 lines.
    map.Width = 4;
    map.Height = 2;
    map.Unit = 2;
    const auto lines = GridLines(Pass());
    ASSERT_EQ(lines.size(), 8u);
    const glm::vec3 at(10, 1, 0);
    const float xs[] = {-4, -2, 0, 2, 4};
    const char* colText[] = {"0", "1", "2", "3", "W"};
    for (int i = 0; i < 5; ++i) {
        ExpectNear(lines[i].from, at + glm::vec3(xs[i], 0, -2), "column from");
        ExpectNear(lines[i].to, at + glm::vec3(xs[i], 0, 2), "column to");
        // The shift along x comes to half a cell: 1 here with a unit of 2, and 0.5 in the oblique
        // test.
        ExpectNear(lines[i].label, lines[i].from + glm::vec3(1, -1, 0), "column label");
        EXPECT_EQ(lines[i].text, colText[i]);
    }
    const float zs[] = {-2, 0, 2};
    const char* rowText[] = {"0", "1", "H"};
    for (int j = 0; j < 3; ++j) {
        // Rows follow the five columns, hence 5 + j.
        ExpectNear(lines[5 + j].from, at + glm::vec3(-4, 0, zs[j]), "row from");
        ExpectNear(lines[5 + j].to, at + glm::vec3(4, 0, zs[j]), "row to");
        ExpectNear(lines[5 + j].label, lines[5 + j].from + glm::vec3(-1, 1, 0), "row label");
        EXPECT_EQ(lines[5 + j].text, rowText[j]);
    }
}

TEST_F(EditorDrawLineTest, ObliqueGridUsesTheHalfAngleAndTurnsWithTheObject) {
    EditorDrawLine& map = Make();
    map.object().transform().SetLocalEuler({0, 90, 0});  // local +X goes to world −Z
    map.Oblique = true;
    map.Width = 2;
    map.Height = 1;
    map.SetObliqueAngle(90);
    const auto lines = GridLines(Pass());
    ASSERT_EQ(lines.size(), 5u);
    // Half of 90 degrees is 45, where sine and cosine are equal, so one factor serves for both.
    const float c = std::sqrt(0.5f);
    const glm::mat4 turn = map.object().transform().worldMatrix();
    // Gives the expected world place of grid point (a, b), sheared first and then turned with the
    // object. Column 0 starts at a = -1, b = -0.5, which is x = -0.354 and z = -1.061 before the
    // turn.
    auto world = [&](float a, float b) { return glm::vec3(turn * glm::vec4(c * (a - b), 0, c * (a + b), 1)); };
    // Column i: a = i − 1 from b = −0.5 to 0.5; row j: b = j − 0.5 from a = −1 to 1.
    for (int i = 0; i < 3; ++i) {
        ExpectNear(lines[i].from, world(i - 1.0f, -0.5f), "column from");
        ExpectNear(lines[i].to, world(i - 1.0f, 0.5f), "column to");
        // The shift is added after the turn, so labels move along the world's x axis whichever way
        // the object faces.
        ExpectNear(lines[i].label, lines[i].from + glm::vec3(0.5f, 0, 0), "column label");
    }
    for (int j = 0; j < 2; ++j) {
        ExpectNear(lines[3 + j].from, world(-1, j - 0.5f), "row from");
        ExpectNear(lines[3 + j].to, world(1, j - 0.5f), "row to");
        ExpectNear(lines[3 + j].label, lines[3 + j].from + glm::vec3(-0.5f, 0, 0), "row label");
    }
    EXPECT_EQ(lines[2].text, "W");
    EXPECT_EQ(lines[4].text, "H");
}

TEST_F(EditorDrawLineTest, ObliqueAngleIsSetInDegreesAndReadInRadians) {
    EditorDrawLine& map = Make();
    EXPECT_NEAR(map.ObliqueAngle(), 0.7853982f, 1e-7f);
    // The starting values are rounded to three places. The exact sine of 22.5 degrees, 0.38268,
    // would fail this comparison, so computing them from the angle would break the test.
    EXPECT_FLOAT_EQ(map.sinHalfAngle(), 0.383f);
    EXPECT_FLOAT_EQ(map.cosHalfAngle(), 0.924f);
    // The matrix does not match the starting angle of 45 degrees.
    EXPECT_EQ(map.obliqueMatrix(), glm::mat4(1.0f));  // until the angle is first set
    map.SetObliqueAngle(90);
    EXPECT_NEAR(map.ObliqueAngle(), 1.5708f, 1e-4f);
    EXPECT_NEAR(map.sinHalfAngle(), 0.7071f, 1e-4f);
    EXPECT_NEAR(map.cosHalfAngle(), 0.7071f, 1e-4f);
    // With both factors at 0.7071, x' = 0.7071 * (1 - 2) = -0.7071 and y' = 0.7071 * (1 + 2) =
    // 2.1213. The matrix shears x and y, whereas the grid lies in x and z.
    const glm::vec4 p = map.obliqueMatrix() * glm::vec4(1, 2, 0, 1);  // x' = c(x − y), y' = s(x + y)
    EXPECT_NEAR(p.x, -0.7071f, 1e-4f);
    EXPECT_NEAR(p.y, 2.1213f, 1e-4f);
}

TEST_F(EditorDrawLineTest, CoverIsASolidBoxOnTheWorldPlaneAndObliqueOnlyForItsDrawing) {
    struct Case {
        const char* name;
        bool oblique;
        std::vector<glm::vec2> covers;
        bool drawn;
    } cases[] = {
        {"straight", false, {{0, 0}, {4, 2}}, true},
        {"oblique", true, {{0, 0}, {4, 2}}, true},
        {"one corner only", false, {{0, 0}}, false},
        {"extra corners ignored", false, {{0, 0}, {4, 2}, {9, 9}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorDrawLine& map = Make({100, 0, 0});  // the cover ignores the object's place
        map.Width = map.Height = 1;
        map.Oblique = c.oblique;
        // Set for the straight cases too, so that the matrix is not the identity and a straight
        // cover drawn through it would be noticed.
        map.SetObliqueAngle(90);
        map.Covers = c.covers;
        DebugDraw d;
        d.SetColor(engine::Color::magenta);
        // Called directly instead of through Pass, so that the test can choose the colour
        // beforehand and look at the drawing state afterwards.
        map.OnDrawGizmos(d);
        EXPECT_EQ(d.color(), engine::Color::magenta);  // the caller's colour comes back
        // The oblique matrix must be taken off again, or shapes drawn later into the same list
        // would be sheared as well.
        EXPECT_EQ(d.transform(), glm::mat4(1.0f));
        std::vector<DebugShape> boxes;
        // The grid is drawn into the same list, so the cover has to be picked out by its kind.
        for (const auto& s : d.shapes())
            if (s.kind == Kind::SolidBox) boxes.push_back(s);
        ASSERT_EQ(boxes.size(), c.drawn ? 1u : 0u);
        if (!c.drawn) continue;
        EXPECT_EQ(boxes[0].color, EditorDrawLine::CoverColor);
        const glm::mat4 m = c.oblique ? map.obliqueMatrix() : glm::mat4(1.0f);
        // Corners 0 and 6 are opposite: centre (2, 1, 0) ∓ half the size (4, 2, 1).
        ExpectNear(boxes[0].points[0], glm::vec3(m * glm::vec4(0, 0, -0.5f, 1)), "corner 0");
        // In the oblique case the far corner (4, 2) goes to 0.7071 * 2 = 1.414 and 0.7071 * 6 =
        // 4.243.
        ExpectNear(boxes[0].points[6], glm::vec3(m * glm::vec4(4, 2, 0.5f, 1)), "corner 6");
        map.object().Destroy();
    }
}

TEST_F(EditorDrawLineTest, MouseMarkerIsASolidBoxAndDisablingResetsItToTheOrigin) {
    EditorDrawLine& map = Make();
    // A direction gets its size plus one lines, so -1 is the value that gives none; 0 would still
    // leave the closing line.
    map.Width = map.Height = -1;  // no grid at all
    map.EnableDrawMouseWorldPos(true, {3, 4, 5}, 2);
    DebugDraw d = Pass();
    ASSERT_EQ(d.shapes().size(), 1u);
    const DebugShape& marker = d.shapes()[0];
    EXPECT_EQ(marker.kind, Kind::SolidBox);
    EXPECT_EQ(marker.color, EditorDrawLine::PointColor);
    // The radius is used as the full side in x and y, so the box reaches 1 to each side of (3, 4)
    // and 0.5 in depth around 5.
    ExpectNear(marker.points[0], {2, 3, 4.5f}, "low corner");  // size (2, 2, 1)
    ExpectNear(marker.points[6], {4, 5, 5.5f}, "high corner");

    // Disabling drops the position passed in but still takes the radius, while the depth stays 1.
    map.EnableDrawMouseWorldPos(false, {3, 4, 5}, 7);
    EXPECT_FALSE(map.drawMouseWorldPos());
    EXPECT_EQ(map.mouseWorldPos(), glm::vec3(0));
    EXPECT_EQ(map.mouseRadius(), glm::vec3(7, 7, 1));
    EXPECT_TRUE(Pass().shapes().empty());
}

TEST_F(EditorDrawLineTest, HugeMapsDrawABoundedGridWithTheOutlineInPlace) {
    EditorDrawLine& map = Make();
    map.Width = 1'000'000'000;
    map.Height = 1'000'000'000;
    // A billion cells of 0.001 make a side of 1,000,000 units, so the outer columns lie at
    // -500,000 and 500,000.
    map.Unit = 0.001f;
    const auto lines = GridLines(Pass());
    // The bound applies to the numbered lines of one direction, and the closing line comes on top
    // of it.
    const std::size_t perSide = EditorDrawLine::kMaxGridLines + 1;
    ASSERT_EQ(lines.size(), 2 * perSide);
    EXPECT_EQ(lines[perSide - 2].text, std::to_string(EditorDrawLine::kMaxGridLines - 1));
    EXPECT_EQ(lines[perSide - 1].text, "W");
    // Floats of this size are about 0.03 apart, so kEps would be finer than a single step.
    EXPECT_NEAR(lines[perSide - 1].from.x, 5e5f, 1.0f);  // the closing column at +w2
    EXPECT_EQ(lines.back().text, "H");
}

TEST_F(EditorDrawLineTest, DrawsOnlyInTheEditorPassNeverInTheGame) {
    EditorDrawLine& map = Make();
    RunFrames(3);  // frames do not draw, and the component stays
    ASSERT_EQ(map.object().Get<EditorDrawLine>(), &map);
    map.drawString("outside", {0, 0, 0});  // no pass: nothing, no failure
    // Without this the pass would draw the default grid of 66 lines, so the empty list shows that
    // a disabled component is skipped.
    map.SetEnabled(false);
    EXPECT_TRUE(Pass().shapes().empty());
}

}  // namespace
}  // namespace qor::test
