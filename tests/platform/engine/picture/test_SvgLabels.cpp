// The picture's labels and legend: crowded labels are moved apart or counted as left out, and
// the legend shows each entry's mark and text below the view.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/engine/picture/SvgWriter.h"
#include "platform/engine/scene/DebugDraw.h"

namespace qor::test {
namespace {

using engine::Color;
using engine::DebugDraw;
using engine::LegendEntry;
using engine::SvgOptions;
using engine::SvgWriter;
using Mark = LegendEntry::Mark;

struct TextBox {
    std::string text;
    double x0, y0, x1, y1;
};

// The world texts of a picture without panels, up to the legend, as the boxes labels take.
std::vector<TextBox> WorldTexts(const std::string& svg) {
    const std::string world = svg.substr(0, svg.find(">Legend</text>"));
    static const std::regex text(R"re(<text x="([-0-9.]+)" y="([-0-9.]+)" font-size="([0-9.]+)"[^>]*>([^<]*)</text>)re");
    std::vector<TextBox> boxes;
    for (std::sregex_iterator it(world.begin(), world.end(), text), end; it != end; ++it) {
        const double x = std::stod((*it)[1]), y = std::stod((*it)[2]), f = std::stod((*it)[3]);
        const std::string t = (*it)[4];
        boxes.push_back({t, x, y - 0.8 * f, x + 0.6 * f * static_cast<double>(t.size()), y + 0.2 * f});
    }
    return boxes;
}

TEST(SvgLabels, CrowdedLabelsDoNotOverlapAndThoseWithoutRoomAreCounted) {
    DebugDraw d;
    d.Begin(1);
    d.SetColor(Color::black);
    d.Line({-5, 0, -5}, {5, 0, 5});  // a view of 12 by 12: font size 0.3
    for (int i = 0; i < 30; ++i) d.Label({0, 0, 0}, "fighter " + std::to_string(i));  // all on one spot
    d.Label({4, 0, 4}, "apart");
    d.Label({-4.5f, 0, -4}, "near 1");  // two close ones: the second moves below the first
    d.Label({-4.4f, 0, -4}, "near 2");
    const std::string svg = SvgWriter::ToString(d.shapes());

    const std::vector<TextBox> boxes = WorldTexts(svg);
    ASSERT_EQ(boxes.size(), 12u + 3u) << svg;  // 12 places around the crowded spot
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const TextBox &a = boxes[i], &b = boxes[j];
            constexpr double kRounding = 0.002;  // the texts' places are written with 3 decimals
            EXPECT_FALSE(a.x0 < b.x1 - kRounding && b.x0 < a.x1 - kRounding && a.y0 < b.y1 - kRounding &&
                         b.y0 < a.y1 - kRounding)
                << "\"" << a.text << "\" overlaps \"" << b.text << "\"";
        }
    EXPECT_EQ(boxes[0].text, "fighter 0");
    EXPECT_DOUBLE_EQ(boxes[0].x0, 0);  // the first stays where it would have stood
    EXPECT_NE(svg.find(R"(<text x="4.000" y="-4.000" font-size="0.300" fill="#000000">apart</text>)"), std::string::npos)
        << svg;
    EXPECT_NE(svg.find(R"(<text x="-4.400" y="4.300" font-size="0.300" fill="#000000">near 2</text>)"), std::string::npos)
        << svg;
    EXPECT_NE(svg.find(">Legend</text>"), std::string::npos);
    EXPECT_NE(svg.find(">18 labels left out: no room near their anchors</text>"), std::string::npos) << svg;
}

TEST(SvgLabels, TheLegendShowsEachMarkAndTextBelowTheView) {
    DebugDraw d;
    d.Begin(1);
    d.Line({0, 0, 0}, {14, 0, 0});  // the view: -1..15 by -1..1, font size 0.4
    d.SetColor(Color::red);
    d.Legend(Mark::Box, "attack volume");
    d.Legend(Mark::Line, "attack volume");  // the same text again: ignored
    d.SetDashed(true);
    d.Legend(Mark::Box, "trigger");
    d.SetDashed(false);
    d.SetColor(Color::magenta);
    d.Legend(Mark::Circle, "hit");
    d.SetColor(Color::grey);
    d.Legend(Mark::Cross, "position");
    d.Legend(Mark::Line, "reach");
    d.SetColor(Color::black);
    d.Legend(Mark::Text, "name");
    d.SetColor({1, 1, 0, 0.5f});
    d.Legend(Mark::Fill, "focus");
    ASSERT_EQ(d.legend().size(), 7u);
    EXPECT_EQ(d.legend()[0], (LegendEntry{Mark::Box, Color::red, false, "attack volume"}));
    EXPECT_TRUE(d.legend()[1].dashed);

    SvgOptions options;
    const std::string plain = SvgWriter::ToString(d.shapes(), options);
    EXPECT_EQ(plain.find("Legend"), std::string::npos);  // no entries given: no legend
    options.legend = d.legend();
    const std::string svg = SvgWriter::ToString(d.shapes(), options);
    // 1.5 font sizes per line, for the heading and 7 entries, and one more font size.
    EXPECT_NE(svg.find(R"(viewBox="-1.000 -1.000 16.000 7.200")"), std::string::npos) << svg;
    const std::vector<std::string> lines = {
        R"(<text x="-0.600" y="1.600" font-size="0.400" fill="#000000">Legend</text>)",
        R"(<path d="M-0.600 1.900 L0.000 1.900 L0.000 2.220 L-0.600 2.220 Z" stroke="#ff0000"/>)",
        R"(<text x="0.400" y="2.200" font-size="0.400" fill="#000000">attack volume</text>)",
        R"(stroke="#ff0000" stroke-dasharray="4 2"/>)",
        R"(<circle cx="-0.300" cy="3.260" r="0.160" stroke="#ff00ff"/>)",
        R"(<path d="M-0.460 3.860 L-0.140 3.860 M-0.300 3.700 L-0.300 4.020" stroke="#808080"/>)",
        R"(<line x1="-0.600" y1="4.460" x2="0.000" y2="4.460" stroke="#808080"/>)",
        R"(<text x="-0.600" y="5.200" font-size="0.400" fill="#000000">Abc</text>)",
        R"(<polygon points="-0.600,5.500 0.000,5.500 0.000,5.820 -0.600,5.820" fill="#ffff00" fill-opacity="0.500"/>)",
        R"(>focus</text>)"};
    std::size_t at = 0;
    for (const std::string& line : lines) {
        at = svg.find(line, at);
        ASSERT_NE(at, std::string::npos) << "no " << line << " in order in\n" << svg;
    }
}

}  // namespace
}  // namespace qor::test
