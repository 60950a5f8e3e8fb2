/*
 * Turns a list of debug shapes into SVG text in two phases. The first measures: world bounds give
 * the font size, and from that follow the panel places, the label places and the legend's height,
 * because the viewBox at the head of the document depends on them all. The second writes elements
 * in paint order: background, world shapes, panels, legend. WriteFile builds the complete text
 * before it hands it to the file replacement.
 */
#include "platform/engine/picture/SvgWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/engine/core/Errors.h"
#include "platform/engine/core/FileReplace.h"

namespace qor::engine {
namespace {

constexpr double kLabelCharWidth = 0.6;  // a label character's width, in font sizes
constexpr double kLabelAscent = 0.8;     // the part of a label's box above its baseline
constexpr double kLegendRow = 1.5;       // a legend line's height, in font sizes
constexpr double kLegendMark = 1.5;      // a legend mark's width, in font sizes
// Measured from the view's edge: the mark covers 1 to 2.5 font sizes, which leaves one font size
// of gap before the text.
constexpr double kLegendTextAt = 3.5;    // a legend text's left end from the view's, in font sizes

// Page coordinates of a world point (the projection in the header).
struct PagePoint {
    double x, y;
};
// SVG's y grows downwards, so negating z puts larger z higher on the page. Panel content is
// already in page direction and must not go through here.
PagePoint Page(const glm::vec3& p) { return {p.x, -static_cast<double>(p.z)}; }

// Fixed 3 decimals; a value that rounds to zero is "0.000" whatever its sign.
std::string Num(double v) {
    std::string s = fmt::format("{:.3f}", v);
    if (s == "-0.000") s.erase(0, 1);
    return s;
}

// Callers drop the whole shape when one number is bad. A NaN or infinity would otherwise reach the
// bounds, and through them the viewBox and font size of the entire picture.
bool Finite(const DebugShape& s) {
    if (!std::isfinite(s.radius)) return false;
    return std::all_of(s.points.begin(), s.points.end(), [](const glm::vec3& p) {
        return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    });
}

// " stroke=... " or " fill=..." with the colour's opacity when it is not opaque.
std::string Paint(const char* attr, const Color& c) {
    // The comparison v >= 0 is false for NaN, so NaN becomes 0 and never reaches lround. For
    // example, 0.5 gives 127.5, which rounds to 128 and is written as 80.
    auto byte = [](float v) { return static_cast<int>(std::lround((v >= 0 ? std::min(v, 1.0f) : 0.0f) * 255)); };
    std::string out = fmt::format(" {}=\"#{:02x}{:02x}{:02x}\"", attr, byte(c.r), byte(c.g), byte(c.b));
    const float a = c.a >= 0 ? std::min(c.a, 1.0f) : 0.0f;
    if (a < 1) out += fmt::format(" {}-opacity=\"{}\"", attr, Num(a));
    return out;
}


// The convex outline of `points` on the page, going round from the lowest x (monotone
// chain); a degenerate box gives fewer than 3 points.
std::vector<PagePoint> Outline(const std::vector<glm::vec3>& points) {
    std::vector<PagePoint> p;
    for (const auto& q : points) p.push_back(Page(q));
    std::sort(p.begin(), p.end(), [](const PagePoint& a, const PagePoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (p.size() < 3) return p;
    // Positive, zero or negative by the direction of the turn o, a, b. Both passes drop the middle
    // point when the result is <= 0, which also removes collinear and repeated points, such as the
    // top and bottom corners of an upright box that share a page position.
    auto cross = [](const PagePoint& o, const PagePoint& a, const PagePoint& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    // Room for both passes: the first pushes at most n points and the second at most n - 1.
    std::vector<PagePoint> hull(2 * p.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
        hull[k++] = p[i];
    }
    // The way back starts at the last point but one, since the last is already in the hull. The
    // limit t = k + 1 keeps this pass from popping the end of the first chain.
    for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], p[i - 1]) <= 0) --k;
        hull[k++] = p[i - 1];
    }
    // The second pass ends on the starting point again, so the final entry is a duplicate and is
    // cut off.
    hull.resize(k - 1);
    return hull;
}

// Whether a shape of this kind is drawn in the top-down view (not in a panel).
bool InWorld(DebugShape::Kind kind) {
    // The default makes a kind not named here a world shape, which lets it count towards the
    // bounds. A new panel kind therefore has to be added to the false cases.
    switch (kind) {
        case DebugShape::Kind::Panel:
        case DebugShape::Kind::Rect:
        case DebugShape::Kind::Text: return false;
        default: return true;
    }
}

bool ValidPanel(const DebugShape& s) {
    // A panel keeps its width and height in points[0].x and .y. Both are divisors or scales later,
    // so zero is refused here.
    return Finite(s) && !s.points.empty() && s.points[0].x > 0 && s.points[0].y > 0;
}

// Where a panel goes on the page.
struct PanelPlace {
    std::size_t shape;  // its Panel shape in the record
    double x, y, width, height;
};

// The font size arrives already formatted, so the caller chooses its units: world units for
// labels, titles and legend, the panel's own units inside a panel.
void AppendText(std::string& out, double x, double y, const std::string& fontSize, const Color& color,
                const std::string& text) {
    out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"{}\"{}>", Num(x), Num(y), fontSize, Paint("fill", color));
    AppendXmlEscaped(out, text);
    out += "</text>\n";
}

