// The callback shapes of the program's own classes, instantiated once for every user.
#include "binding/DelegateAdapters.h"

#include <string>
#include <utility>

#include "platform/engine/core/Log.h"
#include "platform/luart/LuaRuntime.h"
#include "ui/GLoaderEx.h"

namespace qor::binding {

// Callbacks are made by wrappers (ToDelegate, Bind) inside the script's protected call: a raise
// of luaL_ref (the registry growing) fails that call like any other conversion.
DelegateTarget::DelegateTarget(luart::LuaFunctionRef func) : func_(std::move(func)) {
    lua_State* L = func_.state();
    QOR_LUA_STACK_CHECK(L, 0);
    luart::LuaRuntime& rt = *luart::LuaRuntime::From(L);
    func_.Push(L);
    site_.slot = luaL_ref(L, LUA_REGISTRYINDEX);
    site_.L = L;
    site_.mainThread = rt.mainThread();
    if (std::this_thread::get_id() == site_.mainThread) site_.mainMarker = detail::ThreadMarker();
    site_.life = rt.StateAlive();
}

DelegateTarget::~DelegateTarget() {
    if (lua_State* L = site_.state()) luaL_unref(L, LUA_REGISTRYINDEX, site_.slot);
}

template struct LuaDelegation<void()>;
template struct LuaDelegation<void(bool)>;
template struct LuaDelegation<void(std::string)>;
template struct LuaDelegation<void(std::int32_t)>;
template std::function<void()> ToDelegate<void()>(lua_State*, int, CallbackMark*);
template std::function<void(bool)> ToDelegate<void(bool)>(lua_State*, int, CallbackMark*);
template std::function<void(std::string)> ToDelegate<void(std::string)>(lua_State*, int, CallbackMark*);
template std::function<void(std::int32_t)> ToDelegate<void(std::int32_t)>(lua_State*, int, CallbackMark*);
template struct LuaDelegation<LuaContentFunc>;
template std::function<LuaContentFunc> ToDelegate<LuaContentFunc>(lua_State*, int, CallbackMark*);

}  // namespace qor::binding
