/*
 * Lets a native UI component call a function that a script has put in place of one of its own.
 * CallLuaOverride first finds the function and the component's Lua object in a protected look-up,
 * then calls the function in a second protected call and converts its result. The two are separate
 * because they fail differently: a bad look-up becomes a C++ exception, while an error inside the
 * override goes to the runtime's handler. InstallUiOverrides connects this to the toolkit.
 */
#include "binding/UiOverrides.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <lua.hpp>

#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaRuntime.h"
#include "platform/luart/LuaStack.h"
#include "platform/luart/LuaValue.h"

namespace qor::binding {

namespace {

struct Lookup {
    std::shared_ptr<uikit::Component> component;
    std::string_view name;
};

// In a protected call of its own: leaves the override function and the component's Lua
// object (2), or nothing when there is no override to call (0).
int LookUp(lua_State* L, void* p) {
    // The fixed slots 1 to 5 below rely on this call starting with an empty stack frame.
    const Lookup& q = *static_cast<const Lookup*>(p);
    if (lua_getglobal(L, "inherit_override_fun_map") != LUA_TTABLE) return 0;  // 1
    luart::Push(L, q.component);
    if (lua_rawget(L, 1) != LUA_TTABLE) return 0;  // 2: the override table
    if (lua_getglobal(L, "inherit_map") != LUA_TTABLE) return 0;  // 3
    luart::Push(L, q.component);
    if (lua_rawget(L, 3) != LUA_TTABLE) return 0;  // 4: the object
    lua_pushlstring(L, q.name.data(), q.name.size());
    // Unlike the raw reads above, this one honours metamethods, so an override table can inherit
    // entries through __index. Such a metamethod may raise, which the protected call catches.
    const int type = lua_gettable(L, 2);  // 5: the override
    if (type == LUA_TNIL) return 0;
    if (type != LUA_TFUNCTION) {
        const std::string name(q.name);
        return luaL_error(L, "the override \"%s\" is a %s, not a function", name.c_str(), luaL_typename(L, 5));
    }
    lua_pushvalue(L, 4);
    return 2;
}

// Integers become doubles, strings keep embedded zeros, and a table, function or userdata yields
// only its type name.
std::optional<uikit::OverrideValue> ResultAt(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TNONE:
        case LUA_TNIL: return std::nullopt;
        case LUA_TBOOLEAN: return uikit::OverrideValue(lua_toboolean(L, idx) != 0);
        case LUA_TNUMBER: return uikit::OverrideValue(static_cast<double>(lua_tonumber(L, idx)));
        case LUA_TSTRING: {
            std::size_t n = 0;
            const char* s = lua_tolstring(L, idx, &n);
            return uikit::OverrideValue(std::string(s, n));
        }
        default: return uikit::OverrideValue(uikit::ForeignValue{luaL_typename(L, idx)});
    }
}

}  // namespace

bool CallLuaOverride(uikit::Component& component, std::string_view name,
                     std::optional<uikit::OverrideValue>* ret) {
    // Cleared first, so the caller sees no stale result when this returns false or throws.
    if (ret) ret->reset();
    luart::LuaRuntime* rt = luart::LuaRuntime::Current();
    lua_State* L = rt ? rt->state() : nullptr;
    if (!L) return false;
    auto self = std::dynamic_pointer_cast<uikit::Component>(component.weak_from_this().lock());
    if (!self) return false;  // never pushed to Lua: no script can have keyed it
    if (!luart::OnMainThread(L)) {
        luart::ReportBackgroundCall();
        return false;
    }
    QOR_LUA_STACK_CHECK(L, 0);
    const int top = lua_gettop(L);
    if (!luart::RoomForCall(L, 8)) return false;
    // q holds a shared owner until this function returns, so the component survives even if the
    // override drops the last other reference.
    Lookup q{std::move(self), name};
    if (luart::ProtectedRaw(L, 0, LUA_MULTRET, &LookUp, &q) != LUA_OK) {
        std::size_t n = 0;
        // The message is copied before the stack is reset, since Lua may free the string once it
        // is popped.
        const char* m = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &n) : nullptr;
        std::string message = m ? std::string(m, n) : "the look-up of an override failed";
        lua_settop(L, top);
        throw std::runtime_error(message);
    }
    // No values means no override; otherwise the function and its argument are on top.
    if (lua_gettop(L) == top) return false;
    luart::PCall(L, 1, 1);  // a failure is reported by the handler and leaves nil
    if (ret) *ret = ResultAt(L, -1);
    lua_settop(L, top);
    return true;
}

void InstallUiOverrides() { uikit::Component::overrideHook = &CallLuaOverride; }

}  // namespace qor::binding
