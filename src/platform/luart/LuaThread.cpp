// Lua threads driven from native code.
#include "platform/luart/LuaThread.h"

#include <climits>

#include "platform/luart/LuaRuntime_private.h"
#include "platform/luart/LuaStack.h"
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

LuaThread::LuaThread(const LuaFunctionRef& fn) {
    lua_State* L = fn.state();
    if (!L) return;
    LuaRuntime* rt = LuaRuntime::From(L);
    if (!rt) return;
    QOR_LUA_STACK_CHECK(L, 0);
    auto anchor = std::make_shared<Anchor>();
    anchor->thread = lua_newthread(L);
    anchor->ref = luaL_ref(L, LUA_REGISTRYINDEX);  // pops the thread
    anchor->life = detail::RuntimeState::Life(*rt);
    fn.Push(L);
    lua_xmove(L, anchor->thread, 1);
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
    const int status = lua_resume(T, from, nargs);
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
    // Room for the arguments, and for what converting them and reading the results pushes on
    // the way (a few values; LUA_MINSTACK is what Lua grants a C function).
    if (args.size() > static_cast<std::size_t>(INT_MAX - LUA_MINSTACK) ||
        !lua_checkstack(T, static_cast<int>(args.size()) + LUA_MINSTACK)) {
        result.outcome = Outcome::Refused;
        result.status = LUA_ERRRUN;
        result.error = "stack overflow (too many values to resume a coroutine with)";
        return result;
    }
    for (const auto& a : args) detail::PushAny(T, a);
    int n = 0;
    result.status = ResumeRaw(static_cast<int>(args.size()), &n, from);
    if (result.status == LUA_OK || result.status == LUA_YIELD) {
        result.outcome = result.status == LUA_OK ? Outcome::Returned : Outcome::Yielded;
        if (n > 0 && !lua_checkstack(T, LUA_MINSTACK)) {
            lua_pop(T, n);
            result.outcome = Outcome::Failed;
            result.error = "stack overflow (no room to read a coroutine's results)";
            return result;
        }
        result.values.reserve(static_cast<std::size_t>(n));
        const int last = lua_gettop(T);
        for (int i = last - n + 1; i <= last; ++i) result.values.push_back(detail::ToAny(T, i));
        lua_pop(T, n);
    } else {
        result.outcome = lua_status(T) <= LUA_YIELD ? Outcome::Refused : Outcome::Failed;
        result.error = detail::SafeText(T, -1);
        lua_pop(T, 1);
    }
    return result;
}

void LuaThread::Release() noexcept { anchor_.reset(); }

}  // namespace qor::luart
