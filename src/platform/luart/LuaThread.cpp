// Lua threads driven from native code.
#include "platform/luart/LuaThread.h"

#include <climits>

#include "platform/luart/LuaRuntime_private.h"
#include "platform/luart/LuaStack.h"
#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaValue.h"

namespace qor::luart {

struct LuaThread::Anchor {
    std::weak_ptr<detail::StateLife> life;  // expired: the state (and the thread) are gone
    int ref = LUA_NOREF;                    // registry slot keeping the thread alive
    lua_State* thread = nullptr;
    bool started = false;   // resumed at least once
    bool finished = false;  // returned: nothing left to resume

    ~Anchor() {
        if (auto l = life.lock()) luaL_unref(l->L, LUA_REGISTRYINDEX, ref);
    }
};

LuaThread::LuaThread(const LuaFunctionRef& fn, lua_State* running) {
    lua_State* L = fn.state();
    if (!L) return;
    LuaRuntime* rt = LuaRuntime::From(L);
    if (!rt) return;
    auto anchor = std::make_shared<Anchor>();
    anchor->life = detail::RuntimeState::Life(*rt);
    // The thread and its registry slot allocate; `make` may raise on the state it is given.
    auto make = [&](lua_State* S) {
        lua_State* T = lua_newthread(S);
        anchor->ref = luaL_ref(S, LUA_REGISTRYINDEX);  // pops the thread
        anchor->thread = T;
        fn.Push(S);
        lua_xmove(S, T, 1);
    };
    if (running) {
        // Inside the running code's call: a raise unwinds to its protected call like any
        // other error of the operation that asked for the thread (the anchor goes with it).
        luaL_checkstack(running, 2, "no room to make a coroutine");
        QOR_LUA_STACK_CHECK(running, 0);
        make(running);
    } else {
        // Native code outside any protected call: made inside one; a raise is reported and
        // leaves this empty.
        if (!RoomForCall(L, 3)) return;
        QOR_LUA_STACK_CHECK(L, 0);
        if (Protected(L, 0, make) != LUA_OK) {
            ReportUncaught(L);
            lua_pop(L, 1);
            return;
        }
    }
    anchor_ = std::move(anchor);
}

lua_State* LuaThread::thread() const noexcept {
    return anchor_ && !anchor_->life.expired() ? anchor_->thread : nullptr;
}

int LuaThread::status() const noexcept {
    lua_State* T = thread();
    return T ? lua_status(T) : -1;
}

bool LuaThread::resumable() const noexcept {
    lua_State* T = thread();
    if (!T || anchor_->finished) return false;
    const int s = lua_status(T);
    return s == LUA_YIELD || (s == LUA_OK && !anchor_->started);
}

int LuaThread::ResumeRaw(int nargs, int* nresults, lua_State* from) {
    if (nresults) *nresults = 0;
    if (!resumable()) return -1;
    lua_State* T = anchor_->thread;
    if (!from) from = anchor_->life.lock()->L;
    const bool startedBefore = anchor_->started;
    anchor_->started = true;
    int status;
    {
        // Not started: named after its function (below the arguments); else where it yielded.
        detail::CallSpan span(T, startedBefore ? 0 : lua_gettop(T) - nargs);
        status = lua_resume(T, from, nargs);
    }
    if (status == LUA_OK) anchor_->finished = true;
    // Refused ("C stack overflow"): nothing ran and the thread's status is unchanged.
    if (status > LUA_YIELD && lua_status(T) <= LUA_YIELD) anchor_->started = startedBefore;
    // Returned or yielded: the thread's stack holds exactly the results; failed: the error value.
    if (nresults) *nresults = status <= LUA_YIELD ? lua_gettop(T) : 1;
    return status;
}

LuaThread::Result LuaThread::Resume(std::span<const std::any> args, lua_State* from) {
    Result result;
    if (!resumable()) return result;
    lua_State* T = anchor_->thread;
    // Converting the arguments and the results allocates (texts, tables, registry slots), and a
    // routine step runs from the engine's frame loop, outside any protected call. So both run
    // in a protected call on the running thread (`from`, or the main state when no Lua code
    // runs), and the values cross to and from the coroutine with lua_xmove, which never
    // allocates once both stacks have room.
    lua_State* W = from ? from : anchor_->life.lock()->L;
    const auto fail = [&](Outcome outcome, int status, std::string error) {
        result.outcome = outcome;
        result.status = status;
        result.error = std::move(error);
        return result;
    };
    // Room for the arguments (and the results, read through the same slots), and for what
    // converting them pushes on the way (LUA_MINSTACK is what Lua grants a C function).
    if (args.size() > static_cast<std::size_t>(INT_MAX - LUA_MINSTACK) ||
        !lua_checkstack(T, static_cast<int>(args.size()) + LUA_MINSTACK) ||
        !lua_checkstack(W, static_cast<int>(args.size()) + LUA_MINSTACK))
        return fail(Outcome::Refused, LUA_ERRRUN, "stack overflow (too many values to resume a coroutine with)");
    const int nargs = static_cast<int>(args.size());
    if (nargs > 0) {
        const int pushed = Protected(W, 0, [&](lua_State* S) {
            for (const auto& a : args) detail::PushAny(S, a);
            lua_xmove(S, T, nargs);
        });
        if (pushed != LUA_OK) {  // nothing reached the coroutine: it is as it was
            std::string error = detail::SafeText(W, -1);
            lua_pop(W, 1);
            return fail(Outcome::Refused, pushed, std::move(error));
        }
    }
    int n = 0;
    result.status = ResumeRaw(nargs, &n, from);
    if (result.status == LUA_OK || result.status == LUA_YIELD) {
        result.outcome = result.status == LUA_OK ? Outcome::Returned : Outcome::Yielded;
        if (n == 0) return result;
        if (!lua_checkstack(W, n + LUA_MINSTACK)) {
            lua_pop(T, n);
            anchor_->finished = true;  // its values are lost: never resumed again
            return fail(Outcome::Failed, LUA_ERRRUN, "stack overflow (no room to read a coroutine's results)");
        }
        lua_xmove(T, W, n);
        const int read = Protected(W, n, [&](lua_State* S) {
            result.values.reserve(static_cast<std::size_t>(n));
            for (int i = 1; i <= n; ++i) result.values.push_back(detail::ToAny(S, i));
        });
        if (read != LUA_OK) {
            // What it yielded cannot be handed on: the coroutine is given up, like a failed one.
            std::string error = detail::SafeText(W, -1);
            lua_pop(W, 1);
            result.values.clear();
            anchor_->finished = true;
            return fail(Outcome::Failed, read, std::move(error));
        }
    } else {
        result.outcome = lua_status(T) <= LUA_YIELD ? Outcome::Refused : Outcome::Failed;
        // The error value (usually a text) is read on the main state, protected: a number or
        // another value made a text allocates.
        if (!lua_checkstack(W, LUA_MINSTACK)) {
            lua_pop(T, 1);
            result.error = "stack overflow (no room to read a coroutine's error)";
            return result;
        }
        lua_xmove(T, W, 1);
        std::string error;
        if (Protected(W, 1, [&](lua_State* S) { error = detail::SafeText(S, 1); }) != LUA_OK) {
            error = detail::SafeText(W, -1);  // the new error: Lua's own texts need no conversion
            lua_pop(W, 1);
        }
        result.error = std::move(error);
        // A dead coroutine keeps its stack: where the error was raised, as the error handler
        // dumps it for other script errors.
        if (result.outcome == Outcome::Failed && lua_checkstack(W, LUA_MINSTACK) &&
            Protected(W, 0, [&](lua_State* S) {
                luaL_traceback(S, T, nullptr, 0);
                result.traceback = detail::SafeText(S, -1);
                lua_pop(S, 1);
            }) != LUA_OK)
            lua_pop(W, 1);  // no memory for the dump: the message alone
    }
    return result;
}

void LuaThread::Release() noexcept { anchor_.reset(); }

}  // namespace qor::luart
