/*
 * Draws the UI root into a debug picture as a panel of outlined boxes with their texts. The
 * snapshot layer calls DrawUiRoot, which opens the panel and walks the root's children in order;
 * DrawElement recurses through each subtree, adding up parent offsets on the way. What an element
 * says or shows comes from ElementText and ElementImage, which stand outside the anonymous
 * namespace because the text tree uses them too. Drawing order matters throughout: later shapes
 * lie over earlier ones.
 */
#include "platform/uikit/UiSnapshot.h"

#include <algorithm>
#include <string>

#include <glm/glm.hpp>

#include "platform/uikit/Controls.h"
#include "platform/uikit/PackageObjects.h"
#include "platform/uikit/Root.h"
#include "platform/uikit/Toolkit.h"
#include "platform/uikit/Widgets.h"

namespace qor::uikit {
namespace {

using engine::Color;
using engine::DebugDraw;
using Mark = engine::LegendEntry::Mark;

constexpr float kTextSize = 24;   // design pixels; smaller in a lower rectangle
constexpr float kSmallSize = 16;  // image names and the names of elements without a size
constexpr float kPad = 4;         // between a rectangle's edge and its texts

constexpr Color kPanelColor{0.25f, 0.25f, 0.25f, 1};
constexpr Color kComponentColor{0, 0.3f, 1, 1};
constexpr Color kButtonColor{1, 0.5f, 0, 1};
constexpr Color kOtherColor{0.5f, 0.5f, 0.5f, 1};
// Half transparent, like the modal fill below, so that what was drawn earlier still shows through.
constexpr Color kFocusFill{1, 0.85f, 0, 0.5f};
constexpr Color kModalFill{0, 0, 0, 0.3f};
constexpr Color kTextColor = Color::black;  // readable on a viewer's white page
constexpr Color kImageColor{0.35f, 0.35f, 0.35f, 1};

// Button is tested before Container, so a button that is also a container gets the button colour.
// OutlineMeaning must keep the same order, or the legend would name the wrong colour.
Color OutlineOf(const Element& e) {
    if (dynamic_cast<const Button*>(&e)) return kButtonColor;
    if (dynamic_cast<const Container*>(&e)) return kComponentColor;
    return kOtherColor;
}

// What an outline of OutlineOf's colour is, for the legend.
const char* OutlineMeaning(const Element& e) {
    if (dynamic_cast<const Button*>(&e)) return "UI: a button";
    if (dynamic_cast<const Container*>(&e)) return "UI: a window or component";
    return "UI: another element";
}

// `origin` is the top-left corner of the element's parent, in design pixels from the root's.
void DrawElement(DebugDraw& draw, const Element& e, glm::vec2 origin, const Button* focus) {
    // Returning here skips the children as well, so a hidden window leaves no trace of its
    // subtree.
    if (!e.visible()) return;
    // Positions are relative to the parent: with the parent at (100, 50), a child at (10, 5) is
    // drawn at (110, 55).
    const glm::vec2 at = origin + glm::vec2(static_cast<float>(e.x), static_cast<float>(e.y));
    if (e.width <= 0 || e.height <= 0) {
        if (!e.name().empty()) {
            draw.SetColor(kImageColor);
            draw.Legend(Mark::Text, "UI: an element's image, or the name of one without a size");
            draw.Text(at + glm::vec2(0, kSmallSize), e.name(), kSmallSize);
        }
    } else {
        const glm::vec2 size(static_cast<float>(e.width), static_cast<float>(e.height));
        // The fill comes before the outline and the texts, which would otherwise be tinted by it.
        if (&e == focus) {
            draw.SetColor(kFocusFill);
            draw.Legend(Mark::Fill, "UI: the focused button");
            draw.Rect(at, size, true);
        }
        draw.SetColor(OutlineOf(e));
        draw.Legend(Mark::Box, OutlineMeaning(e));
        draw.Rect(at, size);
        float line = at.y + kPad;  // the top of the next line of text
        if (const std::string text = ElementText(e); !text.empty()) {
            // Low rectangles shrink the text: a height of 20 gives size 16, while 30 or more gives
            // the full 24.
            const float fontSize = std::min(kTextSize, size.y * 0.8f);
            line += fontSize;
            draw.SetColor(kTextColor);
            draw.Legend(Mark::Text, "UI: an element's text");
            draw.Text({at.x + kPad, line}, text, fontSize);
        }
        if (const std::string image = ElementImage(e); !image.empty()) {
            // The image name goes below the text if there was one. In a rectangle 100 high the
            // text sits at at.y + 28 and the image name at at.y + 44; without a text the image
            // name moves up to at.y + 20.
            const float fontSize = std::min(kSmallSize, size.y * 0.8f);
            draw.SetColor(kImageColor);
            draw.Legend(Mark::Text, "UI: an element's image, or the name of one without a size");
            draw.Text({at.x + kPad, line + fontSize}, image, fontSize);
        }
    }
    // Outside the size test on purpose of reach: children of an element without a size are drawn
    // too, after their parent and so over it.
    if (const auto* c = dynamic_cast<const Container*>(&e))
        for (std::size_t i = 0; i < c->childCount(); ++i) DrawElement(draw, c->child(i), at, focus);
}

}  // namespace

std::string ElementText(const Element& e) {
    if (const auto* t = dynamic_cast<const TextField*>(&e)) return t->text();
    if (const auto* l = dynamic_cast<const Label*>(&e)) return l->title();
    return {};
}

std::string ElementImage(const Element& e) {
    if (const auto* l = dynamic_cast<const ImageLoader*>(&e)) {
        // The texture name wins over the url because it tells what was really found; for a package
        // image it is the atlas file. A loader without a url gives an empty string.
        if (!l->textureName().empty()) return l->textureName();
        return l->url().value_or(std::string());
    }
    if (const auto* o = dynamic_cast<const PlainObject*>(&e)) return o->sourceUrl();
    if (const auto* h = dynamic_cast<const IconHolder*>(&e)) return h->icon();
    return {};
}


void DrawUiRoot(const Root& root, DebugDraw& draw) {
    const Element& modal = root.modalLayer();
    bool showsAnything = false;
    // The modal layer is recognised by its address, not by a name. If it is the root's single
    // child, no panel is opened at all.
    for (std::size_t i = 0; i < root.childCount(); ++i) showsAnything = showsAnything || &root.child(i) != &modal;
    if (!showsAnything) return;

    const float width = static_cast<float>(root.hasDesign() ? root.designWidth() : root.logicalWidth());
    const float height = static_cast<float>(root.hasDesign() ? root.designHeight() : root.logicalHeight());
    draw.SetDashed(false);
    draw.SetColor(kPanelColor);
    draw.Legend(Mark::Box, "UI: the screen (panel \"UI\", design pixels)");
    draw.Panel("UI", width, height);
    const Button* focus = root.focus();
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const Element& child = root.child(i);
        if (&child == &modal) {
            // Drawn at its place among the children, so it darkens the windows below it and leaves
            // those above it clear.
            draw.SetColor(kModalFill);
            draw.Legend(Mark::Fill, "UI: the modal layer, blocking what is below the modal window");
            draw.Rect({0, 0}, {width, height}, true);
        } else {
            DrawElement(draw, child, {0, 0}, focus);
        }
    }
}

// The callback holds a plain reference to the toolkit and reads the root each time it draws, so
// later changes to the windows show without adding the layer again.
engine::SnapshotLayerId AddUiSnapshotLayer(Toolkit& toolkit) {
    return engine::AddSnapshotLayer(toolkit.engine(), "ui",
                                    [&toolkit](DebugDraw& draw) { DrawUiRoot(toolkit.root(), draw); });
}

}  // namespace qor::uikit
