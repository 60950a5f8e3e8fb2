// Lua threads for native code: a coroutine made from a Lua function, resumed with arguments,
// giving what it yielded or returned. Enough for driving Lua coroutines from engine routines.
// A thread is anchored in the registry while a LuaThread (or a copy) holds it; after the state
// has been disposed it is inert. Main thread only.
//
// A resume runs on the native stack of its caller, so nested resumes (a coroutine whose C
// function resumes another) count against Lua's C-stack limit: pass the thread that is running
// as `from`, and Lua refuses a resume nested too deep with its "C stack overflow".
#pragma once

#include <any>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <lua.hpp>

#include "platform/luart/LuaRef.h"

namespace qor::luart {

class LuaThread {
public:
    enum class Outcome {
        Returned,     // the function ended (status 0); values: its results
        Yielded,      // it yielded (status LUA_YIELD); values: the yielded ones
        Failed,       // a Lua error (status ≥ 2); error: the message; the thread is dead, or
                      // (a Lua error reading what it yielded: out of memory, a finaliser's
                      // error) given up: not resumable again
        Refused,      // not run: "C stack overflow" (nested too deep), "stack overflow ..." (the
                      // thread's stack cannot hold the arguments) or a Lua error converting the
                      // arguments (status: its code); error: the message; the thread is as it
                      // was and can be resumed again
        Unavailable,  // not resumable: empty, released, disposed, already finished or failed
    };
    struct Result {
        Outcome outcome = Outcome::Unavailable;
        int status = -1;               // lua_resume's status; -1 when not resumed
        std::vector<std::any> values;  // converted like Check<std::any>
        std::string error;             // Failed: the error value as text
        std::string traceback;         // Failed in the coroutine: its stack where the error was
                                       // raised ("stack traceback:\n\t..."); empty otherwise
    };

    LuaThread() = default;  // empty
    // A new thread of fn's state with fn on its stack, ready for the first resume. Empty when
    // fn is not valid. Making it allocates, so it may raise (out of memory, a finaliser's error
    // from the collection step it runs). `running`: the Lua thread whose C function asks for it;
    // it is made there, and a raise is that code's Lua error, which its pcall can catch. Null
    // (native code, outside any protected call): made inside a protected call of its own, and
    // a raise is logged, recorded as the state's last error and leaves this empty.
    explicit LuaThread(const LuaFunctionRef& fn, lua_State* running = nullptr);

    // The thread's handle, or null when empty, released or the state is gone.
    lua_State* thread() const noexcept;
    bool valid() const noexcept { return thread() != nullptr; }
    // lua_status of the thread (LUA_OK, LUA_YIELD, an error code); -1 when not valid.
    int status() const noexcept;
    // Whether a resume can run: valid, and suspended (yielded) or not yet started.
    bool resumable() const noexcept;

    // Resumes with the arguments (converted like Push<std::any>). `from`: the Lua thread that
    // is running and resumes this one (its C function is on the native stack), or null when
    // no Lua code is running (the main state's count is used). Never raises: the conversions
    // run protected, so this may be called from native code outside any protected call.
    Result Resume(std::span<const std::any> args = {}, lua_State* from = nullptr);
    // Lower level: resumes with `nargs` values the caller pushed onto thread() (after making
    // room for them with lua_checkstack); gives lua_resume's status and leaves the results (or
    // the error value) on thread()'s stack, their count in *nresults. Status -1 (nothing pushed
    // is consumed) when not resumable.
    int ResumeRaw(int nargs, int* nresults, lua_State* from = nullptr);

    // Drops the anchor now (copies see the thread released).
    void Release() noexcept;

private:
    struct Anchor;                   // registry slot of the thread, shared by copies
    std::shared_ptr<Anchor> anchor_;  // null: empty
};

}  // namespace qor::luart
