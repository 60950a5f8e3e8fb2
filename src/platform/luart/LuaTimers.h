// The scripts' timer service: a Lua function called after a delay of game time, once or every
// cycle seconds from then on. Owned by the runtime and stepped once per frame by its proxy
// object; scripts reach it as LuaTimer.Add(delay, cycle, fn) → id and LuaTimer.Delete(id).
// Main thread only.
//
// A step never does more than one call per pending timer, however small the cycle or however
// far game time has moved: a cycling timer that fell behind skips the cycles it missed. Delays
// and cycles that are not finite numbers are refused (a cycle of 0 means once; a negative
// cycle is refused, a negative delay counts as 0).
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "platform/luart/LuaRef.h"

namespace qor::luart {

using TimerId = std::int64_t;  // 0 is never handed out

class LuaTimers {
public:
    // Calls fn(id) at the first step whose game time is at least now + delaySeconds; with
    // cycleSeconds > 0, again every cycleSeconds after that (at most once per step: a step that
    // covers several cycles calls once and skips the missed ones, so the next call is due at
    // the first cycle after that step's time). Timers added during a step are first due in a
    // later one. Negative delays count as 0. Throws std::invalid_argument, adding nothing, for a
    // delay that is NaN or infinite ("delay must be a finite number of seconds") and for a
    // cycle that is negative, NaN or infinite ("cycle must be 0 (once) or a finite number of
    // seconds above 0").
    TimerId Add(double delaySeconds, double cycleSeconds, LuaFunctionRef fn);
    // What Add finds wrong with a delay or a cycle (the texts above); null when it is fine.
    static const char* DelayProblem(double delaySeconds) noexcept;
    static const char* CycleProblem(double cycleSeconds) noexcept;
    // Cancels a timer (also from inside its own call); false when it is not pending.
    bool Delete(TimerId id);
    // Drops every pending timer (the reload's re-initialisation); ids keep counting.
    void Reset();
    // Calls the timers that are due at game time `now`, in due order (ties: order of adding),
    // each through PCall (a failing one is reported and stays scheduled if it cycles).
    void Step(double now);
    // Where Add reads the current game time (the runtime gives the engine's); without a clock,
    // the time of the last step.
    void SetClock(std::function<double()> clock) { clock_ = std::move(clock); }
    double now() const { return clock_ ? clock_() : now_; }
    std::size_t pending() const noexcept { return timers_.size(); }

private:
    struct Timer {
        double due;           // game time of the next call
        double cycle;         // seconds between calls; 0: once
        std::uint64_t order;  // tie-break: order of scheduling
        LuaFunctionRef fn;
    };
    std::map<TimerId, Timer> timers_;
    TimerId nextId_ = 1;
    std::uint64_t nextOrder_ = 0;
    double now_ = 0;       // game time of the last Step
    std::function<double()> clock_;  // empty: now_ is the clock
};

}  // namespace qor::luart
