// Rectangle layout: node sizes from the anchors up the chain, and the scaler's screen fit.
#include "platform/engine/scene/RectNode.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor::engine {

namespace {

// The size a node's anchors span: its parent's, or for a root none.
glm::vec2 RootSize(const RectNode& root) {
    const auto* scaler = root.object().Get<CanvasScaler>();
    return scaler && scaler->enabled() ? scaler->rootSize() : root.sizeDelta;
}

// The size of `node`'s parent node's rectangle; 0 for a root.
glm::vec2 ParentSize(const RectNode& node) {
    // Up the chain first, then down: no recursion however deep the layout.
    std::vector<const RectNode*> chain;
    for (const RectNode* p = node.parentNode(); p; p = p->parentNode()) chain.push_back(p);
    if (chain.empty()) return glm::vec2(0.0f);
    glm::vec2 size = RootSize(*chain.back());
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it)
        size = size * ((*it)->anchorMax - (*it)->anchorMin) + (*it)->sizeDelta;
    return size;
}

}  // namespace

float CanvasScaler::scaleFactor() const {
    const Engine& engine = object().engine();
    const float w = static_cast<float>(std::max(1, engine.screenWidth()));
    const float h = static_cast<float>(std::max(1, engine.screenHeight()));
    const float m = std::clamp(matchWidthOrHeight, 0.0f, 1.0f);
    const float byWidth = std::log2(w / std::max(1.0f, referenceResolution.x));
    const float byHeight = std::log2(h / std::max(1.0f, referenceResolution.y));
    return std::exp2((1.0f - m) * byWidth + m * byHeight);
}

glm::vec2 CanvasScaler::rootSize() const {
    const Engine& engine = object().engine();
    const glm::vec2 screen(static_cast<float>(std::max(1, engine.screenWidth())),
                           static_cast<float>(std::max(1, engine.screenHeight())));
    return screen / scaleFactor();
}

RectNode* RectNode::parentNode() const {
    const SceneObject* parent = object().parent();
    return parent ? parent->Get<RectNode>() : nullptr;
}

Rect RectNode::rect() const {
    const glm::vec2 size = parentNode() ? ParentSize(*this) * (anchorMax - anchorMin) + sizeDelta : RootSize(*this);
    return {-pivot.x * size.x, -pivot.y * size.y, size.x, size.y};
}

void RectNode::SetSizeWithCurrentAnchors(Axis axis, float size) {
    const int i = static_cast<int>(axis);
    sizeDelta[i] = size - ParentSize(*this)[i] * (anchorMax[i] - anchorMin[i]);
}

}  // namespace qor::engine
