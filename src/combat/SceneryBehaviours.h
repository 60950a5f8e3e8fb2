// Scenery behaviours that level design attaches to objects (the scripts do not call them): an
// object that stays horizontally under the main camera, and a slowly turning sky.
#pragma once

#include <memory>

#include "platform/engine/scene/Component.h"

namespace qor {

namespace engine {
class Material;
}

// Each frame with a main camera: the object's world position becomes (camera x, own y, camera z).
class MoveFollowCamera final : public engine::Component {
public:
    void OnFrame() override;
};

// Turns the scene's sky: each frame its float property "_Rotation" is set to the game time since
// start × Speed, recomputed from the clock (no drift, the same at any frame rate). The first frame
// with a sky only installs a private copy of it as the scene's sky, so the shared material asset
// is never changed; later frames turn whatever sky the scene has then.
class RotateSkybox final : public engine::Component {
public:
    float Speed = 1.2f;  // degrees per second of game time

    void OnFrame() override;

private:
    std::shared_ptr<engine::Material> mat;  // the copy this component made; none until then
};

}  // namespace qor
