// The coroutine bridge: resuming a Lua coroutine, and the routine body that drives it.
#include "binding/LuaRoutineBridge.h"

#include <memory>
#include <span>
#include <utility>

#include "platform/engine/core/Log.h"
#include "platform/luart/LuaStack.h"

namespace qor::binding {

LuaCoroutine::Step LuaCoroutine::Resume(const std::optional<std::vector<std::any>>& args, lua_State* from) {
    if (!thread_.valid()) return {};
    const int status = thread_.status();
    if (status >= 2) {  // an error status: the thread is dead
        engine::Log::Error("thread: wrong status ?= {}", status);
        return {};
    }
    luart::LuaThread::Result r =
        thread_.Resume(args ? std::span<const std::any>(*args) : std::span<const std::any>(), from);
    switch (r.outcome) {
        case luart::LuaThread::Outcome::Yielded: {
            Step step{true, {}, {}};
            if (r.values.size() == 1)
                step.value = std::move(r.values.front());
            else if (r.values.size() > 1)
                step.value = std::move(r.values);
            return step;
        }
        case luart::LuaThread::Outcome::Failed:
            // The stack dump follows the message in the same entry, as one report.
            engine::Log::Error("wrong result ?= {} err: {}{}", r.status, r.error,
                               r.traceback.empty() ? "" : "\n" + r.traceback);
            return {};
        case luart::LuaThread::Outcome::Refused:
            return Step{false, {}, std::move(r.error)};
        case luart::LuaThread::Outcome::Returned:  // its results are not used
        case luart::LuaThread::Outcome::Unavailable:
            return {};
    }
    return {};
}

engine::RoutineHandle LuaRoutineBridge::StartLuaRoutine(engine::Component& mb, luart::LuaFunctionRef func,
                                                        lua_State* from) {
    // Made before anything starts, so that a raise from Lua's allocation is the caller's.
    LuaCoroutine co(func, from);
    std::string refused;
    engine::RoutineHandle handle = mb.StartRoutine(Run(std::move(func), std::move(co), from, &refused));
    if (!refused.empty()) throw luart::LuaError(refused);
    return handle;
}

engine::Routine LuaRoutineBridge::LuaRoutine(luart::LuaFunctionRef func) {
    return Run(std::move(func), std::nullopt, nullptr, nullptr);
}

engine::Routine LuaRoutineBridge::Run(luart::LuaFunctionRef func, std::optional<LuaCoroutine> made, lua_State* from,
                                      std::string* refused) {
    LuaCoroutine co = made ? std::move(*made) : LuaCoroutine(func);
    std::optional<std::vector<std::any>> returnValues;  // for the next resume; none: no values
    for (;;) {
        LuaCoroutine::Step step = co.Resume(returnValues, from);
        returnValues.reset();
        if (!step.refused.empty()) {
            if (refused)
                *refused = std::move(step.refused);
            else
                engine::Log::Error("wrong result ?= {} err: {}", LUA_ERRRUN, step.refused);
        }
        // From here on the steps come from the engine's frame loop.
        from = nullptr;
        refused = nullptr;
        if (!step.continues) co_return;

        auto* nested = std::any_cast<std::shared_ptr<engine::Routine>>(&step.value);
        if (!nested || !*nested) {
            co_yield std::move(step.value);
            continue;
        }
        // A native routine: its elements are this routine's waits until it ends or breaks.
        const std::shared_ptr<engine::Routine> routine = *nested;
        step.value.reset();
        while (routine->MoveNext()) {
            const std::any& element = routine->Current();
            if (const auto* brk = std::any_cast<YieldBreak>(&element)) {
                returnValues = brk->values;
                break;
            }
            co_yield element;
        }
    }
}

}  // namespace qor::binding
