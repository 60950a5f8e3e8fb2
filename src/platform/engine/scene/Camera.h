// Cameras of the engine stand-in: where world points fall on the screen, which camera is the
// main one, and the render step that tells components a camera is about to draw. Nothing is
// drawn (the engine is headless); the geometry is real.
//
// Screen space: pixels of the engine's screen (Engine::screenWidth/screenHeight, a side below
// one pixel counting as one), origin at the bottom-left corner, x right, y up. A camera looks
// along its object's forward (+Z of its world rotation) with its up as the screen's up; the
// scale of its object plays no part.
#pragma once

#include <glm/glm.hpp>

#include "platform/engine/scene/Component.h"

namespace qor::engine {

class Engine;

class Camera final : public Component {
public:
    float fieldOfView = 60.0f;     // perspective: the vertical angle of view, degrees; used
                                   // clamped to 0.01..179
    float nearClip = 0.3f;         // distances of the clip planes; kept for callers: points are
    float farClip = 1000.0f;       // projected whatever their distance
    bool orthographic = false;     // false: perspective
    float orthographicSize = 5.0f; // orthographic: half the view's height, world units
    bool isMain = false;           // a candidate for Main (the game's main camera)

    // The screen position of a world point: x, y in pixels; z the distance in front of the
    // camera along its forward (negative behind it). A point behind a perspective camera is
    // projected through the camera's centre (it lands mirrored). Where the projection has no
    // answer (a point in the camera's own plane, z = 0, for perspective; an orthographic size
    // of 0) x and y are the screen centre's.
    glm::vec3 WorldToScreenPoint(const glm::vec3& world) const;
    // Screen width over height.
    float aspect() const;

    // The main camera: the first camera, in order of creation, that is enabled, on an object
    // active in the hierarchy, and has isMain set; null when there is none. A camera counts from
    // its creation call (OnCreated) until it is gone.
    static Camera* Main(Engine& engine);

    void OnCreated() override;  // joins the engine's cameras
};

}  // namespace qor::engine
