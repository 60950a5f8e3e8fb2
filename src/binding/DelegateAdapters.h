// Delegate adapters: a Lua function wherever native code expects a callback. ToDelegate<Sig>
// turns the Lua value at a stack index into std::function<Sig>; a callback made from a Lua
// function runs LuaDelegation<Sig>::Invoke, which makes exactly one protected call of the
// function through the runtime's error handler and never lets a script error reach the native
// caller. A shape whose pushes or conversions can raise (texts, tables, objects) wraps that in
// a protected call of its own, so that invoking it from native code outside any protected call
// never reaches Lua's panic; shapes of numbers and booleans call directly.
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

namespace qor {
class GLoaderEx;
}  // namespace qor

namespace qor::binding {

using luart::CallbackMark;

namespace detail {

// An output parameter: a non-const lvalue reference.
template <class A>
inline constexpr bool kIsOutput =
    std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

// Whether passing A can raise a Lua error: pushing an input that allocates (a text, a table, an
// object), or reading an output whose conversion does.
template <class A>
inline constexpr bool kArgMayRaise = kIsOutput<A> ? luart::kCheckMayRaise<std::remove_reference_t<A>> &&
                                                        !std::is_same_v<std::remove_reference_t<A>, std::string>
                                                  : luart::kPushMayRaise<A>;
// Whether reading a result of type R can raise. A text is read only when it is one (ResultAt),
// which never allocates.
template <class R>
inline constexpr bool kResultMayRaise = luart::kCheckMayRaise<R> && !std::is_same_v<R, std::string>;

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

template <class A>
void ClearOutput(std::remove_reference_t<A>& a) {
    if constexpr (kIsOutput<A>) a = std::remove_reference_t<A>{};
}

// An address of the calling thread's own: the same on every call from one thread and different
// for threads that run at the same time, so comparing it tells threads apart with a load where
// asking for the thread's id takes a call.
inline thread_local const char tThreadMarker = 0;
inline const void* ThreadMarker() noexcept { return &tThreadMarker; }
}  // namespace detail

// What a call needs, copied into every callback so that a call reads it from one place: no
// lookup, a load tells whether the state still lives, another whether this is its thread.
struct DelegateSite {
    lua_State* L = nullptr;                        // the main state, while life lasts
    int slot = LUA_NOREF;                          // registry slot of the function
    const void* mainMarker = nullptr;              // ThreadMarker() of the runtime's thread;
                                                   // null: made elsewhere, compare mainThread
    std::thread::id mainThread;                    // the thread that created the runtime
    std::weak_ptr<const void> life;  // expired: the state has been disposed

    // The main state; null once it has been disposed.
    lua_State* state() const noexcept { return life.expired() ? nullptr : L; }
    // Whether the calling thread is the runtime's main thread.
    bool OnMainThread() const noexcept {
        return mainMarker ? detail::ThreadMarker() == mainMarker : std::this_thread::get_id() == mainThread;
    }
    // Pushes the function onto the live state L.
    void Push(lua_State* state) const { lua_rawgeti(state, LUA_REGISTRYINDEX, slot); }
};

// The Lua function a callback calls, shared by the callback's copies: the reference anchors the
// function, and the site's registry slot is the target's own, released with it while the state
// lives (with the state it is gone anyway).
class DelegateTarget {
public:
    // func must be valid (a live state).
    explicit DelegateTarget(luart::LuaFunctionRef func);
    ~DelegateTarget();
    DelegateTarget(const DelegateTarget&) = delete;
    DelegateTarget& operator=(const DelegateTarget&) = delete;

    const DelegateSite& site() const noexcept { return site_; }
    const luart::LuaFunctionRef& func() const noexcept { return func_; }

private:
    luart::LuaFunctionRef func_;
    DelegateSite site_;
};

template <class Sig>
struct LuaDelegation;

// The adapter of one callback shape: the function's call site followed by the callback's
// parameters, returning the callback's result.
template <class R, class... A>
struct LuaDelegation<R(A...)> {
    using Callback = std::function<R(A...)>;
    static constexpr int kInputs = static_cast<int>((0 + ... + (detail::kIsOutput<A> ? 0 : 1)));
    static constexpr int kOutputs = static_cast<int>(sizeof...(A)) - kInputs;
    // Results taken from the call: the first (R's, unused when void) and one per output.
    static constexpr int kResults = std::is_void_v<R> && kOutputs == 0 ? 0 : 1 + kOutputs;

    // Whether a push or a conversion of this shape can raise a Lua error (out of memory, an
    // erroring finaliser run by the collection step): then the whole call runs inside a
    // protected call of its own, since a callback is often invoked by native code outside any
    // (a timer, a message, an engine callback), where a raise would reach Lua's panic. Shapes
    // of numbers and booleans only take the direct path.
    static constexpr bool kMayRaise = (detail::kResultMayRaise<R> || ... || detail::kArgMayRaise<A>);

