// The coroutine bridge: resuming a Lua coroutine, and the routine body that drives it.
#include "binding/LuaRoutineBridge.h"

#include <memory>
#include <span>
#include <utility>

#include "platform/engine/Log.h"

namespace qor::binding {

LuaCoroutine::Step LuaCoroutine::Resume(const std::optional<std::vector<std::any>>& args) {
    if (!thread_.valid()) return {};
    const int status = thread_.status();
    if (status >= 2) {  // an error status: the thread is dead
        engine::Log::Error("thread: wrong status ?= {}", status);
        return {};
    }
    luart::LuaThread::Result r =
        args ? thread_.Resume(std::span<const std::any>(*args)) : thread_.Resume();
    switch (r.outcome) {
        case luart::LuaThread::Outcome::Yielded: {
            Step step{true, {}};
            if (r.values.size() == 1)
                step.value = std::move(r.values.front());
            else if (r.values.size() > 1)
                step.value = std::move(r.values);
            return step;
        }
        case luart::LuaThread::Outcome::Failed:
            engine::Log::Error("wrong result ?= {} err: {}", r.status, r.error);
            return {};
        case luart::LuaThread::Outcome::Returned:  // its results are not used
        case luart::LuaThread::Outcome::Unavailable:
            return {};
    }
    return {};
}

engine::RoutineHandle LuaRoutineBridge::StartLuaRoutine(engine::Component& mb, luart::LuaFunctionRef func) {
    return mb.StartRoutine(LuaRoutine(std::move(func)));
}

engine::Routine LuaRoutineBridge::LuaRoutine(luart::LuaFunctionRef func) {
    LuaCoroutine co(func);
    std::optional<std::vector<std::any>> returnValues;  // for the next resume; none: no values
    for (;;) {
        LuaCoroutine::Step step = co.Resume(returnValues);
        returnValues.reset();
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
