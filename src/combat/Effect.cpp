// Effects: gathering an object's animators and particle systems, whole-effect stop and restart,
// the damped scale of hierarchy-scaled particle systems, and the effect's timing.
#include "combat/Effect.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <glm/gtc/quaternion.hpp>

#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/scene/Transform.h"

namespace qor {

using engine::Animator;
using engine::ParticleSystem;
using engine::SceneObject;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kScaleEpsilon = 1e-5f;  // a parent scale change below this on every axis is ignored

// The world scale of a transform with its world rotation taken out: exact without skew (a
// rotated non-uniform scale above), the diagonal of what is left otherwise. Signs are kept.
glm::vec3 LossyScale(const engine::Transform& t) {
    const glm::mat3 rotationScale(t.worldMatrix());
    // A rotation's transpose is its inverse, so multiplying by it on the left cancels the world
    // rotation and leaves the scale on the diagonal.
    const glm::mat3 scale = glm::transpose(glm::mat3_cast(t.worldRotation())) * rotationScale;
    return {scale[0][0], scale[1][1], scale[2][2]};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// BaseBehaviour

void BaseBehaviour::OnCreated() { Init(); }

void BaseBehaviour::Init() {
    SceneObject& self = object();
    ownObject_ = self;

    HasAnimator = false;
    Animators.reset();
    FirstStates.clear();
    const std::vector<Animator*> animators = self.GetAllInChildren<Animator>(true);
    if (!animators.empty()) {
        HasAnimator = true;
        Animators.emplace(animators.begin(), animators.end());
        // FirstStates runs parallel to Animators: StopAll and RestartAll use one index for both,
        // so the two must be filled in the same order and stay the same length.
        FirstStates.reserve(animators.size());
        for (Animator* a : animators) FirstStates.push_back(a->GetCurrentStateInfo(0).shortNameHash);
    }

    HasParticleSystem = false;
    PSRoot = nullptr;
    ParticleSystems.reset();
    PsModelScales.reset();
    // Without a particle system on the object itself, those on its descendants are not gathered,
    // and stopping, speed and length ignore them.
    if (ParticleSystem* root = self.Get<ParticleSystem>()) {
        HasParticleSystem = true;
        PSRoot = root;
        const std::vector<ParticleSystem*> all = self.GetAllInChildren<ParticleSystem>(true);
        ParticleSystems.emplace(all.begin(), all.end());
        for (ParticleSystem* ps : all) {
            if (ps == root || ps->scalingMode != engine::ParticleScalingMode::Hierarchy) continue;
            if (!PsModelScales) {
                PsModelScales.emplace();
                PsModelScales->reserve(4);
            }
            SceneObject& owner = ps->object();
            // The zero LastScale makes the first ApplyModelScales see a change for any parent
            // whose scale is not itself near zero, so that pass applies the damping.
            PsModelScales->push_back({owner.parent(), owner, owner.transform().localScale(), glm::vec3(0.0f)});
        }
    }
    // Without records there is nothing to do before a render: keep the component out of it.
    SetEnabled(PsModelScales.has_value());
}

void BaseBehaviour::ApplyModelScales() {
    if (!PsModelScales) return;
    for (ParticleSystemModelScale& r : *PsModelScales) {
        SceneObject* parent = r.Parent.get();
        SceneObject* own = r.Transform.get();
        if (!parent || !own) continue;
        const glm::vec3 p = LossyScale(parent->transform());
        const glm::vec3 d = p - r.LastScale;
        if (glm::all(glm::lessThan(glm::abs(d), glm::vec3(kScaleEpsilon)))) continue;
        r.LastScale = p;
        // Starts from the recorded LocalScale each time, so corrections do not pile up. With a
        // parent scale of 4 and a local scale of 1 it sets 1 / 2, and the effective size is 4 *
        // 0.5 = 2, the square root of 4.
        own->transform().SetLocalScale(r.LocalScale / glm::sqrt(p));
    }
}

const BaseBehaviour::ParticleList& BaseBehaviour::GetLoopParticleSystems() {
    if (LoopParticleSystems) return *LoopParticleSystems;
    if (!ParticleSystems)
        throw std::logic_error("the effect has no particle system on its own object, so no looping ones to list");
    ParticleList loops;
    loops.reserve(ParticleSystems->size());
    for (const auto& ps : *ParticleSystems)
        if (ps && ps->loop) loops.push_back(ps);
    LoopParticleSystems = std::move(loops);
    return *LoopParticleSystems;
}

void BaseBehaviour::StopAll() {
    if (HasAnimator && Animators) {
        for (std::size_t i = 0; i < Animators->size(); ++i) {
            Animator* a = (*Animators)[i].get();
            if (!a) continue;
            // Normalized time 1 is the end of the state; with speed 0 the animator then holds that
            // pose until RestartAll or SetSpeed changes the speed.
            a->Play(FirstStates[i], -1, 1.0f);
            a->speed = 0;
        }
    }
    if (HasParticleSystem)
        if (ParticleSystem* root = PSRoot.get()) root->Stop(true);
}

void BaseBehaviour::RestartAll(bool forceStart) {
    if (HasAnimator && Animators) {
        for (std::size_t i = 0; i < Animators->size(); ++i) {
            Animator* a = (*Animators)[i].get();
            if (!a) continue;
            a->speed = 1;
            a->Play(FirstStates[i], -1, 0.0f);
        }
    }
    if (!HasParticleSystem) return;
    ParticleSystem* root = PSRoot.get();
    // The root's speed stands for the whole group, since SetSpeed gives all gathered systems the
    // same value.
    if (root && root->simulationSpeed != 1.0f && ParticleSystems)
        for (const auto& ps : *ParticleSystems)
            if (ps) ps->simulationSpeed = 1;
    // Undoes what StopByNature did to these systems before the root plays again.
    if (LoopParticleSystems)
        for (const auto& ps : *LoopParticleSystems)
            if (ps) ps->loop = true;
    if (root && (root->playOnAwake || forceStart)) root->Play(true);
}

void BaseBehaviour::OnDestroying() {
    Animators.reset();
    ParticleSystems.reset();
    LoopParticleSystems.reset();
    PsModelScales.reset();
    HasAnimator = false;
    HasParticleSystem = false;
}

// ---------------------------------------------------------------------------------------------
// Effect

void Effect::Init() {
    // The base call comes first because the length below depends on HasParticleSystem and PSRoot,
    // which it sets.
    BaseBehaviour::Init();
    HasRootAnimator = false;
    RootAnimator = nullptr;
    if (Animator* a = object().Get<Animator>()) {
        HasRootAnimator = true;
        RootAnimator = a;
        const engine::AnimatorStateInfo state = a->GetCurrentStateInfo(0);
        Length = state.loop ? kInf : state.length;
    }
    if (HasParticleSystem) {
        const ParticleSystem& root = *PSRoot;
        // On a first Init, a 2 s animator state and a root system of 1.5 s plus 1 s of delay give
        // 2.5 s; a looping root gives infinity whatever the rest.
        Length = std::max({Length, root.duration + root.startDelayMultiplier, root.loop ? kInf : 0.0f});
    }
    if (Length == 0) Length = -kInf;
}

bool Effect::IsStop() {
    if (IsInNatureStop) {
        if (!ParticleSystems || ParticleSystems->empty()) {
            IsInNatureStop = false;
            return true;
        }
        std::int64_t alive = 0;
        for (const auto& ps : *ParticleSystems)
            if (ps) alive += ps->particleCount();
        const double now = object().engine().time().gameSeconds;
        // The time limit wins over live particles: 5.1 s after the stop, 12 remaining ones no
        // longer hold the effect up. Before that, control falls through to the ordinary tests,
        // which may still report the end.
        if (alive == 0 || now - NatureStopTime > MaxNatureStopTime) {
            IsInNatureStop = false;
            return true;
        }
    }
    // A normalizedTime of 0.4 means the state is still playing; a destroyed animator does not hold
    // the effect back.
    if (HasRootAnimator)
        if (Animator* a = RootAnimator.get(); a && a->GetCurrentStateInfo(0).normalizedTime < 1.0f) return false;
    if (!HasParticleSystem) return true;
    const ParticleSystem* root = PSRoot.get();
    return !root || root->isStopped();
}

void Effect::StopByNature() {
    if (!HasParticleSystem) return;
    IsInNatureStop = true;
    NatureStopTime = object().engine().time().gameSeconds;
    // The list is computed from the loop flags on its first use, so it must exist before they are
    // cleared; RestartAll later uses it to restore them. Init fills ParticleSystems whenever it
    // sets HasParticleSystem, which keeps this call from throwing.
    for (const auto& ps : GetLoopParticleSystems())
        if (ps) ps->loop = false;
}

bool Effect::IsLoop() const {
    // Just the root animator and root system decide: a looping child under a root that does not
    // loop is not counted.
    if (HasRootAnimator)
        if (const Animator* a = RootAnimator.get(); a && a->GetCurrentStateInfo(0).loop) return true;
    if (!HasParticleSystem) return false;
    const ParticleSystem* root = PSRoot.get();
    return root && root->loop;
}

void Effect::SetSpeed(float speed) {
    // Length is not rescaled, so getLength returns the same value at speed 2 as at speed 1.
    if (HasAnimator && Animators)
        for (const auto& a : *Animators)
            if (a) a->speed = speed;
    if (HasParticleSystem && ParticleSystems)
        for (const auto& ps : *ParticleSystems)
            if (ps) ps->simulationSpeed = speed;
}

}  // namespace qor
