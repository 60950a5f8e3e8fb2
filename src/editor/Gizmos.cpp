/*
 * Draws level volumes in the editor view and switches the components off in the game. OnCreated
 * makes that choice through editorView(). ColliderGizmos::OnDrawGizmos holds the shared drawing,
 * and its subclasses steer it through DrawsBoxes, DrawsCapsules and DrawOwnShape.
 */
#include "editor/Gizmos.h"

#include <algorithm>

#include "platform/engine/physics/Physics.h"
#include "platform/engine/picture/SceneSnapshot.h"
#include "platform/engine/scene/EditorDrawing.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/scene/Transform.h"

namespace qor::EditorSupport {

using engine::DebugDraw;

namespace {

// In the game: switch the component off and have it destroyed at the end of the frame.
void RemoveInGame(engine::Component& c) {
    if (c.object().engine().editorView()) return;
    // Destruction waits for the end of the frame, so disabling comes first to take the component
    // out of use until then.
    c.SetEnabled(false);
    c.Destroy();
}

}  // namespace

void GizmosVisualization::OnCreated() {
    if (!object().engine().editorView()) SetEnabled(false);
}

void GizmosVisualization::OnDrawGizmos(DebugDraw& draw) {
    draw.SetColor(VolumetricColor);
    DrawVolume(draw);
}

void ColliderGizmos::drawString(std::string_view text, const glm::vec3& worldPos) const {
    engine::EditorLabelAt(text, worldPos);
}

void ColliderGizmos::OnCreated() { RemoveInGame(*this); }

void ColliderGizmos::OnDrawGizmos(DebugDraw& draw) {
    engine::SceneObject& o = object();
    draw.SetColor(Color);
    // Collider centres and sizes are local to the object, so its world matrix places them, as well
    // as the shape DrawOwnShape adds.
    draw.SetTransform(o.transform().worldMatrix());
    for (std::size_t i = 0; i < o.componentCount(); ++i) {
        const auto* c = dynamic_cast<const engine::Collider*>(&o.component(i));
        if (!c || !c->enabled()) continue;
        // Set anew for each collider, so a trigger's dashes do not carry over to the next one.
        draw.SetDashed(c->isTrigger);
        if (const auto* box = dynamic_cast<const engine::BoxCollider*>(c); box && DrawsBoxes())
            draw.WireBox(box->center, box->size);
        if (const auto* cap = dynamic_cast<const engine::CapsuleCollider*>(c); cap && DrawsCapsules())
            engine::DrawCapsule(draw, *cap);
    }
    // The last collider may have been a trigger; without this reset the subclass's own shape would
    // come out dashed too.
    draw.SetDashed(false);
    DrawOwnShape(draw);
    // The label takes a world position, unlike the shapes above.
    drawString(o.name(), o.transform().worldPosition());
}

void BarrierTriggerGizmos::DrawOwnShape(DebugDraw& draw) {
    // Only an exact zero in all three components skips the shape.
    if (Size == glm::vec3(0)) return;
    if (IsSphere)
        draw.Sphere(glm::vec3(0), Size.x);
    else
        draw.WireBox(glm::vec3(0), Size);
}

// With the object's world matrix still set, a uniform scale of 3 gives a sphere of radius 1.5.
void SphereColliderGizmos::DrawOwnShape(DebugDraw& draw) { draw.Sphere(glm::vec3(0), 0.5f); }

}  // namespace qor::EditorSupport

namespace qor {

void SceneActiveZoneGizmos::OnCreated() {
    if (object().engine().editorView()) return;
    SetEnabled(false);
    Destroy();
}

void SceneActiveZoneGizmos::OnDrawGizmos(engine::DebugDraw& draw) {
    engine::SceneObject& o = object();
    draw.SetColor(EditorSupport::GizmosVisualization::VolumetricColor);
    draw.SetTransform(o.transform().worldMatrix());
    draw.SetDashed(true);
    // Boxes are dashed here whether or not they are triggers, and disabled ones are skipped.
    for (const engine::BoxCollider* box : o.GetAll<engine::BoxCollider>())
        if (box->enabled()) draw.WireBox(box->center, box->size);
}

}  // namespace qor
