/*
 * Writes the shown windows and their elements as indented text, one line per element. UiTreeText
 * picks the root's children to print and AppendElement recurses below them, appending to one
 * shared string. Each line combines the class name from ElementKind with the same text and image
 * strings that the snapshot draws.
 */
#include "platform/uikit/UiTree.h"

#include <fmt/format.h>

#include "platform/uikit/Controls.h"
#include "platform/uikit/PackageObjects.h"
#include "platform/uikit/Root.h"
#include "platform/uikit/UiSnapshot.h"
#include "platform/uikit/Widgets.h"
#include "platform/uikit/Window.h"

namespace qor::uikit {
namespace {

// A text in double quotes, with quotes, backslashes and line breaks escaped.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    // Escaping line breaks keeps every element on one line. Other bytes pass through unchanged, so
    // UTF-8 text stays intact.
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + '"';
}

// The level is 0 for a window and grows by one per generation; the depth is passed down unchanged,
// with a negative value meaning no limit.
void AppendElement(std::string& out, const Element& e, const Button* focus, int level, int depth) {
    out.append(static_cast<std::size_t>(level) * 2, ' ');
    out += fmt::format("{} {} at ({}, {}) size {}x{}", ElementKind(e), Quoted(e.name()), e.x, e.y, e.width, e.height);
    if (!e.visible()) out += " hidden";
    if (&e == focus) out += " focus";
    if (const std::string text = ElementText(e); !text.empty()) out += " text " + Quoted(text);
    if (const std::string image = ElementImage(e); !image.empty()) out += " image " + Quoted(image);
    out += '\n';
    const auto* c = dynamic_cast<const Container*>(&e);
    if (!c || c->childCount() == 0) return;
    // The element itself is already printed; its children are replaced by a count. With depth 0, a
    // window holding three children is followed by "  ... (3 children)".
    if (depth >= 0 && level >= depth) {
        out.append(static_cast<std::size_t>(level + 1) * 2, ' ');
        out += fmt::format("... ({} {})\n", c->childCount(), c->childCount() == 1 ? "child" : "children");
        return;
    }
    for (std::size_t i = 0; i < c->childCount(); ++i) AppendElement(out, c->child(i), focus, level + 1, depth);
}

}  // namespace

// The first match wins, so a derived class must be tested before its base; a Component tested
// after Container would be reported as a Container. The views point at string literals and stay
// valid.
std::string_view ElementKind(const Element& e) {
    if (dynamic_cast<const Window*>(&e)) return "Window";
    if (dynamic_cast<const Button*>(&e)) return "Button";
    if (dynamic_cast<const Label*>(&e)) return "Label";
    if (dynamic_cast<const TextInput*>(&e)) return "TextInput";
    if (dynamic_cast<const RichText*>(&e)) return "RichText";
    if (dynamic_cast<const TextField*>(&e)) return "TextField";
    if (dynamic_cast<const List*>(&e)) return "List";
    if (dynamic_cast<const ComboBox*>(&e)) return "ComboBox";
    if (dynamic_cast<const Tree*>(&e)) return "Tree";
    if (dynamic_cast<const ProgressBar*>(&e)) return "ProgressBar";
    if (dynamic_cast<const ImageLoader*>(&e)) return "ImageLoader";
    if (dynamic_cast<const PlainObject*>(&e)) return "PlainObject";
    if (dynamic_cast<const Component*>(&e)) return "Component";
    if (dynamic_cast<const Container*>(&e)) return "Container";
    return "Element";
}

std::string UiTreeText(const Root& root, std::string_view window, int depth) {
    std::string out;
    const Element& modal = root.modalLayer();
    const Button* focus = root.focus();
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const Element& child = root.child(i);
        if (&child == &modal) {
            // The modal layer belongs to no window, so a listing narrowed to one name leaves it
            // out.
            if (window.empty()) out += "(modal layer)\n";
            continue;
        }
        // Names must match exactly, and several windows of the same name are all printed. If none
        // matches, the result is empty.
        if (!window.empty() && child.name() != window) continue;
        AppendElement(out, child, focus, 0, depth);
    }
    return out;
}

}  // namespace qor::uikit
