// Protected calls into Lua and the error handler every one of them uses.
#include "platform/luart/LuaCall.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <typeinfo>

#include <fmt/format.h>

#include "platform/engine/core/Log.h"
#include "platform/luart/LuaProfile.h"
#include "platform/luart/LuaRuntime.h"
#include "platform/luart/LuaRuntime_private.h"
#include "platform/luart/LuaStack.h"

namespace qor::luart {

using engine::Log;

namespace {

// Calls the global error_modify_msg with the value at 1 (one result).
int CallModifyMsg(lua_State* L) {
    lua_getglobal(L, "error_modify_msg");
    lua_insert(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

struct ProtectedWork {
    ProtectedRun run;
    void* body;
};

// Runs in protected mode with the work (light userdata) on top of its arguments.
int RunProtectedWork(lua_State* L) {
    const auto* work = static_cast<const ProtectedWork*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return RaiseNative(L, [&] { return work->run(L, work->body); });
}

struct PushedCall {
    detail::Pusher pusher;
    void* push;
};

// Pushes a call's function and arguments (their count, the function included).
int PushCall(lua_State* L, void* c) {
    const auto* call = static_cast<const PushedCall*>(c);
    return 1 + call->pusher(L, call->push);
}

}  // namespace

bool detail::PCallPushing(lua_State* L, Pusher pusher, void* push, int nresults) {
    const int base = lua_gettop(L);
    const auto fail = [&] {
        lua_settop(L, base);
        for (int i = 0; nresults != LUA_MULTRET && i < nresults; ++i) lua_pushnil(L);
        return false;
    };
    if (!OnMainThread(L)) {
        ReportBackgroundCall();
        return fail();
    }
    // Pushed by a protected call of their own, so that the call's stack dump shows no extra
    // frame. Neither of these two pushes allocates: safe outside a protected call.
    PushedCall call{pusher, push};
    if (ProtectedRaw(L, 0, LUA_MULTRET, &PushCall, &call) == LUA_OK)
        return PCall(L, lua_gettop(L) - base - 1, nresults);
    if (LuaRuntime::From(L)) ReportUncaught(L);  // the call never ran
    return fail();
}

int ProtectedRaw(lua_State* L, int nargs, int nresults, ProtectedRun run, void* body) {
    ProtectedWork work{run, body};
    // Neither push allocates (a light C function, a light userdata).
    lua_pushcfunction(L, &RunProtectedWork);
    lua_insert(L, -(nargs + 1));
    lua_pushlightuserdata(L, &work);
    return lua_pcall(L, nargs + 1, nresults, 0);
}

namespace {

// "module:line" into `out`, cut to its size; gives the length.
std::size_t WhereName(char (&out)[96], const lua_Debug& ar, int line) {
    if (std::strcmp(ar.what, "C") == 0) return static_cast<std::size_t>(fmt::format_to_n(out, sizeof out, "[C]").size);
    const auto r = fmt::format_to_n(out, sizeof out, "{}:{}", ar.short_src, line);
    return std::min(r.size, sizeof out);
}

}  // namespace

void detail::CallSpan::Begin(lua_State* L, int fnIndex) {
    HookForSampling(L);
    lua_Debug ar{};
    if (fnIndex != 0) {
        if (lua_checkstack(L, 1)) {
            lua_pushvalue(L, fnIndex);
            if (lua_getinfo(L, ">S", &ar)) length_ = WhereName(name_, ar, ar.linedefined);
        }
    } else {
        // A yielded thread: the innermost Lua level (the one below coroutine.yield and the like).
        for (int level = 0; lua_getstack(L, level, &ar) && lua_getinfo(L, "Sl", &ar); ++level)
            if (std::strcmp(ar.what, "C") != 0) {
                length_ = WhereName(name_, ar, ar.currentline);
                break;
            }
    }
    if (length_ == 0) length_ = static_cast<std::size_t>(fmt::format_to_n(name_, sizeof name_, "coroutine").size);
    start_ = engine::trace::Now();
}

void detail::CallSpan::End() noexcept {
    try {
        engine::trace::Complete("lua", std::string_view(name_, length_), start_, engine::trace::Now());
    } catch (...) {
        // out of memory while queueing: the span is lost
    }
}

void ReportUncaught(lua_State* L) {
    const std::string message = detail::SafeText(L, -1);
    CatchNative([&] { Log::Error("{}", message); });
    if (LuaRuntime* rt = LuaRuntime::From(L)) rt->RecordError(message, "");
}

bool IsLuaError() noexcept {
    // Lua's C++ build throws a pointer to its internal `struct lua_longjmp` (ldo.c).
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t && std::strcmp(t->name(), "P11lua_longjmp") == 0;
}

bool OnMainThread(lua_State* L) noexcept {
    LuaRuntime* rt = LuaRuntime::From(L);
    return !rt || rt->mainThread() == std::this_thread::get_id();
}

void ReportBackgroundCall() { Log::Error("Can't call lua function in bg thread"); }

bool detail::RefuseCall(lua_State* L) {
    const std::string message = "stack overflow (no room for a call into Lua)";
    Log::Error("{}", message);
    if (LuaRuntime* rt = LuaRuntime::From(L)) rt->RecordError(message, "");
    return false;
}

int PushErrorHandler(lua_State* L) {
    lua_pushcfunction(L, &ErrorHandler);
    return lua_gettop(L);
}

bool PCall(lua_State* L, int nargs, int nresults) {
    const int fn = lua_gettop(L) - nargs;  // the function's index
    auto fail = [&] {
        lua_settop(L, fn - 1);
        // The nils fit where the function and its arguments were, or in room made for them.
        if (nresults > nargs + 1 && !lua_checkstack(L, nresults)) nresults = nargs + 1;
        for (int i = 0; nresults != LUA_MULTRET && i < nresults; ++i) lua_pushnil(L);
        return false;
    };
    LuaRuntime* rt = LuaRuntime::From(L);
    if (rt && rt->mainThread() != std::this_thread::get_id()) {
        ReportBackgroundCall();
        return fail();
    }
    if (rt) detail::ReleaseQueuedRefs(*rt, L);
    // The handler, and results beyond the slots of the function and its arguments.
    if (!RoomForCall(L, 1 + std::max(0, nresults - nargs))) return fail();
    const std::uint64_t runsBefore = rt ? rt->internals().handlerRuns : 0;
    detail::CallSpan span(L, fn);
    lua_pushcfunction(L, &ErrorHandler);
    lua_insert(L, fn);
    const int status = lua_pcall(L, nargs, nresults, fn);
    if (status == LUA_OK) {
        lua_remove(L, fn);
        return true;
    }
    // Errors the handler never saw, or that broke off its report (out of memory, a failing
    // finaliser), are reported here.
    if (rt && rt->internals().handlerRuns == runsBefore) ReportUncaught(L);
    lua_settop(L, fn);  // the handler goes with the error value
    lua_pop(L, 1);
    return fail();
}

// Lua calls this with the error at 1, so nothing native may unwind out of it: a native failure
// of one step (a log subscriber or the error listener throwing, memory for a text) is dropped
// there and the following steps still run. A Lua error (out of memory) breaks the report off;
// the run is counted only at the end, so PCall then reports that error itself.
namespace {
ErrorWatcher g_errorWatcher = nullptr;
}

void SetErrorWatcher(ErrorWatcher watcher) noexcept { g_errorWatcher = watcher; }

int ErrorHandler(lua_State* L) {
    LuaRuntime* rt = LuaRuntime::From(L);
    lua_settop(L, 1);
    std::string message;
    std::string dump;
    // 1-2: error_modify_msg(msg) replaces the message. When it is missing or fails, its
    // failure is logged and the original message follows, so the error itself is never lost.
    lua_pushcfunction(L, &CallModifyMsg);
    lua_pushvalue(L, 1);
    const bool modified = lua_pcall(L, 1, 1, 0) == LUA_OK;
    CatchNative([&] { message = detail::SafeText(L, -1); });
    if (!modified) {
        CatchNative([&] { Log::Error("call error_modify_msg failed!!{}", message); });
        CatchNative([&] { message = detail::SafeText(L, 1); });
    }
    lua_settop(L, 1);
    CatchNative([&] { Log::Error("{}", message); });
    if (g_errorWatcher) g_errorWatcher(L, message);
    lua_settop(L, 1);
    // 3-4: the stack dump, from the function that raised the error.
    lua_pushcfunction(L, &DumpStack);
    lua_pushinteger(L, 2);  // levels: 0 DumpStack, 1 this handler, 2 where the error was raised
    const bool dumped = lua_pcall(L, 1, 1, 0) == LUA_OK;
    CatchNative([&] { dump = detail::SafeText(L, -1); });
    if (!dumped) CatchNative([&] { Log::Error("call dumpstack failed!!{}", dump); });
    lua_settop(L, 1);
    CatchNative([&] { Log::Error("{}", dump); });
    if (rt) {
        CatchNative([&] { rt->RecordError(message, dump); });
        ++rt->internals().handlerRuns;
    }
    return 0;
}

int DumpStack(lua_State* L) {
    const int level = static_cast<int>(luaL_optinteger(L, 1, 1));
    luaL_traceback(L, L, nullptr, level);
    return 1;
}

std::string detail::SafeText(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TSTRING:
        case LUA_TNUMBER: {
            std::size_t n = 0;
            lua_pushvalue(L, idx);  // tolstring converts numbers in place: work on a copy
            const char* s = lua_tolstring(L, -1, &n);
            std::string out(s, n);
            lua_pop(L, 1);
            return out;
        }
        case LUA_TNONE: return "no value";
        case LUA_TNIL: return "nil";
        case LUA_TBOOLEAN: return lua_toboolean(L, idx) ? "true" : "false";
        default: {
            std::string out = TypeNameOf(L, idx);
            char address[32];
            std::snprintf(address, sizeof address, ": %p", lua_topointer(L, idx));
            return out + address;
        }
    }
}

}  // namespace qor::luart
