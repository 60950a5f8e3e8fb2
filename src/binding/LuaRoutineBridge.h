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
//
// Native stack: the first step runs inside StartLuaRoutine, so a coroutine whose first step
// starts another routine nests one resume in the other on the native stack. The first resume
// counts from the calling Lua thread, so Lua's C-stack limit bounds the nesting: the start
// one level too deep fails with Lua's "C stack overflow" (a Lua error for the script that made
// it). Later steps run from the engine's frame loop and count from the main state.
#pragma once

#include <any>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Routine.h"
#include "platform/luart/LuaRef.h"
#include "platform/luart/LuaThread.h"

namespace qor::binding {

class LuaCoroutine;

class LuaRoutineBridge {
public:
    // Element a native routine yields to end itself where it is, when the bridge drives it.
    struct YieldBreak {
        YieldBreak() = default;  // no values: the Lua yield returns nothing
        explicit YieldBreak(std::vector<std::any> v) : values(std::move(v)) {}
        std::optional<std::vector<std::any>> values;  // results of the Lua yield; none: nothing
    };

    // Builds LuaRoutine(func) and starts it on `mb` (its first step runs at once). An empty
    // handle when the component cannot run routines (the engine logs why). `from`: the Lua
    // thread whose C function makes this call (null: no Lua code is running); the first
    // resume counts from it, and the coroutine is made on it before anything starts: a raise
    // while making it (out of memory, a finaliser's error from the collection step that runs)
    // is a Lua error of the calling code, which its pcall catches. Without `from` such a raise
    // is logged and recorded as the state's last error, and the routine ends at its first
    // step. Throws luart::LuaError("C stack overflow") when Lua refuses that first resume
    // because the resumes nest too deep; the routine has then ended, nothing ran.
    static engine::RoutineHandle StartLuaRoutine(engine::Component& mb, luart::LuaFunctionRef func,
                                                 lua_State* from = nullptr);
    // The routine body: creates the coroutine at its first step, then resumes it once per step.
    // Ends when the coroutine returns (its results are dropped) or fails (logged). Every
    // resume counts from the main state.
    static engine::Routine LuaRoutine(luart::LuaFunctionRef func);

private:
    // LuaRoutine over the coroutine `made` (none: made from func at the first step), whose
    // first resume counts from `from` and hands a refusal's message to *refused instead of
    // logging it. Both are used only during the first step, which must run while `from` is
    // running (StartLuaRoutine's StartRoutine call).
    static engine::Routine Run(luart::LuaFunctionRef func, std::optional<LuaCoroutine> made, lua_State* from,
                               std::string* refused);
};

// One Lua coroutine made from a function (a thread of the function's state, anchored in the
// registry while this object or a copy lives). Released with its last copy; inert once the
// state is disposed.
class LuaCoroutine {
public:
    struct Step {
        bool continues = false;  // the coroutine yielded and can be resumed again
        std::any value;          // what it yielded: empty, the one value, or an array
        std::string refused;     // Lua refused the resume (nothing ran; not logged): its message
    };

    LuaCoroutine() = default;
    // Made from func on the running thread `running` (null: native code), as luart::LuaThread.
    explicit LuaCoroutine(const luart::LuaFunctionRef& func, lua_State* running = nullptr) : thread_(func, running) {}

    // Resumes with `args` (none: no arguments), counting from the running thread `from` (null:
    // the main state). Logs "thread: wrong status ?= N" when the thread is in an error status
    // and "wrong result ?= N err: message" when the resume fails (followed, in the same entry, by
    // the coroutine's stack traceback when it failed inside), reading what the coroutine
    // yielded included (out of memory, a finaliser's error: the coroutine is given up). Safe
    // from the engine's frame loop, outside any protected call. A resume that Lua refuses
    // ("C stack overflow", or no stack room for the arguments) is not logged: see Step::refused.
    Step Resume(const std::optional<std::vector<std::any>>& args = std::nullopt, lua_State* from = nullptr);

    const luart::LuaThread& thread() const noexcept { return thread_; }

private:
    luart::LuaThread thread_;  // empty: made from an invalid function, or released
};

}  // namespace qor::binding
