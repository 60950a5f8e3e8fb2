// Writes a debug-drawing record (DebugDraw) as a top-down SVG picture, to a string or a file,
// with the record's panels (flat pictures of a screen) beside it.
//
// Projection: the view looks down the world's −Y axis. World x is the page's x (to the right)
// and world z points up the page, so a point (x, y, z) lands at SVG (x, −z); y is dropped. One
// SVG user unit is one world unit.
//
// Document, in order: <svg> with viewBox = the world view: the bounds of every world shape (line
// and box end points, sphere circles, label anchors, solid box corners) grown by the margin on each
// side, or −margin..+margin around the origin for an empty record; <title> when a title is given; a
// <rect> of the whole view filled with the background when one is given; one element per world
// shape in record order: <line> (line), <path> of 12 segments (wire box), <polygon> filled, without a
// stroke (solid box: the outline of its corners seen from above), <circle> (sphere, unfilled),
// <text> (label, filled, font size F = the world view's larger side / 40). Strokes are 1 pixel wide
// whatever the zoom; dashed shapes get stroke-dasharray="4 2". Colours are #rrggbb (components
// clamped to 0..1, rounded to 0..255) with a -opacity attribute when alpha is below 1. Every
// number is written with 3 decimals ("-0.000" as "0.000"), so equal records give equal text.
// Texts are escaped (& < > " '); control characters other than tab and line breaks, which XML
// cannot hold, become '?'. A shape holding a non-finite number is left out.
//
// Panels: a record without a Panel shape gives exactly the document above. Each valid panel (sides
// finite and above 0) is placed right of the world view, in record order, F apart, as tall as the
// world view's larger side and as wide as its proportions give; the viewBox then grows to hold
// them, by 2F upwards for the titles and F to the right of the last one, and a second <style> makes
// rect strokes 1 pixel too. After the world shapes, per panel: its title as a <text> of size F just
// above it (none when empty), its frame as an unfilled <rect> in the panel's colour, then a nested
// <svg> over the same place whose viewBox is the panel's own units (so its content is clipped to
// it), holding the panel's rects (<rect>, outlined and unfilled, or filled without a stroke) and
// texts (<text> of their own font size, in panel units) in record order. A rect or text belongs to
// the last Panel shape before it; without one, or after an invalid one, it is left out.
//
// Labels do not overlap: a label's box is 0.6 F wide per character (UTF-8 code point) and F
// tall, 0.8 F of it above the baseline. In record order each label takes the first of 12 places
// around its anchor (right of it first, where an unmoved label stands; then below, left, above,
// farther up and down, in steps of F) whose box overlaps no label placed before; a label with no
// free place is left out and counted. Boxes that merely touch do not overlap.
//
// Legend: given entries or labels left out, the view grows downwards by 1.5 F per line plus one
// line and F (and widens to hold the longest text) for a "Legend" heading, then per entry its
// mark (a line, an outlined box, a circle, a cross, a sample "Abc" text or a filled box, 1.5 F
// wide, in the entry's colour and dash style) and its text in black; the last line counts the
// labels left out ("N labels left out: no room near their anchors"). Without entries and with
// every label placed, the document is exactly the one described above.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/scene/DebugDraw.h"

namespace qor::engine {

// Appends `text` for an XML attribute or element: the five special characters as entities, TAB,
// LF and CR kept, every other control character and DEL as '?' (XML 1.0 forbids most of them).
void AppendXmlEscaped(std::string& out, std::string_view text);

struct SvgOptions {
    std::string title;   // empty: no <title>
    float margin = 1.0f;  // world units around the bounds; must be finite and above 0
    Color background{0, 0, 0, 0};  // fills the view; alpha 0: none (a transparent page)
    std::vector<LegendEntry> legend;  // the legend's entries (DebugDraw::legend()); empty: none
};

class SvgWriter {
public:
    // Throws PlatformError (InvalidArgument) for a margin that is not finite and above 0.
    static std::string ToString(const std::vector<DebugShape>& shapes, const SvgOptions& options = {});
    // Writes the whole document to `path` through a temporary file beside it ("<path>.tmp",
    // flushed, then renamed over `path`), so a reader sees the old picture or the new one, never a
    // part. Throws PlatformError; the temporary file is removed on failure.
    static void WriteFile(const std::string& path, const std::vector<DebugShape>& shapes, const SvgOptions& options = {});
};

}  // namespace qor::engine
