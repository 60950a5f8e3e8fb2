// SVG pictures of debug records: the top-down page and its view box, escaping, panels beside
// the world view, and the file written whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/engine/core/Errors.h"
#include "platform/engine/picture/SvgWriter.h"
#include "platform/engine/scene/DebugDraw.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::Color;
using engine::DebugDraw;
using engine::DebugShape;
using engine::SvgOptions;
using engine::SvgWriter;
using Kind = DebugShape::Kind;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds a record by hand, past DebugDraw, so that a test can hand the writer what it should cope
// with, such as a NaN point or a rect without a panel. Members not set here keep DebugShape's
// defaults.
DebugShape Shape(Kind kind, std::vector<glm::vec3> points, float radius = 0, std::string text = {}) {
    DebugShape s;
    s.kind = kind;
    s.points = std::move(points);
    s.radius = radius;
    s.text = std::move(text);
    return s;
}

// The first match is the root element's view box, as the root comes before the nested one of any
// panel. A picture without one gives "(none)", which then shows up in the failed comparison
// instead of an exception.
std::string ViewBox(const std::string& svg) {
    std::smatch m;
    if (!std::regex_search(svg, m, std::regex("viewBox=\"([^\"]*)\""))) return "(none)";
    return m[1];
}

TEST(SvgWriter, SolidBoxIsItsFilledOutlineFromAboveOnTheBackground) {
    DebugDraw d;
    d.SetColor({1, 0, 0, 0.5f});
    // The page takes x as it is and -z as y. The square's corners lie at (±1, ±1), so the turn by
    // 45 degrees puts them on the axes at a distance of √2 = 1.414; the box's height of 4 plays no
    // part.
    d.SetTransform(glm::rotate(glm::mat4(1.0f), glm::radians(45.0f), {0, 1, 0}));
    d.SolidBox({0, 0, 0}, {2, 4, 2});  // a square turned into a diamond on the page
    SvgOptions options;
    options.background = {0, 0, 1, 1};
    const std::string svg = SvgWriter::ToString(d.shapes(), options);
    // The background covers the whole view box: 1.414 plus the default margin of 1 gives 2.414 on
    // each side of the centre, and so a width of 4.828.
    EXPECT_NE(svg.find("<rect x=\"-2.414\" y=\"-2.414\" width=\"4.828\" height=\"4.828\" fill=\"#0000ff\"/>"),
              std::string::npos)
        << svg;
    EXPECT_EQ(SvgWriter::ToString(d.shapes()).find("<rect"), std::string::npos);  // none by default
    EXPECT_NE(svg.find("<polygon points=\"-1.414,0.000 0.000,-1.414 1.414,0.000 0.000,1.414\" fill=\"#ff0000\" "
                       "fill-opacity=\"0.500\"/>"),
              std::string::npos)
        << svg;
}

// Each viewBox is the least x, the least y, the width and the height. For the sphere, x is 1 ± 2
// and y is -1 ± 2, so a margin of 0.5 gives -1.5, -3.5 and 5 by 5. The line and the label together
// span x -3..4 and y -2..5, which a margin of 1 makes 9 by 9. With nothing to bound, the view is
// the margin around the origin.
TEST(SvgWriter, ViewBoxIsTheTopDownBoundsGrownByTheMargin) {
    const DebugShape line = Shape(Kind::Line, {{0, 7, 0}, {4, -7, 2}});      // page (0, 0) to (4, −2); y dropped
    const DebugShape sphere = Shape(Kind::Sphere, {{1, 0, 1}}, 2);           // page (1, −1), radius 2
    const DebugShape label = Shape(Kind::Label, {{-3, 0, -5}}, 0, "far");    // page (−3, 5)
    // The z of 100 is finite, so a writer that took the good coordinates of a bad point would
    // stretch the view to y = -100.
    const DebugShape broken = Shape(Kind::Line, {{0, 0, 0}, {kNaN, 0, 100}});  // neither drawn nor bounded
    const DebugShape loose = Shape(Kind::Rect, {{50, 0, 50}, {60, 0, 60}});     // panel units, no panel: left out
    struct Case {
        std::vector<DebugShape> shapes;
        float margin;
        std::string viewBox;
    } cases[] = {
        {{}, 1, "-1.000 -1.000 2.000 2.000"},
        {{}, 0.5f, "-0.500 -0.500 1.000 1.000"},
        {{line}, 1, "-1.000 -3.000 6.000 4.000"},
        {{sphere}, 0.5f, "-1.500 -3.500 5.000 5.000"},
        {{line, label}, 1, "-4.000 -3.000 9.000 9.000"},
        {{broken}, 1, "-1.000 -1.000 2.000 2.000"},
        {{loose}, 1, "-1.000 -1.000 2.000 2.000"},
        {{Shape(Kind::Panel, {{0, 10, 0}}), loose}, 1, "-1.000 -1.000 2.000 2.000"},  // a panel of no width
    };
    for (const auto& c : cases) {
        SvgOptions options;
        options.margin = c.margin;
        const std::string svg = SvgWriter::ToString(c.shapes, options);
        EXPECT_EQ(ViewBox(svg), c.viewBox) << c.shapes.size() << " shapes";
        EXPECT_EQ(svg.find("nan"), std::string::npos) << svg;
        // No background is set, so any rect in the text would be the loose one or the frame of the
        // panel without width.
        EXPECT_EQ(svg.find("<rect"), std::string::npos) << svg;
    }
    // A margin has to be finite and above zero. NaN needs its own case, as it is false in every
    // ordering comparison and so slips past a plain test for "zero or less".
    for (float bad : {0.0f, -1.0f, kNaN, kInf}) {
        SvgOptions options;
        options.margin = bad;
        // Caught by hand rather than with EXPECT_THROW, as the error's kind counts too;
        // ADD_FAILURE lets the remaining margins still be tried.
        try {
            SvgWriter::ToString({}, options);
            ADD_FAILURE() << "margin " << bad << " accepted";
        } catch (const engine::PlatformError& e) {
            EXPECT_EQ(e.kind(), engine::ErrorKind::InvalidArgument);
        }
    }
}

