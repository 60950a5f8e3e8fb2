// The UI root as an indented text for people: each shown window (bottom first), then its
// elements depth first, children two spaces deeper. A line reads
//   Kind "name" at (x, y) size WxH [hidden] [focus] text "..." image "..."
// Kind is the element's class (Window, Button, Label, TextInput, RichText, TextField, List,
// ComboBox, Tree, ProgressBar, ImageLoader, PlainObject, Component, Container, Element); x and y
// are from the parent's top-left corner in design pixels; "hidden" marks an invisible element
// (its subtree is listed still); "focus" the root's focused button; text and image are what the
// snapshot panel writes in it (uikit/UiSnapshot.h). The modal layer is the line "(modal layer)".
// Past `depth` levels (0: the windows alone) children are counted: "  ... (N children)". The
// console's ui() prints it.
#pragma once

#include <string>
#include <string_view>

namespace qor::uikit {

class Element;
class Root;

// The tree of every shown window (`window` empty) or of the shown windows named `window`.
// depth < 0: all.
std::string UiTreeText(const Root& root, std::string_view window = {}, int depth = -1);

// The class an element is shown as in that text.
std::string_view ElementKind(const Element& element);

}  // namespace qor::uikit
