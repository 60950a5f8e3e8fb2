// Lua threads driven from native code.
#include "platform/luart/LuaThread.h"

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

int LuaThread::ResumeRaw(int nargs, int* nresults) {
    if (nresults) *nresults = 0;
    if (!resumable()) return -1;
    lua_State* T = anchor_->thread;
    lua_State* L = anchor_->life.lock()->L;
    anchor_->started = true;
    const int status = lua_resume(T, L, nargs);
    if (status == LUA_OK) anchor_->finished = true;
    // Returned or yielded: the thread's stack holds exactly the results; failed: the error value.
    if (nresults) *nresults = status <= LUA_YIELD ? lua_gettop(T) : 1;
    return status;
}

LuaThread::Result LuaThread::Resume(std::span<const std::any> args) {
    Result result;
    if (!resumable()) return result;
    lua_State* T = anchor_->thread;
    for (const auto& a : args) detail::PushAny(T, a);
    int n = 0;
    result.status = ResumeRaw(static_cast<int>(args.size()), &n);
    if (result.status == LUA_OK || result.status == LUA_YIELD) {
        result.outcome = result.status == LUA_OK ? Outcome::Returned : Outcome::Yielded;
        const int first = lua_gettop(T) - n + 1;
        for (int i = first; i <= lua_gettop(T); ++i) result.values.push_back(detail::ToAny(T, i));
        lua_pop(T, n);
    } else {
        result.outcome = Outcome::Failed;
        result.error = detail::SafeText(T, -1);
        lua_pop(T, 1);
    }
    return result;
}

void LuaThread::Release() noexcept { anchor_.reset(); }

}  // namespace qor::luart
