// The physics' state kept per engine (in Engine::Core) and its frame step.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/engine/physics/Physics.h"
#include "platform/engine/scene/Ref.h"

namespace qor::engine::detail {

// A pair of colliders whose overlap has been reported, keyed by their ids (lower first).
struct TriggerContact {
    std::uint64_t low = 0, high = 0;
    Ref<Collider> a, b;  // a has id `low`
};

struct PhysicsScene {
    BroadPhase broadPhase = BroadPhase::SweepAndPrune;
    std::vector<TriggerContact> contacts;  // sorted by (low, high)
    std::vector<TriggerContact> entered;   // the pairs the last step reported as entries
};

// Moves the rigid bodies, finds the overlapping pairs involving a trigger and reports those
// that began (OnTriggerEnter) and ended (OnTriggerExit) since the last step.
void StepPhysics(Engine& engine);

}  // namespace qor::engine::detail
