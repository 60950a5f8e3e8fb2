/*
 * Keeps a node as large as the UI root: OnCreated resolves and stores both rectangles, and Fit,
 * run then and on every frame, copies the size and undoes the scaling in between. If OnCreated
 * gives up, the references stay empty and Fit returns at once.
 */
#include "ui/UINodeFixScreenSize.h"

#include "platform/engine/core/Log.h"
#include "platform/engine/core/Trace.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/RectNode.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor {

namespace {

constexpr float kMinAncestorScale = 0.001f;  // smaller x scales (0, negative) count as 1

}  // namespace

void UINodeFixScreenSize::OnCreated() {
    engine::RectNode* self = object().Get<engine::RectNode>();
    const engine::SceneObject* root = object().engine().FindActiveObject("UIRoot");
    engine::RectNode* rootNode = root ? root->Get<engine::RectNode>() : nullptr;
    if (!self || !rootNode) {
        engine::Log::Warning("UINodeFixScreenSize on \"{}\": {}; the node is left as it is", object().name(),
                             !self ? "the object has no layout rectangle"
                                   : "no active object \"UIRoot\" with a layout rectangle");
        return;
    }
    self_transform = self;
    uiroot = rootNode;
    // With both anchors on one point the node's size does not depend on its parent's.
    self->anchorMin = self->anchorMax = glm::vec2(0.5f);
    self->anchoredPosition = glm::vec2(0.0f);
    Fit();
}

void UINodeFixScreenSize::OnFrame() {
    engine::trace::Span span("frame", "UI screen fit");
    Fit();
}

void UINodeFixScreenSize::Fit() {
    engine::RectNode* self = self_transform.get();
    const engine::RectNode* root = uiroot.get();
    if (!self || !root) return;
    const engine::Rect area = root->rect();
    self->SetSizeWithCurrentAnchors(engine::Axis::Horizontal, area.width + static_cast<float>(paddingX));
    self->SetSizeWithCurrentAnchors(engine::Axis::Vertical, area.height + static_cast<float>(paddingY));
    float f = 1.0f;
    // The root's own scale is left out, since the size is taken in the root's units.
    for (const engine::SceneObject* p = object().parent(); p && p != &root->object(); p = p->parent()) {
        const float s = p->transform().localScale().x;
        f *= s < kMinAncestorScale ? 1.0f : s;
    }
    // Ancestor scales of 0.5 and 0.8 give f = 0.4 and a local scale of 2.5. Counting tiny scales
    // as 1 keeps this division away from zero.
    transform().SetLocalScale(glm::vec3(1.0f / f));
}

}  // namespace qor
