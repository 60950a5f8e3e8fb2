// Protected calls into Lua through the runtime's error handler. The handler passes the error
// to the scripts' global `error_modify_msg` (its result replaces the message), logs the message
// and a stack dump at error level, hands the dump to the state's error listener, clears the
// state's no-error flag and leaves "message\ndump" as its last-error text (the original message
// when error_modify_msg is missing or fails). Main thread only.
#pragma once

#include <climits>

#include <lua.hpp>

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

// Pushes the error handler; gives its absolute stack index (for callers that run lua_pcall
// themselves).
int PushErrorHandler(lua_State* L);

// The message handler itself (a lua_CFunction). Returns no value, so the error object that a
// failed lua_pcall leaves is nil: everything worth knowing has been reported.
int ErrorHandler(lua_State* L);

// The stack dump: returns one text, the traceback of L's running code.
int DumpStack(lua_State* L);

// Whether the calling OS thread is the one that created L's runtime.
bool OnMainThread(lua_State* L) noexcept;

namespace detail {
// Logs "Can't call lua function in bg thread" at error level.
void ReportBackgroundCall();
// RoomForCall's refusal: reports it and gives false.
bool RefuseCall(lua_State* L);
}  // namespace detail

inline bool RoomForCall(lua_State* L, int values) {
    return (values >= 0 && values <= INT_MAX - LUA_MINSTACK && lua_checkstack(L, values + LUA_MINSTACK)) ||
           detail::RefuseCall(L);
}

}  // namespace qor::luart
