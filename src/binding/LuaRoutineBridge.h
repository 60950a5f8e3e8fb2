// Lua coroutines driven by engine routines. StartLuaRoutine runs a Lua function as a coroutine
// on a component: every value the coroutine yields becomes the routine's wait instruction, and
// the next engine step resumes it. A yielded native routine is driven inline until it ends; a
// YieldBreak element from it ends it early and hands its values back to the Lua coroutine as
// the results of that coroutine.yield. Main thread only.
//
// What the engine receives from `coroutine.yield(...)`: nothing for no value (the plain next
// step), the value itself for one (converted like Check<std::any>: wait instructions and
// handles pushed as native values come back as themselves), an array (std::vector<std::any>)
// for several. Anything the engine does not know, numbers included, waits one frame.
#pragma once

#include <any>
#include <optional>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Routine.h"
#include "platform/luart/LuaRef.h"
#include "platform/luart/LuaThread.h"

namespace qor::binding {

class LuaRoutineBridge {
public:
    // Element a native routine yields to end itself where it is, when the bridge drives it.
    struct YieldBreak {
        YieldBreak() = default;  // no values: the Lua yield returns nothing
        explicit YieldBreak(std::vector<std::any> v) : values(std::move(v)) {}
        std::optional<std::vector<std::any>> values;  // results of the Lua yield; none: nothing
    };

    // Builds LuaRoutine(func) and starts it on `mb` (its first step runs at once). An empty
    // handle when the component cannot run routines (the engine logs why).
    static engine::RoutineHandle StartLuaRoutine(engine::Component& mb, luart::LuaFunctionRef func);
    // The routine body: creates the coroutine at its first step, then resumes it once per step.
    // Ends when the coroutine returns (its results are dropped) or fails (logged).
    static engine::Routine LuaRoutine(luart::LuaFunctionRef func);
};

// One Lua coroutine made from a function (a thread of the function's state, anchored in the
// registry while this object or a copy lives). Released with its last copy; inert once the
// state is disposed.
class LuaCoroutine {
public:
    struct Step {
        bool continues = false;  // the coroutine yielded and can be resumed again
        std::any value;          // what it yielded: empty, the one value, or an array
    };

    LuaCoroutine() = default;
    explicit LuaCoroutine(const luart::LuaFunctionRef& func) : thread_(func) {}

    // Resumes with `args` (none: no arguments). Logs "thread: wrong status ?= N" when the
    // thread is in an error status and "wrong result ?= N err: message" when the resume fails.
    Step Resume(const std::optional<std::vector<std::any>>& args = std::nullopt);

    const luart::LuaThread& thread() const noexcept { return thread_; }

private:
    luart::LuaThread thread_;  // empty: made from an invalid function, or released
};

}  // namespace qor::binding
