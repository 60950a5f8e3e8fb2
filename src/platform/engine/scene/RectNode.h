// The rectangle layout of the screen UI: nodes whose size follows their parent's through anchors,
// and the scaler that fits a root's reference resolution to the screen. Sizes only: nothing is
// drawn, and the layout does not move transforms.
//
// A node's parent node is the RectNode of its object's parent object. A node without one is a
// root: its size is its sizeDelta, or, when its object has an enabled CanvasScaler, the screen in
// the scaler's units (CanvasScaler::rootSize). A node's size on each axis is
//   parent size × (anchorMax − anchorMin) + sizeDelta
// and its rectangle is placed so that the pivot is at the node's origin.
#pragma once

#include <glm/glm.hpp>

#include "platform/engine/scene/Component.h"

namespace qor::engine {

enum class Axis { Horizontal = 0, Vertical = 1 };

// A rectangle in a node's own units: (x, y) its lower-left corner relative to the pivot.
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    glm::vec2 size() const noexcept { return {width, height}; }
};

class CanvasScaler final : public Component {
public:
    glm::vec2 referenceResolution{1080.0f, 1920.0f};  // the layout's design size; a side below 1
                                                      // counts as 1
    // Which side of the reference resolution fills the screen: 0 its width, 1 its height;
    // between them the scale is blended logarithmically. Used clamped to 0..1.
    float matchWidthOrHeight = 0.0f;

    // Screen pixels per layout unit for the engine's screen:
    //   2 ^ ((1 − m) · log2(screen width / reference width) + m · log2(screen height / reference height))
    float scaleFactor() const;
    // The screen in layout units (screen size / scaleFactor): the size of the root it is on.
    glm::vec2 rootSize() const;
};

class RectNode final : public Component {
public:
    glm::vec2 anchorMin{0.5f, 0.5f};     // lower-left anchor, as fractions of the parent's size
    glm::vec2 anchorMax{0.5f, 0.5f};     // upper-right anchor
    glm::vec2 anchoredPosition{0.0f};    // the pivot's offset from the anchors' reference point
    glm::vec2 sizeDelta{0.0f};           // size beyond the anchors' span (a root's whole size)
    glm::vec2 pivot{0.5f, 0.5f};         // the node's origin, as fractions of its own size

    // The parent node, or null for a root (see the top of this file).
    RectNode* parentNode() const;
    Rect rect() const;
    // Sets sizeDelta on that axis so that the rectangle's size there becomes `size` with the
    // current anchors. A root with a scaler keeps the screen's size whatever its sizeDelta.
    void SetSizeWithCurrentAnchors(Axis axis, float size);
};

}  // namespace qor::engine
