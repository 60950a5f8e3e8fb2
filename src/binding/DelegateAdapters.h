// Delegate adapters: a Lua function wherever native code expects a callback. ToDelegate<Sig>
// turns the Lua value at a stack index into std::function<Sig>; a callback made from a Lua
// function runs LuaDelegation<Sig>::Invoke, which makes exactly one protected call through the
// runtime's error handler and never lets a script error reach the native caller.
//
// Shapes: any function type whose parameters and result have a Lua conversion (LuaValue.h).
// A parameter of non-const lvalue reference type (`int&`) is an output: it is not passed to
// Lua but filled from the function's results after the first, in parameter order. The shapes
// the program's own classes use are instantiated once in DelegateAdapters.cpp (see the extern
// declarations at the end); a new shape is added there the same way.
//
//   auto done = ToDelegate<void(std::int32_t, std::string)>(L, 2);  // nil gives an empty one
//   done(0, "ok");  // calls the Lua function; its errors are logged, not thrown
//
// Threads: a callback may be invoked anywhere, but only a call on the runtime's main thread
// reaches Lua (elsewhere it logs and returns the empty result). Make, copy and drop callbacks
// on the main thread: the last copy releases registry slots.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <lua.hpp>

#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaRef.h"
#include "platform/luart/LuaStack.h"
#include "platform/luart/LuaValue.h"

namespace qor::binding {

using luart::CallbackMark;

namespace detail {

// An output parameter: a non-const lvalue reference.
template <class A>
inline constexpr bool kIsOutput =
    std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <class A>
void PushInput(lua_State* L, const std::remove_reference_t<A>& a) {
    if constexpr (!kIsOutput<A>) luart::Push(L, a);
}

// The value at idx as T; T's empty value when there is none or it does not convert (the
// failed conversion is not reported: the script's error, if any, already was).
template <class T>
T ResultAt(lua_State* L, int idx) {
    if (lua_type(L, idx) == LUA_TNONE || !luart::Is<T>(L, idx)) return T{};
    try {
        return T(luart::Check<T>(L, idx));
    } catch (const std::exception&) {
        return T{};
    }
}

template <class A>
void FillOutput(lua_State* L, int& idx, std::remove_reference_t<A>& a) {
    if constexpr (kIsOutput<A>) a = ResultAt<std::remove_reference_t<A>>(L, idx++);
}

}  // namespace detail

// The Lua function a callback calls, shared by the callback's copies. The reference anchors the
// function and tells whether its state still lives; the function also has a registry slot of its
// own here, so that a call checks the state once (pushing through the reference checks again).
// The slot is released with the target while the state lives; with the state it is gone anyway.
class DelegateTarget {
public:
    // func must be valid (a live state).
    explicit DelegateTarget(luart::LuaFunctionRef func);
    ~DelegateTarget();
    DelegateTarget(const DelegateTarget&) = delete;
    DelegateTarget& operator=(const DelegateTarget&) = delete;

    // The main state; null once it has been disposed.
    lua_State* state() const noexcept { return func_.state(); }
    // Pushes the function onto the live state L.
    void Push(lua_State* L) const { lua_rawgeti(L, LUA_REGISTRYINDEX, slot_); }
    // Whether the calling thread is the runtime's main thread.
    bool OnMainThread() const noexcept { return std::this_thread::get_id() == mainThread_; }
    const luart::LuaFunctionRef& func() const noexcept { return func_; }

private:
    luart::LuaFunctionRef func_;
    int slot_ = LUA_NOREF;          // registry slot of the same function
    std::thread::id mainThread_;    // the thread that created the runtime
};

template <class Sig>
struct LuaDelegation;

// The adapter of one callback shape: the function's target followed by the callback's
// parameters, returning the callback's result.
template <class R, class... A>
struct LuaDelegation<R(A...)> {
    using Callback = std::function<R(A...)>;
    static constexpr int kInputs = static_cast<int>((0 + ... + (detail::kIsOutput<A> ? 0 : 1)));

