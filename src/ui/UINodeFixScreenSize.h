// A node of the screen UI's rectangle layout that always covers the whole area of the UI root
// ("UIRoot"), overhanging it by a margin, whatever the nodes between them do: centred on its
// parent once, then each frame sized to the root plus the padding, with its ancestors' scaling
// cancelled.
#pragma once

#include <cstdint>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Ref.h"

namespace qor {

namespace engine {
class RectNode;
}

class UINodeFixScreenSize final : public engine::Component {
public:
    std::int32_t paddingX = 10;  // added to the root's width, in the root's layout units
    std::int32_t paddingY = 10;  // added to the root's height

    // Takes the object's RectNode and the RectNode of the active object "UIRoot", anchors the node
    // at its parent's centre and fits it at once. Without either rectangle (no active "UIRoot", or
    // one without a RectNode, or none on this object) the node is left as it is for the
    // component's whole life, with a warning: the root is not looked up again.
    void OnCreated() override;
    // Width and height := the root's + padding, keeping the anchors; local scale := 1 / f on all
    // axes, f being the product of the x scales of the ancestors below the root (one below 0.001
    // counting as 1). Stops for good once either rectangle is gone.
    void OnFrame() override;

private:
    void Fit();

    engine::Ref<engine::RectNode> self_transform;  // the node's own rectangle
    engine::Ref<engine::RectNode> uiroot;          // the UI root's rectangle
};

}  // namespace qor
