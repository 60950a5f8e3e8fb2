/*
 * Checks what a DebugDraw holds after being told to draw: the shapes it recorded and the count of
 * those it refused. Transform, colour and dash are state that later calls pick up, and Begin opens
 * a new record with that state back at its defaults, so the tests set it after Begin. World shapes
 * go through the transform, while panel shapes keep panel units and need an accepted panel first.
 * Each test builds its own DebugDraw, so nothing carries over between them; they share only a
 * tolerant point comparison and one awkward transform.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/string_cast.hpp>

#include "platform/engine/core/Errors.h"
#include "platform/engine/scene/DebugDraw.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::Color;
using engine::DebugDraw;
using engine::DebugShape;
using Kind = DebugShape::Kind;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

::testing::AssertionResult Near(const glm::vec3& a, const glm::vec3& b) {
    // The tolerance applies per axis, not to the distance. A NaN component compares false, so a
    // NaN point never counts as near.
    if (glm::all(glm::lessThanEqual(glm::abs(a - b), glm::vec3(1e-4f)))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << glm::to_string(a) << " vs " << glm::to_string(b);
}

// Yaw +90 (forward to right), then scale 2 along local x, then a move.
glm::mat4 TurnedAndStretched() {
    // Each glm call multiplies on the right, so the steps act on a point in reverse of the written
    // order: scale, turn, move. For example (1, 0, 0) becomes (2, 0, 0), then (0, 0, -2), then
    // (10, 0, 3).
    glm::mat4 m = glm::translate(glm::mat4(1.0f), {10, 0, 5});
    m = glm::rotate(m, glm::radians(90.0f), {0, 1, 0});
    return glm::scale(m, {2, 1, 1});
}

TEST(DebugDraw, RecordsPointsThroughTheDrawingTransform) {
    struct Case {
        const char* name;
        glm::mat4 m;
        glm::vec3 from, to;   // world ends of Line({1, 0, 0}, {0, 0, 1})
        float radius;         // world radius of Sphere(centre, 1)
    } cases[] = {
        {"identity", glm::mat4(1.0f), {1, 0, 0}, {0, 0, 1}, 1},
        {"moved", glm::translate(glm::mat4(1.0f), {1, 2, 3}), {2, 2, 3}, {1, 2, 4}, 1},
        {"turned and stretched", TurnedAndStretched(), {10, 0, 3}, {11, 0, 5}, 2},  // largest axis scale
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DebugDraw d;
        d.Begin(1);
        d.SetTransform(c.m);
        d.Line({1, 0, 0}, {0, 0, 1});
        // Centred on the local origin, so its world centre is simply the translation column of the
        // matrix, which the check below reads as m[3].
        d.Sphere({0, 0, 0}, 1);
        // Placed at the line's second end, so the same expected point serves both.
        d.Label({0, 0, 1}, "z");
        ASSERT_EQ(d.shapes().size(), 3u);
        const auto& line = d.shapes()[0];
        EXPECT_EQ(line.kind, Kind::Line);
        ASSERT_EQ(line.points.size(), 2u);
        EXPECT_TRUE(Near(line.points[0], c.from));
        EXPECT_TRUE(Near(line.points[1], c.to));
        const auto& sphere = d.shapes()[1];
        EXPECT_EQ(sphere.kind, Kind::Sphere);
        EXPECT_TRUE(Near(sphere.points.at(0), glm::vec3(c.m[3])));
        EXPECT_NEAR(sphere.radius, c.radius, 1e-5f);
        const auto& label = d.shapes()[2];
        EXPECT_EQ(label.kind, Kind::Label);
        EXPECT_EQ(label.text, "z");
        EXPECT_TRUE(Near(label.points.at(0), c.to));
        EXPECT_EQ(d.dropped(), 0u);
    }
}

TEST(DebugDraw, WireBoxIsTheTwelveEdgesOfItsTransformedCorners) {
    const glm::vec3 center{1, 2, 3}, size{2, 4, 6};
    DebugDraw d;
    d.Begin(1);
    d.SetTransform(TurnedAndStretched());
    d.WireBox(center, size);
    ASSERT_EQ(d.shapes().size(), 1u);
    const auto& box = d.shapes()[0];
    EXPECT_EQ(box.kind, Kind::WireBox);
    // Twelve edges, each stored as its own pair of points, so corners are repeated rather than
    // shared.
    ASSERT_EQ(box.points.size(), 24u);

    std::vector<glm::vec3> corners;
    // With x outermost and z innermost, a corner's index reads as bits: 4 for +x, 2 for +y, 1 for
    // +z. Corner 5 is therefore +x, -y, +z.
    for (float x : {-1.0f, 1.0f})
        for (float y : {-1.0f, 1.0f})
            for (float z : {-1.0f, 1.0f})
                corners.push_back(glm::vec3(TurnedAndStretched() * glm::vec4(center + glm::vec3(x, y, z) * size * 0.5f, 1)));
    // Finds which corner a recorded point is, or -1 when it is none. The box has no zero side, so
    // its corners lie well apart and at most one can match.
    auto cornerIndex = [&](const glm::vec3& p) {
        for (size_t i = 0; i < corners.size(); ++i)
            if (Near(p, corners[i])) return static_cast<int>(i);
        return -1;
    };
    // Each edge joins two corners that differ along exactly one local axis (bit 2: x, 1: y, 0: z),
    // and every such pair appears once.
    std::vector<std::pair<int, int>> edges;
    for (size_t i = 0; i < 24; i += 2) {
        int a = cornerIndex(box.points[i]), b = cornerIndex(box.points[i + 1]);
        // These stop the test on an unknown corner, since an index of -1 would make the comparison
        // of bits below meaningless.
        ASSERT_GE(a, 0) << glm::to_string(box.points[i]);
        ASSERT_GE(b, 0) << glm::to_string(box.points[i + 1]);
        // Corners 5 and 7 give 2, an edge along y. Corners 0 and 3 give 3, a diagonal across a
        // face, which is refused.
        const int diff = a ^ b;
        EXPECT_TRUE(diff == 1 || diff == 2 || diff == 4) << a << "-" << b;
        // Putting the smaller index first makes an edge drawn backwards equal to the same edge
        // drawn forwards, so a repeat cannot hide.
        edges.emplace_back(std::min(a, b), std::max(a, b));
    }
    std::sort(edges.begin(), edges.end());
    // std::unique finds only neighbouring repeats, hence the sort. A box has 8 × 3 / 2 = 12 edges,
    // so twelve different valid ones are the full set.
    EXPECT_EQ(std::unique(edges.begin(), edges.end()), edges.end());
}

TEST(DebugDraw, ShapesKeepTheColourAndDashOfTheirDrawingAndBeginResets) {
    DebugDraw d;
    d.Begin(1);
    d.Line({0, 0, 0}, {1, 0, 0});  // defaults: white, solid
    d.SetColor(Color::magenta);
    d.SetDashed(true);
    d.WireBox({0, 0, 0}, {1, 1, 1});
    d.SetColor({2, -1, kNaN, 0.25f});  // clamped; NaN reads as 0
    d.SetDashed(false);
    d.Sphere({0, 0, 0}, 1);
    ASSERT_EQ(d.shapes().size(), 3u);
    // Read after the colour and dash have changed twice, so it shows that a shape keeps the values
    // in force when it was drawn.
    EXPECT_EQ(d.shapes()[0].color, Color::white);
    EXPECT_FALSE(d.shapes()[0].dashed);
    EXPECT_EQ(d.shapes()[1].color, Color::magenta);
    EXPECT_TRUE(d.shapes()[1].dashed);
    EXPECT_EQ(d.shapes()[2].color, (Color{1, 0, 0, 0.25f}));
    EXPECT_FALSE(d.shapes()[2].dashed);

    // Transform and dash are moved off their defaults, and the colour still is from above, so the
    // checks after Begin can tell a reset from values that never changed.
    d.SetTransform(glm::translate(glm::mat4(1.0f), {5, 5, 5}));
    d.SetDashed(true);
    d.Begin(2);
    EXPECT_EQ(d.frame(), 2);
    EXPECT_TRUE(d.shapes().empty());
    EXPECT_EQ(d.color(), Color::white);
    EXPECT_EQ(d.transform(), glm::mat4(1.0f));
    EXPECT_FALSE(d.dashed());
}

TEST(DebugDraw, RefusesNonFiniteCoordinates) {
    struct Case {
        const char* name;
        void (*draw)(DebugDraw&);
    } cases[] = {
        {"line from NaN", [](DebugDraw& d) { d.Line({kNaN, 0, 0}, {1, 0, 0}); }},
        {"line to infinity", [](DebugDraw& d) { d.Line({0, 0, 0}, {0, 0, -kInf}); }},
        {"box of NaN size", [](DebugDraw& d) { d.WireBox({0, 0, 0}, {1, kNaN, 1}); }},
        {"solid box at infinity", [](DebugDraw& d) { d.SolidBox({kInf, 0, 0}, {1, 1, 1}); }},
        {"sphere of infinite radius", [](DebugDraw& d) { d.Sphere({0, 0, 0}, kInf); }},
        {"sphere of negative radius", [](DebugDraw& d) { d.Sphere({0, 0, 0}, -1); }},
        {"label at NaN", [](DebugDraw& d) { d.Label({0, kNaN, 0}, "x"); }},
        {"NaN in the transform", [](DebugDraw& d) {
             glm::mat4 m(1.0f);
             // glm matrices are indexed by column first, so this is the x part of the translation.
             m[3][0] = kNaN;
             d.SetTransform(m);
             d.Line({0, 0, 0}, {1, 0, 0});
         }},
        {"overflow through the transform", [](DebugDraw& d) {
             // The scale and the size are both finite, but 1e30 × 5e29 is far past the largest
             // float, about 3.4e38. Checking only the arguments would let this box in; the
             // transformed points have to be checked.
             d.SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(1e30f)));
             d.WireBox({0, 0, 0}, glm::vec3(1e30f));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DebugDraw d;
        d.Begin(1);
        c.draw(d);
        // A refused shape leaves nothing behind, not even its valid points, and counts once
        // however many points it has. Setting the NaN transform does not count by itself; the line
        // drawn through it does.
        EXPECT_TRUE(d.shapes().empty());
        EXPECT_EQ(d.dropped(), 1u);
        d.Begin(2);
        EXPECT_EQ(d.dropped(), 0u);
    }
}

TEST(DebugDraw, SolidBoxKeepsItsTransformedCornersAndARecordStaysBounded) {
    // Drawn on without a Begin, so a fresh object must be ready to record.
    DebugDraw d;
    d.SetTransform(TurnedAndStretched());
    d.SolidBox({1, 0, 0}, {2, 2, 2});
    ASSERT_EQ(d.shapes().size(), 1u);
    const DebugShape& box = d.shapes()[0];
    EXPECT_EQ(box.kind, Kind::SolidBox);
    ASSERT_EQ(box.points.size(), 8u);
    // Local corners (0, −1, −1) and (2, 1, 1): stretched along x, turned, moved.
    EXPECT_TRUE(Near(box.points[0], glm::vec3(TurnedAndStretched() * glm::vec4(0, -1, -1, 1))));
    EXPECT_TRUE(Near(box.points[6], glm::vec3(TurnedAndStretched() * glm::vec4(2, 1, 1, 1))));

    // Empties the record, so the box reference above must not be read from here on.
    d.Begin(1);
    // Ten lines do not fit, and the label after them makes eleven dropped. The limit covers all
    // kinds of shape together.
    for (std::size_t i = 0; i < DebugDraw::kMaxShapes + 10; ++i) d.Line({0, 0, 0}, {1, 0, 0});
    d.Label({0, 0, 0}, "late");
    EXPECT_EQ(d.shapes().size(), DebugDraw::kMaxShapes);
    EXPECT_EQ(d.dropped(), 11u);
}

TEST(DebugDraw, PanelShapesTakePanelUnitsAndNeedAValidPanelBeforeThem) {
    struct Case {
        const char* name;
        void (*draw)(DebugDraw&);
        // An accepted panel is a shape itself, so a good panel followed by a bad rect gives 1 and
        // 1. With a refused second panel the count is 1 and 2: the refusal also ends the first
        // panel, leaving the rect without one.
        std::size_t shapes, dropped;
    } cases[] = {
        {"rect without a panel", [](DebugDraw& d) { d.Rect({0, 0}, {1, 1}); }, 0, 1},
        {"text without a panel", [](DebugDraw& d) { d.Text({0, 0}, "t", 10); }, 0, 1},
        {"panel of no width", [](DebugDraw& d) { d.Panel("p", 0, 10); }, 0, 1},
        {"panel of NaN height", [](DebugDraw& d) { d.Panel("p", 10, kNaN); }, 0, 1},
        {"rect of a negative side", [](DebugDraw& d) { d.Panel("p", 10, 10); d.Rect({0, 0}, {-1, 5}); }, 1, 1},
        {"rect off to infinity", [](DebugDraw& d) { d.Panel("p", 10, 10); d.Rect({kInf, 0}, {1, 1}); }, 1, 1},
        {"text of size 0", [](DebugDraw& d) { d.Panel("p", 10, 10); d.Text({0, 0}, "t", 0); }, 1, 1},
        {"rect after a refused panel",
         [](DebugDraw& d) { d.Panel("p", 10, 10); d.Panel("q", -1, 10); d.Rect({0, 0}, {1, 1}); }, 1, 2},
        {"Begin forgets the panel", [](DebugDraw& d) { d.Panel("p", 10, 10); d.Begin(2); d.Rect({0, 0}, {1, 1}); }, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DebugDraw d;
        d.Begin(1);
        c.draw(d);
        EXPECT_EQ(d.shapes().size(), c.shapes);
        EXPECT_EQ(d.dropped(), c.dropped);
    }

    DebugDraw d;
    d.Begin(1);
    d.SetTransform(TurnedAndStretched());  // not applied to panel shapes
    d.SetColor(Color::blue);
    d.Panel("UI", 1080, 1920);
    d.Rect({10, 20}, {30, 40}, true);
    d.Text({5, 6}, "OK", 12);
    ASSERT_EQ(d.shapes().size(), 3u);
    EXPECT_EQ(d.shapes()[0].kind, Kind::Panel);
    EXPECT_EQ(d.shapes()[0].text, "UI");
    // The panel's width and height are stored as its single point and its name as the text.
    EXPECT_TRUE(Near(d.shapes()[0].points.at(0), {1080, 1920, 0}));
    const DebugShape& rect = d.shapes()[1];
    EXPECT_EQ(rect.kind, Kind::Rect);
    EXPECT_TRUE(rect.filled);
    EXPECT_EQ(rect.color, Color::blue);
    ASSERT_EQ(rect.points.size(), 2u);
    EXPECT_TRUE(Near(rect.points[0], {10, 20, 0}));
    // A rect is given as corner and size but stored as two opposite corners: 10 + 30 = 40 and 20 +
    // 40 = 60.
    EXPECT_TRUE(Near(rect.points[1], {40, 60, 0}));
    const DebugShape& text = d.shapes()[2];
    EXPECT_EQ(text.kind, Kind::Text);
    EXPECT_EQ(text.size, 12);
    EXPECT_TRUE(Near(text.points.at(0), {5, 6, 0}));
}

}  // namespace
}  // namespace qor::test