    // Calls the function with the inputs through the error handler, keeping all its results;
    // the first converts to R, later ones fill the outputs; then the stack is put back as it
    // was. A failed call leaves R's empty value. After the state has been disposed nothing is
    // called; on another thread than the runtime's, "Can't call lua function in bg thread" is
    // logged and nothing is called.
    static R Invoke(const DelegateTarget& func, A... a) {
        lua_State* L = func.state();
        if (!L) return R();
        if (!func.OnMainThread()) {
            luart::detail::ReportBackgroundCall();
            return R();
        }
        QOR_LUA_STACK_CHECK(L, 0);
        lua_pushcfunction(L, &luart::ErrorHandler);
        const int errfunc = lua_gettop(L);
        func.Push(L);
        (detail::PushInput<A>(L, a), ...);
        lua_pcall(L, kInputs, LUA_MULTRET, errfunc);  // success or not: see the results
        int next = errfunc + 2;
        (detail::FillOutput<A>(L, next, a), ...);
        (void)next;
        if constexpr (std::is_void_v<R>) {
            lua_settop(L, errfunc - 1);
        } else {
            R result = detail::ResultAt<R>(L, errfunc + 1);
            lua_settop(L, errfunc - 1);
            return result;
        }
    }

    // A native callback calling func; it keeps the function alive for as long as it or a copy
    // lives. An invalid func (its state gone) gives an empty callback.
    static Callback Bind(luart::LuaFunctionRef func) {
        if (!func.valid()) return Callback();
        auto target = std::make_shared<const DelegateTarget>(std::move(func));
        return [target = std::move(target)](A... a) -> R { return Invoke(*target, std::forward<A>(a)...); };
    }
};

// The Lua value at idx as a callback of shape Sig:
//   nil (or no value)        an empty callback;
//   a native callback        of exactly this shape (one pushed to Lua earlier): that callback;
//   {"+=", f} / {"-=", f}    f, with the mark reported in *mark (None otherwise);
//   a Lua function           the adapter of this shape bound to it.
// Anything else throws luart::ArgumentError ("function expected, got X").
template <class Sig>
std::function<Sig> ToDelegate(lua_State* L, int idx, CallbackMark* mark = nullptr) {
    using Fn = std::function<Sig>;
    if (mark) *mark = CallbackMark::None;
    if (lua_isnoneornil(L, idx)) return Fn();
    if (const luart::ObjectBox* box = luart::detail::ToBox(L, idx)) {
        if (box->kind == luart::ObjectBox::Kind::Value && box->type->key == luart::KeyOf<Fn>()) {
            if (!luart::detail::BoxAlive(*box)) luart::detail::ThrowArg(L, idx, luart::detail::ReleasedText(*box));
            return *static_cast<const Fn*>(box->ptr);
        }
        luart::detail::ThrowType(L, idx, "function");
    }
    if (!luart::detail::PushCallbackFunction(L, idx, mark)) return Fn();
    luart::LuaFunctionRef func = luart::LuaFunctionRef::FromStack(L, -1);
    lua_pop(L, 1);
    return LuaDelegation<Sig>::Bind(std::move(func));
}

// Shapes of the program's own callbacks, instantiated in DelegateAdapters.cpp.
extern template struct LuaDelegation<void()>;              // clean-up callbacks (persistent objects)
extern template struct LuaDelegation<void(bool)>;
extern template struct LuaDelegation<void(std::string)>;
extern template struct LuaDelegation<void(std::int32_t)>;  // CoCoroutineNative.ExecuteWhen
extern template std::function<void()> ToDelegate<void()>(lua_State*, int, CallbackMark*);
extern template std::function<void(bool)> ToDelegate<void(bool)>(lua_State*, int, CallbackMark*);
extern template std::function<void(std::string)> ToDelegate<void(std::string)>(lua_State*, int,
                                                                              CallbackMark*);
extern template std::function<void(std::int32_t)> ToDelegate<void(std::int32_t)>(lua_State*, int,
                                                                                CallbackMark*);

}  // namespace qor::binding
