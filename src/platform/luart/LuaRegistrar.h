// Registration of native classes and enumerations into a Lua state, and the calling convention
// of the wrappers that the binding layer writes for each member.
//
// Calling convention: a wrapper (a lua_CFunction) takes its arguments by position (instance
// members: the object at 1) and returns `true, results...` or `false, text`. Every registered
// wrapper reaches Lua inside the checking closure, which raises a Lua error with the text on
// false and otherwise drops the leading true, so scripts see plain results and catchable errors.
// Field accessors follow it too: a getter is called with (object or class table), a setter with
// (object or class table, value).
//
// Lua-visible structure: a class table at its dotted path (missing components are created as
// plain tables; an existing table is reused) holding the static functions, its metatable giving
// static fields, the constructor (__call) and the nearest registered ancestor's statics; an
// instance metatable per class giving instance fields, then instance functions, then the
// nearest registered ancestor's (walking declared bases, skipping unregistered ones).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <lua.hpp>

#include "platform/luart/LuaObject.h"
#include "platform/luart/LuaValue.h"

namespace qor::luart {

class ClassRegistrar {
public:
    // Opens the class of native type T (derived from Base; void: a root) at `path`, e.g.
    // "AssetFileManager.AssetFile". `constructor` follows the calling convention (arguments
    // from position 1, pushes true and the new object); without one, calling the class table
    // raises "<path> has no constructor". Declares T's base like DeclareType<T, Base>.
    template <class T, class Base = void>
    static ClassRegistrar Open(lua_State* L, std::string_view path, lua_CFunction constructor = nullptr) {
        DeclareType<T, Base>(L);
        return ClassRegistrar(L, path, KeyOf<T>(), constructor, true);
    }
    // A class reached only through its objects (no class table, no statics): its members are
    // resolved by name on objects of T that native code hands to Lua.
    template <class T, class Base = void>
    static ClassRegistrar OpenMembers(lua_State* L, std::string_view name) {
        DeclareType<T, Base>(L);
        return ClassRegistrar(L, name, KeyOf<T>(), nullptr, false);
    }
    // The same with a type declared earlier (DeclareType or a previous registration).
    ClassRegistrar(lua_State* L, std::string_view path, TypeKey type, lua_CFunction constructor,
                   bool classTable);
    ~ClassRegistrar();  // ends the registration if End was not called
    ClassRegistrar(const ClassRegistrar&) = delete;
    ClassRegistrar& operator=(const ClassRegistrar&) = delete;

    // A convention wrapper as a static (class table) or instance (instance metatable) function.
    ClassRegistrar& Function(const char* name, lua_CFunction wrapper, bool isStatic);
    // A hand-written Lua function (returns plain values, raises its own errors): not wrapped.
    ClassRegistrar& RawFunction(const char* name, lua_CFunction fn, bool isStatic);
    // A field or property; getter or setter may be null (write-only / read-only). Reading a
    // write-only or writing a read-only field raises "field 'name' of <Class> is write-only /
    // read-only"; writing an unknown member of an object raises, while unknown keys written to
    // a class table are stored as plain values.
    ClassRegistrar& Field(const char* name, lua_CFunction getter, lua_CFunction setter, bool isStatic);
    // Finishes: leaves the stack as Open found it. Again: no-op.
    void End();

    const std::string& path() const noexcept { return path_; }

private:
    ClassRegistrar& RawPlace(const char* name, bool isStatic);

    lua_State* L_;
    std::string path_;
    int base_ = 0;        // stack top before Open; 0 after End
    int classTable_ = 0;  // stack index of the class table; 0: none
    int statics_ = 0;     // stack index of the class table's metatable; 0: none
    int meta_ = 0;        // stack index of the instance metatable
    bool open_ = false;   // End not yet called
};

// Registers an enumeration: the table at `path` (created like a class path) maps each member
// name to its integer value, set in the order given. Leaves the stack as it was.
void RegisterEnum(lua_State* L, std::string_view path,
                  std::initializer_list<std::pair<const char*, lua_Integer>> members);

// Pushes `wrapper` inside the checking closure; `name` (e.g. "GoUtil.AimAt") names its
// profiling sample and its errors. Registration does this for every convention wrapper.
void PushChecked(lua_State* L, lua_CFunction wrapper, std::string_view name);

// The table at a dotted path, pushed; components created as plain tables where missing. A
// component that exists but is no table raises a Lua error.
void PushPath(lua_State* L, std::string_view path);

// --- Helpers for writing wrappers ---

// Runs a wrapper body under the calling convention: pushes true, then body() pushes its
// results and returns their count. An exception thrown by the body (an ArgumentError from
// Check, or any std::exception of the native operation) becomes `false, text` with the text
// logged at error level; the stack is reset first. A Lua error raised inside the body (out of
// memory, an erroring finaliser run by a collection step) is Lua's own exception: it unwinds
// the body's C++ objects and goes on to the enclosing protected call. Any other exception is
// `false, "unknown native exception"`: nothing native crosses into Lua's C frames.
template <class Body>
int BoundCall(lua_State* L, Body&& body);
// `false, "No matched override function <name> to call"` (no log line); returns 2.
int NoMatchedOverload(lua_State* L, std::string_view name);

namespace detail {
int FailWith(lua_State* L, int top, std::string_view text);  // resets to top, pushes false + text
}

template <class Body>
int BoundCall(lua_State* L, Body&& body) {
    const int top = lua_gettop(L);
    std::string failure;
    try {
        lua_pushboolean(L, 1);
        return 1 + body();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        if (IsLuaError()) throw;  // Lua's own: it goes on to the protected call
        failure = "unknown native exception";
    }
    return detail::FailWith(L, top, failure);
}

}  // namespace qor::luart