// Code points of UTF-8 text: the characters a label's width is reckoned from.
std::size_t Characters(const std::string& text) {
    // UTF-8 continuation bytes have the bit pattern 10xxxxxx and are not counted, so a two-byte
    // letter such as "é" counts as one character.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The page box a label's text covers, reckoned as in the header.
struct Box {
    double x0, y0, x1, y1;
    // Boxes that only touch (within `slack`, rounding's share) do not overlap.
    bool Overlaps(const Box& o, double slack) const {
        return x0 < o.x1 - slack && o.x0 < x1 - slack && y0 < o.y1 - slack && o.y0 < y1 - slack;
    }
};
// With font size 1, "abcd" at (0, 0) gives x from 0 to 2.4 and y from -0.8 to 0.2: most of the box
// lies above the baseline, in the direction of smaller y.
Box LabelBox(double x, double y, double fontSize, const std::string& text) {
    const double width = kLabelCharWidth * fontSize * static_cast<double>(Characters(text));
    return {x, y - kLabelAscent * fontSize, x + width, y + (1 - kLabelAscent) * fontSize};
}

// Greedy placement of the world labels: each label, in record order, takes the first place
// around its anchor whose box overlaps no label placed before it.
class LabelPlacer {
public:
    explicit LabelPlacer(double fontSize) : f_(fontSize) {}
    // Where the baseline of `text` anchored at (x, y) goes; none: no room.
    std::optional<PagePoint> Place(double x, double y, const std::string& text) {
        const double w = kLabelCharWidth * f_ * static_cast<double>(Characters(text));
        // Right of the anchor above it first (the unplaced look), then below, left, further away.
        const double dx[] = {0, 0, -w, -w, 0, -w, 0, -w, 0, -w, 0, 0};
        // Read together with dx by index, in order of preference. Positive values go down the
        // page: entry 3 (-w, 1) puts the text left of the anchor and one line lower.
        const double dy[] = {0, 1, 0, 1, -1, -1, 2, 2, -2, -2, 3, -3};
        for (std::size_t i = 0; i < std::size(dx); ++i) {
            const PagePoint at{x + dx[i], y + dy[i] * f_};
            const Box box = LabelBox(at.x, at.y, f_, text);
            // Neighbouring places are exactly one font size apart, so their boxes share an edge.
            // The slack, a ten-thousandth of the font size, keeps rounding from turning that
            // contact into an overlap.
            if (std::none_of(placed_.begin(), placed_.end(), [&](const Box& b) { return b.Overlaps(box, f_ * 1e-4); })) {
                // Only a successful placement is remembered. A label that finds no room leaves no
                // box behind and does not block later ones.
                placed_.push_back(box);
                return at;
            }
        }
        return std::nullopt;
    }

private:
    double f_;
    std::vector<Box> placed_;
};

// One legend line: its mark from x over kLegendMark font sizes, centred on the text's middle,
// then its text; `y` is the text's baseline.
void AppendLegendLine(std::string& out, const LegendEntry& e, double x, double y, double f) {
    // With f = 2 and y = 10 the mark is centred on 9.3, runs 3 units to the right of x and reaches
    // 0.8 up and down.
    const double cy = y - 0.35 * f, x1 = x + kLegendMark * f, half = 0.4 * f;
    const std::string stroke = Paint("stroke", e.color) + (e.dashed ? " stroke-dasharray=\"4 2\"" : "");
    switch (e.mark) {
        case LegendEntry::Mark::Line:
            out += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"{}/>\n", Num(x), Num(cy), Num(x1), Num(cy), stroke);
            break;
        case LegendEntry::Mark::Box:
            out += fmt::format("<path d=\"M{0} {2} L{1} {2} L{1} {3} L{0} {3} Z\"{4}/>\n", Num(x), Num(x1), Num(cy - half),
                               Num(cy + half), stroke);
            break;
        case LegendEntry::Mark::Circle:
            out += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"{}\"{}/>\n", Num((x + x1) / 2), Num(cy), Num(half), stroke);
            break;
        case LegendEntry::Mark::Cross: {
            const double mid = (x + x1) / 2;
            out += fmt::format("<path d=\"M{} {} L{} {} M{} {} L{} {}\"{}/>\n", Num(mid - half), Num(cy), Num(mid + half),
                               Num(cy), Num(mid), Num(cy - half), Num(mid), Num(cy + half), stroke);
            break;
        }
        // The three sample letters are reckoned at 1.8 font sizes, so they end before the entry's
        // text, which starts 2.5 after x.
        case LegendEntry::Mark::Text: AppendText(out, x, y, Num(f), e.color, "Abc"); break;
        // A polygon, because the style sheet's fill:none for path would win over a fill attribute.
        case LegendEntry::Mark::Fill:
            out += fmt::format("<polygon points=\"{0},{2} {1},{2} {1},{3} {0},{3}\"{4}/>\n", Num(x), Num(x1), Num(cy - half),
                               Num(cy + half), Paint("fill", e.color));
            break;
    }
    // x already lies one font size inside the view, while kLegendTextAt counts from the view's
    // edge, hence the minus 1.
    AppendText(out, x + (kLegendTextAt - 1) * f, y, Num(f), Color::black, e.text);
}

