// The UI root in the scene's pictures (`qorhost run --snapshot`): the toolkit adds a snapshot
// layer to its engine (engine/picture/SceneSnapshot.h) that draws the root's screen as a panel titled
// "UI" beside the top-down view, in design pixels.
//
// Drawn, while the root shows anything besides the modal layer (otherwise nothing, and the
// picture is the scene's alone): a panel of the design size (the screen in design units before a
// design resolution is set); then the root's children bottom first, each visible element with its
// children depth first (an invisible element hides its subtree). The modal layer is a translucent
// black rectangle over the whole panel. An element with a size is outlined, blue for windows and
// other components, orange for buttons, grey for the rest; the focused button is filled yellow
// under its outline. Inside its rectangle, from the top-left corner down: its text (a text field's
// text, a label's or button's title) in black, then in smaller dark grey text the name of the image
// it shows (an image loader's texture name, or else its url; a plain package object's source url; a
// label's or button's icon). An element whose width or height is 0 shows its name alone, in the
// small text at its place. Each kind drawn says what it means in the record's legend ("UI: ...").
#pragma once

#include <string>

#include "platform/engine/picture/SceneSnapshot.h"
#include "platform/engine/scene/DebugDraw.h"

namespace qor::uikit {

class Element;
class Root;
class Toolkit;

// What the element says: a text field's text, a label's or button's title; empty: nothing.
std::string ElementText(const Element& element);
// The name of the image the element shows, as above; empty: none.
std::string ElementImage(const Element& element);

// Draws `root` as above into `draw` (in a panel of its own).
void DrawUiRoot(const Root& root, engine::DebugDraw& draw);

// Adds the layer that draws the toolkit's root (named "ui") to the toolkit's engine; the
// toolkit's owner removes it before the toolkit ends.
engine::SnapshotLayerId AddUiSnapshotLayer(Toolkit& toolkit);

}  // namespace qor::uikit
