// Particle systems: cycles, emission and particle lifetimes over simulation time.
#include "platform/engine/scene/ParticleSystem.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor::engine {

template <class F>
void ParticleSystem::ForSelfAndChildren(bool withChildren, F&& f) {
    if (!withChildren) {
        f(*this);
        return;
    }
    for (ParticleSystem* ps : object().GetAllInChildren<ParticleSystem>(true)) f(*ps);
}

void ParticleSystem::Play(bool withChildren) {
    ForSelfAndChildren(withChildren, [](ParticleSystem& ps) { ps.PlaySelf(); });
}

void ParticleSystem::Stop(bool withChildren) {
    ForSelfAndChildren(withChildren, [](ParticleSystem& ps) { ps.StopSelf(); });
}

void ParticleSystem::Clear(bool withChildren) {
    ForSelfAndChildren(withChildren, [](ParticleSystem& ps) { ps.particles_.clear(); });
}

void ParticleSystem::PlaySelf() {
    awakePending_ = false;
    if (playing_ && !cycleOver_) return;
    playing_ = true;
    cycleOver_ = false;
    cycleTime_ = 0;
    delayLeft_ = startDelayMultiplier > 0 ? startDelayMultiplier : 0;
    emitCarry_ = 0;
}

void ParticleSystem::StopSelf() {
    awakePending_ = false;
    playing_ = false;
    cycleOver_ = false;
    cycleTime_ = 0;
    delayLeft_ = 0;
    emitCarry_ = 0;
}

void ParticleSystem::OnStarted() {
    if (!awakePending_) return;
    awakePending_ = false;
    if (playOnAwake) PlaySelf();
}

void ParticleSystem::OnFrame() {
    const double speed = simulationSpeed > 0 ? simulationSpeed : 0;
    Advance(object().engine().time().gameDelta * speed);
}

double ParticleSystem::Rate() const noexcept {
    return std::isfinite(emissionRateOverTime) && emissionRateOverTime > 0
               ? std::min(static_cast<double>(emissionRateOverTime), kMaxEmissionRate)
               : 0;
}

double ParticleSystem::Lifetime() const noexcept {
    return startLifetime > 0 ? std::min(static_cast<double>(startLifetime), kMaxLifetime) : 0;  // NaN: 0
}

void ParticleSystem::Expire(double clock) {
    while (!particles_.empty() && particles_.front() <= clock) particles_.pop_front();
}

// Emits over `span` seconds of emission that begin at `clockFrom` on the simulation clock; the
// step being simulated ends at `clockEnd`, so a particle that would die by then is skipped.
void ParticleSystem::Emit(double span, double clockFrom, double clockEnd) {
    const double rate = Rate();
    if (rate == 0 || !(span > 0)) return;
    const double total = emitCarry_ + rate * span;
    const double births = std::floor(total);
    const double carry = emitCarry_;
    emitCarry_ = total - births;
    const double lifetime = Lifetime();
    if (!(lifetime > 0) || maxParticles <= 0) return;

    // Particle j (1..births) is born when the emitted amount reaches j. Those born more than a
    // lifetime before the step's end die within it: start just before the first that survives.
    double first = std::floor((clockEnd - lifetime - clockFrom) * rate + carry);
    if (!(first > 1)) first = 1;
    const auto cap = static_cast<std::size_t>(std::min(maxParticles, kParticleLimit));
    // Every turn either adds a particle or skips one that cannot live; the count bounds the turns
    // also where j is too large for j += 1 to move it.
    std::size_t turns = 2 * cap + 4;
    for (double j = first; j <= births && turns > 0; j += 1, --turns) {
        const double birth = clockFrom + (j - carry) / rate;
        const double death = birth + lifetime;
        if (death <= clockEnd) continue;
        Expire(birth);
        if (particles_.size() >= cap) {
            if (particles_.front() > clockEnd) break;  // no room frees up in this step
            continue;
        }
        if (particles_.empty() || death >= particles_.back())
            particles_.push_back(death);
        else
            particles_.insert(std::upper_bound(particles_.begin(), particles_.end(), death), death);
    }
}

void ParticleSystem::Advance(double seconds) {
    if (!(seconds > 0)) return;
    const double end = clock_ + seconds;
    if (playing_ && !cycleOver_) {
        double at = clock_;
        double left = seconds;
        if (delayLeft_ > 0) {
            const double wait = std::min(left, delayLeft_);
            delayLeft_ -= wait;
            at += wait;
            left -= wait;
        }
        const double dur = duration >= kMinDuration ? static_cast<double>(duration) : kMinDuration;
        // Whole cycles whose particles all die within this step need no emission.
        const double keep = Lifetime();
        if (loop && left > keep + 2 * dur) {
            const double skip = left - keep - dur;
            cycleTime_ = std::fmod(cycleTime_ + skip, dur);
            emitCarry_ = std::fmod(emitCarry_ + Rate() * skip, 1.0);
            at += skip;
            left -= skip;
        }
        while (left > 0 && !cycleOver_) {
            const double toEnd = std::max(0.0, dur - cycleTime_);
            if (left < toEnd) {
                Emit(left, at, end);
                cycleTime_ += left;
                break;
            }
            Emit(toEnd, at, end);
            at += toEnd;
            left -= toEnd;
            if (loop) {
                cycleTime_ = 0;
            } else {
                cycleTime_ = dur;
                cycleOver_ = true;
            }
        }
    }
    clock_ = end;
    Expire(end);
    if (playing_ && cycleOver_ && particles_.empty()) StopSelf();
}

}  // namespace qor::engine
