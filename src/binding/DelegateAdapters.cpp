// The callback shapes of the program's own classes, instantiated once for every user.
#include "binding/DelegateAdapters.h"

#include <utility>

#include "platform/luart/LuaRuntime.h"

namespace qor::binding {

DelegateTarget::DelegateTarget(luart::LuaFunctionRef func) : func_(std::move(func)) {
    lua_State* L = func_.state();
    QOR_LUA_STACK_CHECK(L, 0);
    func_.Push(L);
    slot_ = luaL_ref(L, LUA_REGISTRYINDEX);
    mainThread_ = luart::LuaRuntime::From(L)->mainThread();
}

DelegateTarget::~DelegateTarget() {
    if (lua_State* L = func_.state()) luaL_unref(L, LUA_REGISTRYINDEX, slot_);
}

template struct LuaDelegation<void()>;
template struct LuaDelegation<void(bool)>;
template struct LuaDelegation<void(std::string)>;
template struct LuaDelegation<void(std::int32_t)>;
template std::function<void()> ToDelegate<void()>(lua_State*, int, CallbackMark*);
template std::function<void(bool)> ToDelegate<void(bool)>(lua_State*, int, CallbackMark*);
template std::function<void(std::string)> ToDelegate<void(std::string)>(lua_State*, int, CallbackMark*);
template std::function<void(std::int32_t)> ToDelegate<void(std::int32_t)>(lua_State*, int, CallbackMark*);

}  // namespace qor::binding
