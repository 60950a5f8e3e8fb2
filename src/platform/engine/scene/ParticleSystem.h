// Particle systems of the engine stand-in: playback of emission cycles over game time, with
// particles that are only counted (no positions, no drawing). Deterministic: no randomness.
//
// Playback. Play starts a cycle: the start delay passes with nothing emitted, then the cycle runs
// for `duration` seconds of simulation time, emitting emissionRateOverTime particles a second;
// at its end a looping system starts the next cycle at once (the delay applies once per Play), a
// system that does not loop stops emitting. A playing system whose emission has ended stops
// playing when its last particle dies. Stop ends emission at once; live particles finish their
// lifetime. Simulation time is the frame's game time × simulationSpeed, also for the ageing of
// particles after a Stop.
//
// Emission is exact over time: a fractional remainder carries from frame to frame, and each
// particle is born at the moment its share of the rate is complete, so the count after a given
// time does not depend on the frame rate. A particle lives startLifetime seconds from its birth
// (the value at its birth) and is gone once its age reaches it. Particles over maxParticles are
// not born.
//
// Play-on-awake: a system whose playOnAwake is set when it starts (OnStarted) plays then, unless
// Play or Stop was called on it before; until it starts it already counts as playing.
//
// "With children": the system itself and every particle system on its object and in the
// object's subtree, inactive ones included, in the engine's search order.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/engine/scene/Component.h"

namespace qor::engine {

// Which scale applies to the particles: the whole parent chain's (world), the object's own local
// scale, or the emitter shape's only.
enum class ParticleScalingMode { Hierarchy = 0, Local = 1, Shape = 2 };

class ParticleSystem final : public Component {
public:
    // Main-module settings, read at every frame (a change applies from the next frame on).
    bool loop = true;
    float duration = 5.0f;               // seconds of one cycle; below kMinDuration (or NaN) counts as it
    float startDelayMultiplier = 0.0f;   // seconds before the first cycle of a Play; ≤ 0 or NaN: none
    ParticleScalingMode scalingMode = ParticleScalingMode::Local;
    float simulationSpeed = 1.0f;        // simulation time per game time; < 0 or NaN counts as 0
    bool playOnAwake = true;
    float emissionRateOverTime = 10.0f;  // particles per second of simulation (at most kMaxEmissionRate);
                                         // < 0 or NaN: none
    float startLifetime = 5.0f;          // seconds a particle lives (at most kMaxLifetime); ≤ 0 or NaN:
                                         // it is never alive
    std::int32_t maxParticles = 1000;    // most live particles at once (at most kParticleLimit)

    static constexpr float kMinDuration = 0.05f;
    // The engine's own bounds, whatever the settings say: live particles at most, and emission at
    // most this many particles per second (a script may write any number).
    static constexpr std::int32_t kParticleLimit = 100'000;
    static constexpr double kMaxEmissionRate = 1e6;
    static constexpr double kMaxLifetime = 1e4;  // seconds a particle lives at most

    bool isPlaying() const noexcept { return playing_ || (awakePending_ && playOnAwake); }
    bool isEmitting() const noexcept { return playing_ && !cycleOver_; }
    // Not playing and no particle alive.
    bool isStopped() const noexcept { return !isPlaying() && particles_.empty(); }
    std::int32_t particleCount() const noexcept { return static_cast<std::int32_t>(particles_.size()); }
    // Seconds into the current cycle (0 during the start delay and when not playing; the
    // duration once a cycle that does not loop is over).
    double time() const noexcept { return cycleTime_; }

    // Starts a cycle unless one is in progress (emitting, or waiting out the start delay).
    void Play(bool withChildren = true);
    // Ends emission; live particles finish their lifetime.
    void Stop(bool withChildren = true);
    // Removes every live particle; playback is unchanged.
    void Clear(bool withChildren = true);
    // Advances the system by `seconds` of simulation time (what each frame does with its game
    // time × simulationSpeed); not positive or NaN: nothing happens.
    void Advance(double seconds);

    void OnStarted() override;
    void OnFrame() override;

private:
    template <class F>
    void ForSelfAndChildren(bool withChildren, F&& f);
    void PlaySelf();
    void StopSelf();
    void Emit(double span, double clockFrom, double clockEnd);
    void Expire(double clock);
    double Rate() const noexcept;  // the emission rate in force, at most kMaxEmissionRate; not finite or
                                   // not positive gives 0
    double Lifetime() const noexcept;  // the particle lifetime in force, at most kMaxLifetime; 0: none

    std::deque<double> particles_;  // death times on the simulation clock, ascending
    double clock_ = 0;              // simulation time since the component was made
    double cycleTime_ = 0;          // seconds into the current cycle
    double delayLeft_ = 0;          // start delay still to pass before the first cycle
    double emitCarry_ = 0;          // fraction of the next particle already emitted, 0..1
    bool playing_ = false;          // a Play is in effect (it ends with Stop or the last particle)
    bool cycleOver_ = false;        // a cycle that does not loop has ended; no more emission
    bool awakePending_ = true;      // play-on-awake not yet decided (no start, Play or Stop yet)
};

}  // namespace qor::engine
