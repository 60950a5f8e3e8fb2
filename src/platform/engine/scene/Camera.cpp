// Cameras: projection of world points, the main camera, the render step; the engine's sky
// material and camera-shake facility.
#include "platform/engine/scene/Camera.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/scene/Engine_private.h"
#include "platform/engine/scene/Rendering.h"

namespace qor::engine {

namespace {

constexpr float kMinFieldOfView = 0.01f;  // degrees
constexpr float kMaxFieldOfView = 179.0f;

glm::vec2 ScreenSize(const Engine& engine) {
    return {static_cast<float>(std::max(1, engine.screenWidth())), static_cast<float>(std::max(1, engine.screenHeight()))};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Camera

float Camera::aspect() const {
    const glm::vec2 screen = ScreenSize(object().engine());
    return screen.x / screen.y;
}

glm::vec3 Camera::WorldToScreenPoint(const glm::vec3& world) const {
    const Transform& t = transform();
    // Camera space: x right, y up, z forward.
    const glm::vec3 v = glm::inverse(t.worldRotation()) * (world - t.worldPosition());
    const glm::vec2 screen = ScreenSize(object().engine());
    const float aspectRatio = screen.x / screen.y;

    // Half the view's height at the point's depth, in camera units; 0: no answer.
    float halfHeight;
    if (orthographic) {
        halfHeight = orthographicSize;
    } else {
        const float fov = std::clamp(fieldOfView, kMinFieldOfView, kMaxFieldOfView);
        halfHeight = v.z * std::tan(glm::radians(fov) * 0.5f);
    }
    glm::vec2 ndc(0.0f);  // -1..1 across the view
    if (halfHeight != 0.0f) ndc = glm::vec2(v.x / (halfHeight * aspectRatio), v.y / halfHeight);
    const glm::vec2 pixels = (ndc + 1.0f) * 0.5f * screen;
    return {pixels.x, pixels.y, v.z};
}

Camera* Camera::Main(Engine& engine) {
    for (const Ref<Camera>& ref : Engine::Core::Of(engine).cameras)
        if (Camera* c = ref.get(); c && c->isMain && c->activeAndEnabled()) return c;
    return nullptr;
}

void Camera::OnCreated() { Engine::Core::Of(object().engine()).cameras.emplace_back(this); }

// ---------------------------------------------------------------------------------------------
// The render step

void Engine::Core::RunRender() {
    std::erase_if(cameras, [](const Ref<Camera>& c) { return c.gone(); });
    // By index, with the counts taken first: cameras created by the calls wait for the next
    // frame, and only the start step adds to the render list.
    const std::size_t cameraCount = cameras.size();
    const std::size_t n = renderList.size();
    for (std::size_t k = 0; k < cameraCount; ++k) {
        Camera* camera = cameras[k].get();
        if (!camera || !camera->activeAndEnabled()) continue;  // as of its turn
        for (std::size_t i = 0; i < n; ++i) {
            Component* c = renderList[i];
            if (c && c->runs_) SafeCall(*c, &Component::OnWillRender, *camera);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Engine: sky and shake

const std::shared_ptr<Material>& Engine::skyMaterial() const noexcept { return core_->skyMaterial; }

void Engine::SetSkyMaterial(std::shared_ptr<Material> material) { core_->skyMaterial = std::move(material); }

CameraShake& Engine::cameraShake() {
    if (!core_->cameraShake) core_->cameraShake = std::make_shared<CameraShake>();
    return *core_->cameraShake;
}

}  // namespace qor::engine