// Starts inverted, with the minimum at +infinity and the maximum at -infinity, so the first Add
// sets all four sides and empty() needs no flag. The initialisers read minX, which must stay
// declared first.
struct Bounds {
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    void Add(double x, double y, double r = 0) {
        minX = std::min(minX, x - r);
        minY = std::min(minY, y - r);
        maxX = std::max(maxX, x + r);
        maxY = std::max(maxY, y + r);
    }
    bool empty() const { return minX > maxX; }
};

}  // namespace

std::string SvgWriter::ToString(const std::vector<DebugShape>& shapes, const SvgOptions& options) {
    // Written as a negated condition so that NaN is refused too. A margin above 0 also keeps w, h
    // and the font size above 0 when all shapes sit on one point.
    if (!(std::isfinite(options.margin) && options.margin > 0))
        ThrowError(ErrorKind::InvalidArgument, fmt::format("svg: margin must be finite and above 0, got {}", options.margin));

    Bounds b;
    for (const auto& s : shapes) {
        if (!Finite(s) || !InWorld(s.kind)) continue;
        for (const auto& p : s.points) {
            const PagePoint q = Page(p);
            // A label contributes its anchor alone. The width of its text depends on the font
            // size, which is derived from these bounds.
            b.Add(q.x, q.y, s.kind == DebugShape::Kind::Sphere ? s.radius : 0.0);
        }
    }
    // A record without usable world shapes still gets a view: with margin 1 it spans -1 to 1 both
    // ways, and the font size is 2 / 40 = 0.05.
    if (b.empty()) b.Add(0, 0);
    const double m = options.margin;
    const double x = b.minX - m, y = b.minY - m;
    const double w = b.maxX - b.minX + 2 * m, h = b.maxY - b.minY + 2 * m;
    const double fontSize = std::max(w, h) / 40;

    // The panels, left to right beside the world view, each as tall as the view's larger side.
    std::vector<PanelPlace> panels;
    // The right edge of what is placed so far. Each panel starts one font size beyond it and then
    // moves it on, and a skipped panel leaves no gap.
    double right = x + w;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const DebugShape& s = shapes[i];
        if (s.kind != DebugShape::Kind::Panel || !ValidPanel(s)) continue;
        const double side = std::max(w, h);
        // Keeps the panel's proportions: a 200 by 100 panel beside a view whose larger side is 10
        // becomes 20 wide and 10 tall.
        const double width = s.points[0].x * side / s.points[0].y;
        if (!std::isfinite(width)) continue;  // a sliver of a panel, too wide to place
        const PanelPlace place{i, right + fontSize, y, width, side};
        right = place.x + place.width;
        panels.push_back(place);
    }
    // The viewBox is tracked apart from x, y, w and h. It may grow for panels and legend, while
    // the font size and the world shapes' coordinates stay as they are.
    double vx = x, vy = y, vw = w, vh = h;
    if (!panels.empty()) {
        vy = y - 2 * fontSize;  // room for the titles
        vw = right + fontSize - x;
        // Uses the larger side, not h, because panels are that tall even when the world view is
        // wide and low.
        vh = std::max(w, h) + 2 * fontSize;
    }

    // The world labels' places, and how many found none.
    LabelPlacer placer(fontSize);
    // Indexed like shapes, so the drawing loop can look up its label directly. Placement must
    // finish before any output, since the number of unplaced labels can add a legend line and so
    // change the viewBox.
    std::vector<std::optional<PagePoint>> labelAt(shapes.size());
    std::size_t unplaced = 0;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const DebugShape& s = shapes[i];
        if (s.kind != DebugShape::Kind::Label || !Finite(s) || s.points.empty()) continue;
        const PagePoint p = Page(s.points[0]);
        labelAt[i] = placer.Place(p.x, p.y, s.text);
        if (!labelAt[i]) ++unplaced;
    }

    // The legend's lines below everything: a heading, the entries, the labels left out.
    std::vector<LegendEntry> legend = options.legend;
    if (unplaced > 0)
        legend.push_back({LegendEntry::Mark::Text, Color::black, false,
                          fmt::format("{} label{} left out: no room near {}", unplaced, unplaced == 1 ? "" : "s",
                                      unplaced == 1 ? "its anchor" : "their anchors")});
    // Taken before vh grows below, so it marks the bottom of the picture proper, where the legend
    // begins.
    const double legendTop = vy + vh, row = kLegendRow * fontSize;
    if (!legend.empty()) {
        std::size_t longest = 6;  // "Legend"
        for (const LegendEntry& e : legend) longest = std::max(longest, Characters(e.text));
        // One row more than the entries, for the heading, plus a font size of space at the bottom.
        // Three entries add 4 * 1.5 + 1 = 7 font sizes.
        vh += row * static_cast<double>(legend.size() + 1) + fontSize;
        // The left offset and one font size on the right frame the longest text: 20 characters
        // need 4.5 + 12 = 16.5 font sizes.
        vw = std::max(vw, (kLegendTextAt + 1) * fontSize + kLabelCharWidth * fontSize * static_cast<double>(longest));
    }

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"{} {} {} {}\">\n", Num(vx), Num(vy), Num(vw), Num(vh));
    if (!options.title.empty()) {
        out += "<title>";
        AppendXmlEscaped(out, options.title);
        out += "</title>\n";
    }
    // SVG paints in document order, so the background has to come before the shapes. It covers the
    // grown view, panels and legend included.
    if (options.background.a > 0)
        out += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"{}/>\n", Num(vx), Num(vy), Num(vw), Num(vh),
                           Paint("fill", options.background));
    // A style rule beats a presentation attribute, so whatever is to be filled must be a polygon,
    // text or rect.
    out += "<style>line,path,circle{fill:none;stroke-width:1px;vector-effect:non-scaling-stroke}</style>\n";
    // No fill:none for rect here: it would override the fill attributes of the background and of
    // filled panel rects. Unfilled rects carry fill="none" themselves.
    if (!panels.empty()) out += "<style>rect{stroke-width:1px;vector-effect:non-scaling-stroke}</style>\n";
    const std::string fontSizeText = Num(fontSize);
    for (std::size_t index = 0; index < shapes.size(); ++index) {
        const DebugShape& s = shapes[index];
        if (!Finite(s) || s.points.empty() || !InWorld(s.kind)) continue;
        const std::string stroke = Paint("stroke", s.color) + (s.dashed ? " stroke-dasharray=\"4 2\"" : "");
        const PagePoint p0 = Page(s.points[0]);
        switch (s.kind) {
            case DebugShape::Kind::Line: {
                if (s.points.size() < 2) continue;
                const PagePoint p1 = Page(s.points[1]);
                out += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"{}/>\n", Num(p0.x), Num(p0.y), Num(p1.x),
                                   Num(p1.y), stroke);
                break;
            }
            case DebugShape::Kind::WireBox: {
                std::string d;
                // Points come in pairs, one pair per edge. The i + 1 test leaves out an odd last
                // point.
                for (std::size_t i = 0; i + 1 < s.points.size(); i += 2) {
                    const PagePoint a = Page(s.points[i]), c = Page(s.points[i + 1]);
                    if (!d.empty()) d += ' ';
                    d += fmt::format("M{} {} L{} {}", Num(a.x), Num(a.y), Num(c.x), Num(c.y));
                }
                out += fmt::format("<path d=\"{}\"{}/>\n", d, stroke);
                break;
            }
            case DebugShape::Kind::SolidBox: {
                std::string pts;
                for (const PagePoint& q : Outline(s.points)) {
                    if (!pts.empty()) pts += ' ';
                    pts += Num(q.x) + "," + Num(q.y);
                }
                out += fmt::format("<polygon points=\"{}\"{}/>\n", pts, Paint("fill", s.color));
                break;
            }
            case DebugShape::Kind::Sphere:
                out += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"{}\"{}/>\n", Num(p0.x), Num(p0.y), Num(s.radius), stroke);
                break;
            case DebugShape::Kind::Label: {
                const std::optional<PagePoint>& at = labelAt[index];
                if (!at) break;  // no room: counted in the legend
                AppendText(out, at->x, at->y, fontSizeText, s.color, s.text);
                break;
            }
            default: break;  // panel kinds: below
        }
    }
    for (const PanelPlace& place : panels) {
        const DebugShape& panel = shapes[place.shape];
        // The baseline sits half a font size above the frame, so the title's box reaches 1.3 font
        // sizes up, within the 2 reserved.
        if (!panel.text.empty()) AppendText(out, place.x, place.y - fontSize / 2, fontSizeText, panel.color, panel.text);
        // SVG fills a rect black by default, so the explicit fill="none" keeps the frame from
        // becoming a solid block.
        out += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\"{}/>\n", Num(place.x),
                           Num(place.y), Num(place.width), Num(place.height), Paint("stroke", panel.color));
        // The inner viewBox has the same proportions as the place on the page, so content scales
        // evenly, font sizes included.
        out += fmt::format("<svg x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" viewBox=\"0.000 0.000 {} {}\">\n",
                           Num(place.x), Num(place.y), Num(place.width), Num(place.height), Num(panel.points[0].x),
                           Num(panel.points[0].y));
        // Stops at the next Panel shape even if that one is invalid, so an invalid panel's content
        // does not slip into the panel before it. World shapes in between match neither branch and
        // are passed over.
        for (std::size_t i = place.shape + 1; i < shapes.size() && shapes[i].kind != DebugShape::Kind::Panel; ++i) {
            const DebugShape& s = shapes[i];
            if (!Finite(s)) continue;
            if (s.kind == DebugShape::Kind::Rect && s.points.size() >= 2) {
                // Panel coordinates are used without Page(): y already grows downwards, a is the
                // corner with the smaller x and y, and c is the opposite one.
                const glm::vec3 a = s.points[0], c = s.points[1];
                const std::string paint = s.filled ? Paint("fill", s.color)
                                                   : " fill=\"none\"" + Paint("stroke", s.color) +
                                                         (s.dashed ? " stroke-dasharray=\"4 2\"" : "");
                out += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"{}/>\n", Num(a.x), Num(a.y),
                                   Num(c.x - a.x), Num(c.y - a.y), paint);
            } else if (s.kind == DebugShape::Kind::Text && !s.points.empty() && s.size > 0) {
                AppendText(out, s.points[0].x, s.points[0].y, Num(s.size), s.color, s.text);
            }
        }
        out += "</svg>\n";
    }
    if (!legend.empty()) {
        AppendText(out, vx + fontSize, legendTop + row, fontSizeText, Color::black, "Legend");
        // Row 1 is the heading, so entry i stands on row i + 2. The last baseline is then one font
        // size above the bottom of the view.
        for (std::size_t i = 0; i < legend.size(); ++i)
            AppendLegendLine(out, legend[i], vx + fontSize, legendTop + row * static_cast<double>(i + 2), fontSize);
    }
    out += "</svg>\n";
    return out;
}