// The five characters special to XML become entities. The control character 1 may not stand in XML
// 1.0 in any form, so it turns into "?", while the tab is allowed and stays.
TEST(SvgWriter, EscapesTitleAndLabels) {
    const std::string raw = "a<b & \"c\" 'd'>\x01\tz";
    const std::string escaped = "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;?\tz";
    SvgOptions options;
    options.title = raw;
    const std::string svg = SvgWriter::ToString({Shape(Kind::Label, {{0, 0, 0}}, 0, raw)}, options);
    EXPECT_NE(svg.find("<title>" + escaped + "</title>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">" + escaped + "</text>"), std::string::npos) << svg;
    EXPECT_EQ(svg.find(raw), std::string::npos);
}

// A tiny fight: a dashed red reach line, a green hurt box, a translucent blue sphere, a label.
TEST(SvgWriter, WritesATinySceneExactly) {
    DebugDraw d;
    d.Begin(7);
    d.SetColor(Color::red);
    d.SetDashed(true);
    d.Line({0, 0, 0}, {2, 0, 1});
    d.SetDashed(false);
    d.SetColor(Color::green);
    // A wire box is written as its 12 edges without dropping any: four of the bottom, the same
    // four again for the top, and four upright ones that shrink to a point when seen from above.
    d.WireBox({0, 0, 0}, {2, 2, 2});
    d.SetColor({0, 0, 1, 0.5f});
    d.Sphere({1, 0, -1}, 0.5f);
    d.SetColor(Color::white);
    d.Label({0, 0, 2}, "A&B");
    SvgOptions options;
    options.title = "frame 7";
    // The shapes span x -1..2 and y -2..1.5, the latter from the label at -2 and the circle's
    // lower edge at 1 + 0.5. The margin of 1 makes that 5 by 5.5. The font size is a fortieth of
    // the larger side: 5.5 / 40 = 0.1375, written as 0.138.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-2.000 -3.000 5.000 5.500\">\n"
        "<title>frame 7</title>\n"
        "<style>line,path,circle{fill:none;stroke-width:1px;vector-effect:non-scaling-stroke}</style>\n"
        "<line x1=\"0.000\" y1=\"0.000\" x2=\"2.000\" y2=\"-1.000\" stroke=\"#ff0000\" stroke-dasharray=\"4 2\"/>\n"
        "<path d=\"M-1.000 1.000 L1.000 1.000 M1.000 1.000 L1.000 -1.000 M1.000 -1.000 L-1.000 -1.000 "
        "M-1.000 -1.000 L-1.000 1.000 M-1.000 1.000 L1.000 1.000 M1.000 1.000 L1.000 -1.000 "
        "M1.000 -1.000 L-1.000 -1.000 M-1.000 -1.000 L-1.000 1.000 M-1.000 1.000 L-1.000 1.000 "
        "M1.000 1.000 L1.000 1.000 M1.000 -1.000 L1.000 -1.000 M-1.000 -1.000 L-1.000 -1.000\" "
        "stroke=\"#00ff00\"/>\n"
        "<circle cx=\"1.000\" cy=\"1.000\" r=\"0.500\" stroke=\"#0000ff\" stroke-opacity=\"0.500\"/>\n"
        "<text x=\"0.000\" y=\"-2.000\" font-size=\"0.138\" fill=\"#ffffff\">A&amp;B</text>\n"
        "</svg>\n";
    EXPECT_EQ(SvgWriter::ToString(d.shapes(), options), expected);
}

// A world line and label, then a titled panel with an outlined and a filled rect and a text, and
// an untitled empty panel: the panels stand right of the world view, as tall as its larger side.
TEST(SvgWriter, PanelsStandBesideTheWorldViewInTheirOwnUnits) {
    DebugDraw d;
    d.Begin(1);
    d.SetColor(Color::red);
    d.Line({0, 0, 0}, {2, 0, 0});  // the world view: -1..3 by -1..1, so F = 0.1 and the side 4
    d.SetColor(Color::grey);
    // The current colour, grey, becomes that of the panel's frame and title. The rects and texts
    // that follow use the panel's own units, with y down and no flip.
    d.Panel("UI", 100, 200);
    d.SetColor(Color::blue);
    // The second pair is a size, not a corner: the rect is 30 wide and 40 high.
    d.Rect({10, 20}, {30, 40});
    d.SetColor({1, 1, 0, 0.5f});
    d.Rect({0, 0}, {100, 200}, true);
    d.SetColor(Color::black);
    d.Text({10, 50}, "OK & go", 12);
    d.SetColor(Color::white);
    d.Label({0, 0, 0}, "w");  // a world shape after a panel stays in the world
    d.SetColor(Color::green);
    // An empty title writes no title text, but a panel without shapes still gets its frame and its
    // nested view.
    d.Panel("", 50, 50);
    // The first panel starts F right of the world view, at 3.1, and is 4 · 100 / 200 = 2 wide; the
    // second starts F after it, at 5.2, and is 4 wide. With F more at the end the page reaches
    // 9.3, a width of 10.3. Two F above the view leave room for titles, hence the top at -1.2. The
    // world label comes before the panels although it was drawn after the first one. The second
    // style line, for rects, is missing from the page without panels above.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-1.000 -1.200 10.300 4.200\">\n"
        "<style>line,path,circle{fill:none;stroke-width:1px;vector-effect:non-scaling-stroke}</style>\n"
        "<style>rect{stroke-width:1px;vector-effect:non-scaling-stroke}</style>\n"
        "<line x1=\"0.000\" y1=\"0.000\" x2=\"2.000\" y2=\"0.000\" stroke=\"#ff0000\"/>\n"
        "<text x=\"0.000\" y=\"0.000\" font-size=\"0.100\" fill=\"#ffffff\">w</text>\n"
        "<text x=\"3.100\" y=\"-1.050\" font-size=\"0.100\" fill=\"#808080\">UI</text>\n"
        "<rect x=\"3.100\" y=\"-1.000\" width=\"2.000\" height=\"4.000\" fill=\"none\" stroke=\"#808080\"/>\n"
        "<svg x=\"3.100\" y=\"-1.000\" width=\"2.000\" height=\"4.000\" viewBox=\"0.000 0.000 100.000 200.000\">\n"
        "<rect x=\"10.000\" y=\"20.000\" width=\"30.000\" height=\"40.000\" fill=\"none\" stroke=\"#0000ff\"/>\n"
        "<rect x=\"0.000\" y=\"0.000\" width=\"100.000\" height=\"200.000\" fill=\"#ffff00\" fill-opacity=\"0.500\"/>\n"
        "<text x=\"10.000\" y=\"50.000\" font-size=\"12.000\" fill=\"#000000\">OK &amp; go</text>\n"
        "</svg>\n"
        "<rect x=\"5.200\" y=\"-1.000\" width=\"4.000\" height=\"4.000\" fill=\"none\" stroke=\"#00ff00\"/>\n"
        "<svg x=\"5.200\" y=\"-1.000\" width=\"4.000\" height=\"4.000\" viewBox=\"0.000 0.000 50.000 50.000\">\n"
        "</svg>\n"
        "</svg>\n";
    EXPECT_EQ(SvgWriter::ToString(d.shapes()), expected);
}

// The file exists beforehand with other text, so the test covers replacing as well as creating.
// The unqualified WriteFile is the tests' own helper, not the writer's.
TEST(SvgWriter, WritesTheFileWholeAndLeavesNoTemporary) {
    TempDir dir;
    const std::string path = dir / "fight.svg";
    WriteFile(path, "old picture");
    const std::vector<DebugShape> shapes{Shape(Kind::Line, {{0, 0, 0}, {1, 0, 1}})};
    SvgWriter::WriteFile(path, shapes);
    EXPECT_EQ(ReadFile(path), SvgWriter::ToString(shapes));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    // Several folders of this path are missing. The writer has to report that and create none of
    // them, which the last check sees from the topmost one.
    const std::string missing = dir / "no/such/folder/fight.svg";
    try {
        SvgWriter::WriteFile(missing, shapes);
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const engine::PlatformError& e) {
        EXPECT_EQ(e.kind(), engine::ErrorKind::NotFound) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

}  // namespace
}  // namespace qor::test
