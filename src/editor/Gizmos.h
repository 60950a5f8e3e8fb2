// Scene gizmos: small components that level designers put on invisible level volumes (barrier
// gates and their ground, barrier triggers, character generators, box, capsule and sphere
// volumes, the zones in which a scene is active) so that the editor view shows them in a fixed
// translucent colour.
//
// In the game (Engine::editorView() false) they only remove themselves when created, so they
// cost nothing: GizmosVisualization disables itself and stays; every other concrete class
// disables itself and then destroys itself (the component, never its object). In the editor
// view they stay and draw in the editor drawing pass:
//   ColliderGizmos classes   the object's enabled colliders in Color (boxes as wire boxes,
//                            capsules as two end spheres joined by their sides), dashed when a
//                            collider is a trigger, and the object's name at its position; the
//                            Box/Capsule/Sphere classes only their own kind (a sphere volume is
//                            a sphere of radius 0.5 at the object, scaled by its transform, which
//                            is the engine's unit sphere); BarrierTriggerGizmos draws its own
//                            shape when Size is not zero: a sphere of radius Size.x when IsSphere,
//                            else a box of Size, centred on the object, through its transform
//   SceneActiveZoneGizmos    the object's box colliders, dashed, in VolumetricColor
//   GizmosVisualization      what its subclass draws in DrawVolume, in VolumetricColor
#pragma once

#include <string_view>

#include <glm/glm.hpp>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/DebugDraw.h"

namespace qor::EditorSupport {

class GizmosVisualization : public engine::Component {
public:
    // The volumes' colour: light blue, half transparent.
    static constexpr engine::Color VolumetricColor{0.5f, 0.9f, 1.0f, 0.5f};

    void OnCreated() override;
    void OnDrawGizmos(engine::DebugDraw& draw) override;

protected:
    // The subclass's shape, with the colour set and the identity transform.
    virtual void DrawVolume(engine::DebugDraw& draw) = 0;
};

class ColliderGizmos : public engine::Component {
public:
    engine::Color Color = GizmosVisualization::VolumetricColor;

    // A label at a world position in the editor pass under way; nothing outside one (the game).
    void drawString(std::string_view text, const glm::vec3& worldPos) const;

    void OnCreated() override;
    void OnDrawGizmos(engine::DebugDraw& draw) override;

protected:
    ColliderGizmos() = default;
    // Which of the object's colliders the class draws, and any shape of its own.
    virtual bool DrawsBoxes() const { return true; }
    virtual bool DrawsCapsules() const { return true; }
    virtual void DrawOwnShape(engine::DebugDraw& draw) { (void)draw; }
};

class BarrierCharacterGeneratorGizmos final : public ColliderGizmos {};
class BarrierGateGizmos final : public ColliderGizmos {};
class BarrierGateGround final : public ColliderGizmos {};

class BarrierTriggerGizmos final : public ColliderGizmos {
public:
    bool IsSphere = false;
    glm::vec3 Size{0, 0, 0};  // the trigger's extent, local; zero: only the colliders are drawn

protected:
    void DrawOwnShape(engine::DebugDraw& draw) override;
};

class BoxColliderGizmos final : public ColliderGizmos {
protected:
    bool DrawsCapsules() const override { return false; }
};

class CapsuleColliderGizmos final : public ColliderGizmos {
protected:
    bool DrawsBoxes() const override { return false; }
};

class SphereColliderGizmos final : public ColliderGizmos {
protected:
    bool DrawsBoxes() const override { return false; }
    bool DrawsCapsules() const override { return false; }
    void DrawOwnShape(engine::DebugDraw& draw) override;
};

}  // namespace qor::EditorSupport

namespace qor {

class SceneActiveZoneGizmos final : public engine::Component {
public:
    void OnCreated() override;
    void OnDrawGizmos(engine::DebugDraw& draw) override;
};

}  // namespace qor
