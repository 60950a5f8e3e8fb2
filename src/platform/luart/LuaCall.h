// Protected calls into Lua through the runtime's error handler. The handler passes the error
// to the scripts' global `error_modify_msg` (its result replaces the message), logs the message
// and a stack dump at error level, hands the dump to the state's error listener, clears the
// state's no-error flag and leaves "message\ndump" as its last-error text. When error_modify_msg
// is missing or fails, "call error_modify_msg failed!!" and the reason are logged first, and
// the original message takes the modified one's place. Main thread only.
#pragma once

#include <climits>
#include <exception>
#include <string>
#include <type_traits>

#include <string>

#include <lua.hpp>

#include "platform/engine/core/Trace.h"

namespace qor::luart {

// Calls the function below the `nargs` arguments on top of L with the error handler as message
// handler. Always leaves `nresults` values in place of the function and its arguments (nils
// after a failure; with LUA_MULTRET all results, none after a failure). False when the call
// failed or was refused: on a thread other than the runtime's main thread it logs
// "Can't call lua function in bg thread" and calls nothing; when the stack cannot hold the
// handler and the results it is refused as RoomForCall says.
bool PCall(lua_State* L, int nargs, int nresults);

// Makes room on L's stack for `values` more values, and the few that converting them pushes on
// the way (LUA_MINSTACK, what Lua grants a C function), before a caller pushes a call. When Lua
// cannot grow the stack that far it reports "stack overflow (no room for a call into Lua)"
// like a script error the handler never saw (error log, the no-error flag cleared, the
// last-error text) and gives false: push nothing then.
inline bool RoomForCall(lua_State* L, int values);

// PCall for a call whose function and arguments push(L) pushes (giving the argument count)
// inside the protected call, so that a push that raises (out of memory, an erroring finaliser
// run by the collection step) fails the call instead of reaching Lua's panic. Leaves nresults
// values where push started, like PCall. For native code that calls into Lua from outside any
// protected call (callbacks, timers).
template <class Push>
bool PCallPushing(lua_State* L, Push&& push, int nresults);

// Pushes the error handler; gives its absolute stack index (for callers that run lua_pcall
// themselves).
int PushErrorHandler(lua_State* L);

// The message handler itself (a lua_CFunction). Returns no value, so the error object that a
// failed lua_pcall leaves is nil: everything worth knowing has been reported.
int ErrorHandler(lua_State* L);

// Told of each error that reaches the message handler, before it is reported: L is paused
// where the error was raised (stack level 1; level 0 is the handler) and `message` is the
// modified message. The debugger breaks there. Null (the default): none.
using ErrorWatcher = void (*)(lua_State* L, const std::string& message);
void SetErrorWatcher(ErrorWatcher watcher) noexcept;

// The stack dump: returns one text, the traceback of L's running code.
int DumpStack(lua_State* L);

// Whether the calling OS thread is the one that created L's runtime.
bool OnMainThread(lua_State* L) noexcept;

// Whether the exception being handled (inside a catch block) is Lua's own error: with Lua's C++
// build every Lua error is a C++ exception, which a `catch (...)` must let go on.
bool IsLuaError() noexcept;

// For the native code of a function that Lua calls, where no native exception may cross into
// Lua's C frames. CatchNative runs fn and swallows a native exception (false); RaiseNative
// turns one into a Lua error with its text (raised once the exception is gone). Lua's own
// errors pass through both unchanged.
template <class Fn>
bool CatchNative(Fn&& fn);
template <class Fn>
int RaiseNative(lua_State* L, Fn&& fn);

// Logs "Can't call lua function in bg thread" at error level: what a call into Lua from another
// thread than the state's reports instead of running.
void ReportBackgroundCall();

// Runs run(L, body) in a protected call of its own on L, with the `nargs` values on top of L as
// its stack (at 1..nargs; taken off L either way); run pushes its results and gives their count,
// of which `nresults` (or all: LUA_MULTRET) stay on L. Gives LUA_OK, or the error's status with
// the error value pushed on L. A native exception becomes a Lua error with its text. It pushes
// two values that never allocate before the call: the caller makes room for them (RoomForCall).
// For native code that reaches Lua outside any protected call, where a Lua error raised by a
// push or a conversion (out of memory, an erroring finaliser) would reach Lua's panic.
using ProtectedRun = int (*)(lua_State* L, void* body);
int ProtectedRaw(lua_State* L, int nargs, int nresults, ProtectedRun run, void* body);
// The same for a body that leaves nothing: body(L).
template <class Body>
int Protected(lua_State* L, int nargs, Body&& body) {
    using B = std::remove_reference_t<Body>;
    return ProtectedRaw(
        L, nargs, 0,
        [](lua_State* S, void* b) {
            (*static_cast<B*>(b))(S);
            return 0;
        },
        &body);
}
// An error that no message handler saw (the value on top, left in place): logged at error level
// and recorded as the state's last error.
void ReportUncaught(lua_State* L);

namespace detail {
// RoomForCall's refusal: reports it and gives false.
bool RefuseCall(lua_State* L);
using Pusher = int (*)(lua_State* L, void* push);
bool PCallPushing(lua_State* L, Pusher pusher, void* push, int nresults);
// A host call into Lua, a span of the trace ("lua", the function's name) while one runs.
class CallSpan {
public:
    // The function at fnIndex of L is called (or the thread L resumed, when fnIndex is 0: named
    // after where it stands).
    CallSpan(lua_State* L, int fnIndex) {
        if (engine::trace::on()) [[unlikely]] Begin(L, fnIndex);
    }
    ~CallSpan() {
        if (length_ > 0) [[unlikely]] End();
    }
    CallSpan(const CallSpan&) = delete;
    CallSpan& operator=(const CallSpan&) = delete;

private:
    void Begin(lua_State* L, int fnIndex);
    void End() noexcept;
    // The span's name, "module:line" of the called function's definition (a resumed thread:
    // the line it stands at), or "[C]"; length 0: not traced.
    char name_[96];
    std::size_t length_ = 0;
    engine::trace::Stamp start_ = 0;
};
}  // namespace detail

inline bool RoomForCall(lua_State* L, int values) {
    return (values >= 0 && values <= INT_MAX - LUA_MINSTACK && lua_checkstack(L, values + LUA_MINSTACK)) ||
           detail::RefuseCall(L);
}

template <class Push>
bool PCallPushing(lua_State* L, Push&& push, int nresults) {
    using P = std::remove_reference_t<Push>;
    return detail::PCallPushing(
        L, [](lua_State* S, void* p) -> int { return (*static_cast<P*>(p))(S); }, &push, nresults);
}

template <class Fn>
bool CatchNative(Fn&& fn) {
    try {
        fn();
        return true;
    } catch (const std::exception&) {
    } catch (...) {
        if (IsLuaError()) throw;
    }
    return false;
}

template <class Fn>
int RaiseNative(lua_State* L, Fn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        lua_pushstring(L, e.what());
    } catch (...) {
        if (IsLuaError()) throw;
        lua_pushliteral(L, "unknown native exception");
    }
    return lua_error(L);
}

}  // namespace qor::luart