void SvgWriter::WriteFile(const std::string& path, const std::vector<DebugShape>& shapes, const SvgOptions& options) {
    // Built before the replacement starts, so a refused margin throws while the file at path is
    // still untouched.
    const std::string text = ToString(shapes, options);
    ReplaceFileText(path, text, [&](ReplaceStep step, int err, const std::string& tmp) {
        const std::error_code ec(err, std::generic_category());
        // Errors up to the close name the temporary file, where they happened; a failed rename
        // names the target. The cases have no break because each one leaves by throwing.
        switch (step) {
            case ReplaceStep::Create:
            case ReplaceStep::Write: ThrowSystemError(ec, "cannot write picture", tmp);
            case ReplaceStep::Flush:
            case ReplaceStep::Close: ThrowSystemError(ec, "cannot flush picture", tmp);
            case ReplaceStep::Rename: ThrowSystemError(ec, "cannot replace picture", path);
        }
    });
}

// Input must be raw text, since escaping twice would turn "&amp;" into "&amp;amp;".
void AppendXmlEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\t':
            case '\n':
            case '\r': out += c; break;
            // The cast matters where char is signed: bytes from 0x80 up would be negative, compare
            // below 0x20 and turn every non-ASCII UTF-8 character into question marks.
            default: out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
        }
    }
}

}  // namespace qor::engine