    // Calls the function with the inputs through the error handler; its first result converts
    // to R, the following ones fill the outputs, further ones are dropped; then the stack is
    // put back as it was. A failed call gives the empty values (the error handler has
    // reported it; an error it never saw, such as running out of memory, is reported here).
    // After the state has been disposed nothing is called; on another thread than the
    // runtime's, "Can't call lua function in bg thread" is logged and nothing is called; when
    // the stack cannot hold the call, it is refused as luart::RoomForCall says.
    static R Invoke(const DelegateSite& site, A... a) {
        lua_State* L = site.state();
        if (!L) return R();
        if (!site.OnMainThread()) {
            luart::ReportBackgroundCall();
            return R();
        }
        // The handler, the function, the inputs, and the results in their place.
        if (!luart::RoomForCall(L, 2 + kInputs + kResults)) return R();
        QOR_LUA_STACK_CHECK(L, 0);
        if constexpr (kMayRaise) {
            return InvokeProtected(L, site, a...);
        } else {
            return Call(L, site, a...);
        }
    }

    // A native callback calling func; it keeps the function alive for as long as it or a copy
    // lives. An invalid func (its state gone) gives an empty callback.
    static Callback Bind(luart::LuaFunctionRef func) {
        if (!func.valid()) return Callback();
        auto target = std::make_shared<const DelegateTarget>(std::move(func));
        DelegateSite site = target->site();
        return [site = std::move(site), target = std::move(target)](A... a) -> R {
            return Invoke(site, std::forward<A>(a)...);
        };
    }

private:
    // The call itself, once room is made: the handler, the function and the inputs are pushed,
    // called, the results read and the stack put back.
    static R Call(lua_State* L, const DelegateSite& site, A&... a) {
        lua_pushcfunction(L, &luart::ErrorHandler);
        site.Push(L);
        (detail::PushInput<A>(L, a), ...);
        const int status = lua_pcall(L, kInputs, kResults, -(kInputs + 2));
        if (status != LUA_OK) {
            if (status != LUA_ERRRUN) luart::ReportUncaught(L);  // the handler never saw it
            lua_pop(L, 2);  // the handler and the error value
            (detail::ClearOutput<A>(a), ...);
            return R();
        }
        if constexpr (kResults == 0) {
            lua_pop(L, 1);  // the handler
        } else {
            const int first = lua_absindex(L, -kResults);
            int next = first + 1;
            (detail::FillOutput<A>(L, next, a), ...);
            (void)next;
            if constexpr (std::is_void_v<R>) {
                lua_settop(L, first - 2);
            } else {
                R result = detail::ResultAt<R>(L, first);
                lua_settop(L, first - 2);
                return result;
            }
        }
    }

    // Call inside a protected call of its own: a raise in a push or a conversion is reported
    // once (it never reached the handler) and gives the empty values.
    static R InvokeProtected(lua_State* L, const DelegateSite& site, A&... a) {
        using Result = std::conditional_t<std::is_void_v<R>, bool, R>;
        Result result{};
        const int status = luart::Protected(L, 0, [&](lua_State* S) {
            // A C function is granted LUA_MINSTACK slots; Invoke grew the stack for the call.
            if (!lua_checkstack(S, 2 + kInputs + kResults)) luaL_error(S, "stack overflow (no room for a call into Lua)");
            if constexpr (std::is_void_v<R>) {
                Call(S, site, a...);
            } else {
                result = Call(S, site, a...);
            }
        });
        if (status != LUA_OK) {
            luart::ReportUncaught(L);  // the handler never saw it
            lua_pop(L, 1);
            (detail::ClearOutput<A>(a), ...);
            return R();
        }
        if constexpr (!std::is_void_v<R>) return result;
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
    if (const luart::ObjectBox* box = luart::ToBox(L, idx)) {
        if (box->kind == luart::ObjectBox::Kind::Value && box->type->key == luart::KeyOf<Fn>()) {
            if (!luart::BoxAlive(*box)) luart::ThrowArgError(L, idx, luart::ReleasedText(*box));
            return *static_cast<const Fn*>(box->ptr);
        }
        luart::ThrowTypeError(L, idx, "function");
    }
    if (!luart::PushCallbackFunction(L, idx, mark)) return Fn();
    luart::LuaFunctionRef func = luart::LuaFunctionRef::FromStack(L, -1);
    lua_pop(L, 1);
    return LuaDelegation<Sig>::Bind(std::move(func));
}

// Shapes of the program's own callbacks, instantiated in DelegateAdapters.cpp.
extern template struct LuaDelegation<void()>;              // clean-up callbacks (persistent objects)
extern template struct LuaDelegation<void(bool)>;
extern template struct LuaDelegation<void(std::string)>;
extern template struct LuaDelegation<void(std::int32_t)>;  // CoCoroutineNative.ExecuteWhen
// GLoaderEx.LoadContentFunc / ClearContentFunc: (loader, url) → nothing.
using LuaContentFunc = void(std::shared_ptr<GLoaderEx>, std::string);
extern template struct LuaDelegation<LuaContentFunc>;
extern template std::function<void()> ToDelegate<void()>(lua_State*, int, CallbackMark*);
extern template std::function<void(bool)> ToDelegate<void(bool)>(lua_State*, int, CallbackMark*);
extern template std::function<void(std::string)> ToDelegate<void(std::string)>(lua_State*, int,
                                                                              CallbackMark*);
extern template std::function<void(std::int32_t)> ToDelegate<void(std::int32_t)>(lua_State*, int,
                                                                                CallbackMark*);
extern template std::function<LuaContentFunc> ToDelegate<LuaContentFunc>(lua_State*, int, CallbackMark*);

}  // namespace qor::binding
