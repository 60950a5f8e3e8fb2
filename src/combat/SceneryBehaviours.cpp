/*
 * Two per-frame behaviours: one copies the main camera's x and z to its object, the other drives
 * the sky's rotation from the game clock.
 */
#include "combat/SceneryBehaviours.h"

#include "platform/engine/scene/Camera.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/Rendering.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor {

void MoveFollowCamera::OnFrame() {
    const engine::Camera* main = engine::Camera::Main(object().engine());
    if (!main) return;
    const glm::vec3 camera = main->transform().worldPosition();
    transform().SetWorldPosition({camera.x, transform().worldPosition().y, camera.z});
}

void RotateSkybox::OnFrame() {
    engine::Engine& e = object().engine();
    const std::shared_ptr<engine::Material> sky = e.skyMaterial();
    if (!sky) return;
    if (!mat) {
        mat = std::make_shared<engine::Material>(*sky);
        e.SetSkyMaterial(mat);
        // `sky` still points at the shared material here, so this frame must not reach the write
        // below.
        return;
    }
    // At Speed 1.2, 100 game seconds give 120.
    sky->SetFloat("_Rotation", static_cast<float>(e.time().gameSeconds) * Speed);
}

}  // namespace qor
