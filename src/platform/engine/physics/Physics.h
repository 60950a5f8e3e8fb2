// Physics of the engine stand-in: project layers and their collision matrix, colliders (boxes,
// capsules) with trigger-entry reports, rigid bodies moved at the physics step, and ray casts.
//
// There is no collision response: solid colliders do not push each other. What the physics does
// is report overlaps that involve a trigger and answer ray casts, once per frame in a fixed
// step (Engine.h gives its place in the frame).
//
// Volumes are in world space: the collider's centre and size are local to its object and go
// through the object's world matrix, scale included. A box's size scales with each axis; a
// capsule's height with its own axis and its radius with the larger of the two others. Under a
// parent whose non-uniform scale is rotated (a skew) a box keeps the skewed axes' directions as
// if they were orthogonal: an approximation of such rare poses.
//
// Degenerate volumes take part in no contact and no ray hit: anything not finite, a box size or
// a capsule radius that is not positive, a negative capsule height, a direction outside 0..2, a
// zero scale, a world half extent above kMaxExtent or a world position beyond kMaxCoordinate.
//
// Broad phase: sweep and prune on x. Bounds are sorted by their low x; the sweep keeps the
// volumes whose x range is still open and tests each newcomer against them on y and z first,
// then layers and triggers, and only then exactly. The exact tests are in PhysicsShapes.h.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>
#include <string_view>

#include <glm/glm.hpp>

#include "platform/engine/scene/Component.h"

namespace qor::engine {

class Engine;
namespace detail {
void StepPhysics(Engine& engine);  // the frame's physics step (Physics_private.h)
}

// --- Layers ---
// 32 layers by number; a scene object is on one (SceneObject::layer). The named ones are the
// project's; 1..7 are left free for the engine's own later uses.
inline constexpr int kLayerCount = 32;
inline constexpr int kDefaultLayer = 0;      // "Default"
inline constexpr int kAtkBoxLayer = 8;       // "AtkBox": attack volumes (triggers)
inline constexpr int kHitBoxLayer = 9;       // "HitBox": hurt volumes
inline constexpr int kDungeonGridLayer = 10; // "2DDungeonGrid": the dungeon map's cells
inline constexpr std::uint32_t kAllLayers = 0xFFFFFFFFu;  // a layer mask with every layer

// The number of the layer with this exact name; -1 for an unknown name.
int NameToLayer(std::string_view name) noexcept;
// The name of a layer; empty for an unnamed layer or a number outside 0..31.
std::string_view LayerToName(int layer) noexcept;

// The layer collision matrix, symmetric, process-wide like the project's settings. By default
// every pair of layers interacts (so "AtkBox" and "HitBox" do). Out of range: false.
bool LayersCollide(int a, int b) noexcept;
// Throws std::invalid_argument for a layer outside 0..31.
void SetLayersCollide(int a, int b, bool collide);
void ResetLayerCollisions() noexcept;  // back to every pair interacting

// --- Components ---
// Base of the colliders. A trigger reports entries (Component::OnTriggerEnter) instead of
// being solid; only pairs where at least one collider is a trigger are reported, per pair of
// colliders (an object with two colliders in a trigger is told twice), never between two
// colliders of one object, and whether or not either object has a rigid body.
class Collider : public Component {
public:
    bool isTrigger = false;

protected:
    Collider();  // the first collider of the process puts the physics step into the frame
};

class BoxCollider final : public Collider {
public:
    glm::vec3 center{0.0f};  // local to the object
    glm::vec3 size{1.0f};    // full edge lengths, local
};

class CapsuleCollider final : public Collider {
public:
    glm::vec3 center{0.0f};  // local to the object
    float radius = 0.5f;     // local
    float height = 2.0f;     // end to end, caps included; below 2 × radius: a sphere
    int direction = 1;       // the local axis along the height: 0 x, 1 y, 2 z
};

enum class CollisionDetectionMode { Discrete = 0, Continuous = 1, ContinuousDynamic = 2, ContinuousSpeculative = 3 };

// Bits of RigidBody::constraints.
struct RigidBodyConstraints {
    static constexpr int None = 0;
    static constexpr int FreezePositionX = 2;
    static constexpr int FreezePositionY = 4;
    static constexpr int FreezePositionZ = 8;
    static constexpr int FreezeRotationX = 16;
    static constexpr int FreezeRotationY = 32;
    static constexpr int FreezeRotationZ = 64;
    static constexpr int FreezePosition = 14;
    static constexpr int FreezeRotation = 112;
    static constexpr int FreezeAll = 126;
};

// Moves its object at the physics step: a pending MovePosition first; then a body that is not
// kinematic (and is active and enabled) falls under gravity if it uses it and moves by its
// velocity over the frame's game time, except along frozen position axes. Nothing turns it (no
// torques), so angular drag and the rotation bits are kept for callers only; likewise mass and
// the detection mode (no collision response).
class RigidBody final : public Component {
public:
    static constexpr float kGravity = 9.81f;  // downwards (−Y), metres per second²

    RigidBody();  // like the first collider, the first body puts the physics step into the frame

    float mass = 1.0f;
    bool isKinematic = false;
    bool useGravity = true;
    float angularDrag = 0.05f;
    CollisionDetectionMode collisionDetectionMode = CollisionDetectionMode::Discrete;
    int constraints = RigidBodyConstraints::None;
    glm::vec3 velocity{0.0f};  // world units per second

    // Puts the object at world position `p` at the next physics step (the latest call wins);
    // constraints do not apply to it.
    void MovePosition(const glm::vec3& p) { pendingMove_ = p; }
    const std::optional<glm::vec3>& pendingMove() const noexcept { return pendingMove_; }

private:
    friend void detail::StepPhysics(Engine& engine);
    std::optional<glm::vec3> pendingMove_;
};

// --- Queries (on the current engine's scene) ---
inline constexpr float kMaxExtent = 1e6f;      // largest world half extent (or radius) of a volume
inline constexpr float kMaxCoordinate = 1e8f;  // farthest a volume's centre may be from the origin

struct RaycastHit {
    Collider* collider = nullptr;
    glm::vec3 point{0.0f};  // where the ray enters the volume
    float distance = 0;     // from the origin, along the unit direction
};

// The nearest collider that the ray from `origin` along `direction` (any length but zero) enters
// within maxDistance, among the active, enabled colliders, triggers included, whose object's
// layer is in layerMask. A collider that contains the origin is not hit. None for a zero or
// not finite direction or origin, or a negative or NaN distance.
std::optional<RaycastHit> Raycast(const glm::vec3& origin, const glm::vec3& direction,
                                  float maxDistance = std::numeric_limits<float>::infinity(),
                                  std::uint32_t layerMask = kAllLayers);

// The pairs of colliders whose trigger entries the last physics step reported, both still
// alive, in report order.
std::vector<std::pair<Collider*, Collider*>> TriggerEntriesOfLastStep(Engine& engine);

// Whether the two colliders' world volumes overlap now (touching counts), whatever their
// layers, triggers and switches; false when either is degenerate.
bool CollidersOverlap(const Collider& a, const Collider& b);

// How the step finds candidate pairs; all pairs tests every pair exactly (for comparison).
enum class BroadPhase { SweepAndPrune, AllPairs };
void SetBroadPhase(Engine& engine, BroadPhase phase);

}  // namespace qor::engine
