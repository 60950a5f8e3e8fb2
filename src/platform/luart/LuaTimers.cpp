// The scripts' timer service and its Lua face (LuaTimer.Add, LuaTimer.Delete).
#include "platform/luart/LuaTimers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/luart/LuaRegistrar.h"
#include "platform/luart/LuaRuntime.h"
#include "platform/luart/LuaRuntime_private.h"

namespace qor::luart {

namespace {

// The first due time after `now` of a timer due at `due` every `cycle` seconds (due <= now):
// whole cycles later, and at least the next representable time (a cycle below the resolution
// of `now` would otherwise never move it).
double NextDue(double due, double cycle, double now) {
    double next = due + cycle;
    if (next <= now) next = due + (std::floor((now - due) / cycle) + 1) * cycle;
    if (!(next > now)) next = std::nextafter(now, std::numeric_limits<double>::infinity());
    return next;
}

}  // namespace

const char* LuaTimers::DelayProblem(double delaySeconds) noexcept {
    return std::isfinite(delaySeconds) ? nullptr : "delay must be a finite number of seconds";
}

const char* LuaTimers::CycleProblem(double cycleSeconds) noexcept {
    return std::isfinite(cycleSeconds) && cycleSeconds >= 0
               ? nullptr
               : "cycle must be 0 (once) or a finite number of seconds above 0";
}

TimerId LuaTimers::Add(double delaySeconds, double cycleSeconds, LuaFunctionRef fn) {
    if (const char* problem = DelayProblem(delaySeconds)) throw std::invalid_argument(problem);
    if (const char* problem = CycleProblem(cycleSeconds)) throw std::invalid_argument(problem);
    const TimerId id = nextId_++;
    timers_.emplace(id, Timer{now() + std::max(0.0, delaySeconds), std::max(0.0, cycleSeconds),
                              nextOrder_++, std::move(fn)});
    return id;
}

bool LuaTimers::Delete(TimerId id) { return timers_.erase(id) > 0; }

void LuaTimers::Reset() { timers_.clear(); }

void LuaTimers::Step(double now) {
    now_ = now;
    struct Due {
        double due;
        std::uint64_t order;
        TimerId id;
    };
    std::vector<Due> due;  // taken now, so timers added by the calls wait for a later step
    for (auto& [id, t] : timers_) {
        if (t.due <= now) due.push_back({t.due, t.order, id});
    }
    std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    for (const Due& d : due) {
        auto it = timers_.find(d.id);
        if (it == timers_.end()) continue;  // deleted by an earlier call of this step
        LuaFunctionRef fn = it->second.fn;  // the call may delete the timer
        if (it->second.cycle > 0) {
            Timer& t = it->second;
            t.due = NextDue(t.due, t.cycle, now);
            t.order = nextOrder_++;
        } else {
            timers_.erase(it);
        }
        // Called from the frame loop, outside any protected call: Call pushes the function and
        // its argument inside its protected call, so a raise there fails only this call.
        fn.Call(d.id);
    }
}

namespace detail {

namespace {

LuaTimers* TimersOf(lua_State* L) {
    LuaRuntime* rt = LuaRuntime::From(L);
    return rt ? &RuntimeState::Timers(*rt) : nullptr;
}

int TimerAdd(lua_State* L) {
    return BoundCall(L, [L] {
        const double delay = Check<double>(L, 1);
        if (const char* problem = LuaTimers::DelayProblem(delay)) ThrowArgError(L, 1, problem);
        const double cycle = lua_isnoneornil(L, 2) ? 0.0 : Check<double>(L, 2);
        if (const char* problem = LuaTimers::CycleProblem(cycle)) ThrowArgError(L, 2, problem);
        LuaFunctionRef fn = Check<LuaFunctionRef>(L, 3);
        Push(L, TimersOf(L)->Add(delay, cycle, std::move(fn)));
        return 1;
    });
}

int TimerDelete(lua_State* L) {
    return BoundCall(L, [L] {
        Push(L, TimersOf(L)->Delete(Check<TimerId>(L, 1)));
        return 1;
    });
}

}  // namespace

void RegisterTimerApi(lua_State* L) {
    QOR_LUA_STACK_CHECK(L, 0);
    PushPath(L, "LuaTimer");
    PushChecked(L, &TimerAdd, "LuaTimer.Add");
    lua_setfield(L, -2, "Add");
    PushChecked(L, &TimerDelete, "LuaTimer.Delete");
    lua_setfield(L, -2, "Delete");
    lua_pop(L, 1);
}

}  // namespace detail

}  // namespace qor::luart
