// Visual effects: an object whose animators and particle systems are gathered once when it is
// created and then stopped, restarted, sped up, timed and polled as a whole.
//
// BaseBehaviour gathers (Init, made at creation), stops and restarts everything, and keeps the
// particle systems that take their whole parent chain's scale (the hierarchy scaling mode) at a
// damped size: ApplyModelScales, run before each render, makes their effective size follow the
// square root of their parent's world scale. The component is enabled only when it has such
// systems to keep. Effect adds the effect's length, looping, speed, a stop that lets the effect
// die out by itself, and a finished test. Gathered objects are held as Refs: one the engine has
// destroyed since is skipped. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "platform/engine/scene/Animator.h"
#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/ParticleSystem.h"
#include "platform/engine/scene/Ref.h"

namespace qor {

class BaseBehaviour : public engine::Component {
public:
    // A particle system whose size is kept damped under its parent's scale.
    struct ParticleSystemModelScale {
        engine::Ref<engine::SceneObject> Parent;     // the object whose transform is the parent
        engine::Ref<engine::SceneObject> Transform;  // the particle system's own object
        glm::vec3 LocalScale{1.0f};                  // its local scale when Init ran
        glm::vec3 LastScale{0.0f};                   // the parent's world scale last compensated for
    };
    using AnimatorList = std::vector<engine::Ref<engine::Animator>>;
    using ParticleList = std::vector<engine::Ref<engine::ParticleSystem>>;

    // Gathers again: the animators and particle systems of the object and its descendants,
    // inactive ones included, in the engine's search order. Made at creation. LoopParticleSystems,
    // once made, is kept (so a RestartAll can still turn looping back on).
    virtual void Init();
    // The entries of ParticleSystems that loop, computed at the first call and kept (so a later
    // change of looping does not show). Throws std::logic_error when there is no particle root
    // and the list has not been made before.
    const ParticleList& GetLoopParticleSystems();
    // Freezes every animator at the end of its first state and stops the root particle system
    // and its children (live particles finish their lifetime).
    void StopAll();
    // Animators back to their first state from the start at speed 1; particle systems back to
    // speed 1 (when the root's differs) and looping (the looping ones); the root plays again with
    // its children when it plays on awake or `forceStart`.
    void RestartAll(bool forceStart);
    // The per-render scale compensation (see the top of this file).
    void ApplyModelScales();

    void OnCreated() override;
    void OnDestroying() override;
    // Before each camera draws the object (only while enabled: with scale records).
    void OnWillRender(const engine::Camera&) override { ApplyModelScales(); }

    bool HasAnimator = false;
    std::optional<AnimatorList> Animators;       // absent when there are none
    std::vector<std::int32_t> FirstStates;       // per animator: its layer-0 state at Init
    bool HasParticleSystem = false;              // the object itself has a particle system
    engine::Ref<engine::ParticleSystem> PSRoot;  // that system, the effect's root
    std::optional<ParticleList> ParticleSystems; // the root and all below it; made when there is a root
    std::optional<ParticleList> LoopParticleSystems;  // see GetLoopParticleSystems

protected:
    engine::Ref<engine::SceneObject> ownObject_;  // own object (and with it its transform), cached by Init

private:
    std::optional<std::vector<ParticleSystemModelScale>> PsModelScales;  // absent: none to keep
};

class Effect final : public BaseBehaviour {
public:
    static constexpr float MaxNatureStopTime = 5.0f;  // seconds of engine time a natural stop is waited for

    // The base gathering, then the length: the root animator's first state (+infinity when it
    // loops), at least the root particle system's duration plus start delay (+infinity when it
    // loops); −infinity when that leaves 0. A later Init starts from the previous length.
    void Init() override;
    // Whether the effect has finished: a natural stop whose particles are all gone or that has
    // run past MaxNatureStopTime ends it; otherwise the root animator's state must have reached
    // its end, and the root particle system must be stopped.
    bool IsStop();
    float getLength() const noexcept { return Length; }
    // Lets every looping particle system finish its current cycle and die out; animators are
    // left as they are. Only with a particle root.
    void StopByNature();
    bool IsLoop() const;
    void SetSpeed(float speed);

    float Length = 0;  // seconds; +infinity: loops; −infinity: nothing to time
    bool HasRootAnimator = false;
    engine::Ref<engine::Animator> RootAnimator;  // the object's own animator
    bool IsInNatureStop = false;                 // a StopByNature is in progress
    double NatureStopTime = 0;                   // engine game time of the StopByNature
};

}  // namespace qor
