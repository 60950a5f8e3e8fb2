// Registration of native classes and enumerations into a Lua state, and the calling convention
// of the wrappers that the binding layer writes for each member.
//
// Calling convention: a wrapper (a lua_CFunction) takes its arguments by position (instance
// members: the object at 1); scripts see plain results, and failures as catchable Lua errors
// whose text is logged once. A wrapper does this in one of two styles (CallStyle):
//   - checked: it returns `true, results...` or `false, text` (BoundCall) and reaches Lua
//     inside the checking closure, which raises the text on false and drops the leading true;
//   - direct: it pushes its results and raises its own failures after unwinding its C++
//     objects (Invoke); it reaches Lua as itself, a closure that carries its name.
// Field accessors follow it too: a getter is called with (object or class table), a setter with
// (object or class table, value); the instance ones run in place inside __index / __newindex.
//
// Lua-visible structure: a class table at its dotted path (missing components are created as
// plain tables; an existing table is reused) holding the static functions, its metatable giving
// static fields, the constructor (__call) and the nearest registered ancestor's statics; an
// instance metatable per class giving instance fields, then instance functions, then the
// nearest registered ancestor's (walking declared bases, skipping unregistered ones). An object's
// members are found in one table per class that flattens the chain (filled on first use); for a
// class whose chain has no instance fields that table is the __index itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <lua.hpp>

#include "platform/luart/LuaObject.h"
#include "platform/luart/LuaProfile.h"
#include "platform/luart/LuaValue.h"

namespace qor::luart {

class LuaRuntime;

// How a registered wrapper reports (see the top of this file).
enum class CallStyle : std::uint8_t {
    Checked,  // `true, results...` / `false, text`, inside the checking closure
    Direct,   // plain results, raises its own errors; a closure carrying its name
};

class ClassRegistrar {
public:
    // Opens the class of native type T (derived from Base; void: a root) at `path`, e.g.
    // "AssetFileManager.AssetFile". `constructor` follows the calling convention (arguments
    // from position 1, pushes true and the new object); without one, calling the class table
    // raises "<path> has no constructor". Declares T's base like DeclareType<T, Base>.
    template <class T, class Base = void>
    static ClassRegistrar Open(lua_State* L, std::string_view path, lua_CFunction constructor = nullptr,
                               CallStyle style = CallStyle::Checked) {
        DeclareType<T, Base>(L);
        return ClassRegistrar(L, path, KeyOf<T>(), constructor, true, style);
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
                   bool classTable, CallStyle style = CallStyle::Checked);
    ~ClassRegistrar();  // ends the registration if End was not called
    ClassRegistrar(const ClassRegistrar&) = delete;
    ClassRegistrar& operator=(const ClassRegistrar&) = delete;

    // A convention wrapper as a static (class table) or instance (instance metatable) function.
    ClassRegistrar& Function(const char* name, lua_CFunction wrapper, bool isStatic,
                             CallStyle style = CallStyle::Checked);
    // A hand-written Lua function (returns plain values, raises its own errors): not wrapped.
    ClassRegistrar& RawFunction(const char* name, lua_CFunction fn, bool isStatic);
    // A field or property; getter or setter may be null (write-only / read-only). Reading a
    // write-only or writing a read-only field raises "field 'name' of <Class> is write-only /
    // read-only"; writing an unknown member of an object raises, while unknown keys written to
    // a class table are stored as plain values.
    ClassRegistrar& Field(const char* name, lua_CFunction getter, lua_CFunction setter, bool isStatic,
                          CallStyle style = CallStyle::Checked);
    // Finishes: leaves the stack as Open found it. Again: no-op.
    void End();

    const std::string& path() const noexcept { return path_; }

private:
    ClassRegistrar& RawPlace(const char* name, bool isStatic);
    void PushWrapper(lua_CFunction fn, const std::string& name, CallStyle style);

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
// profiling sample and its errors. Registration does this for every checked wrapper.
void PushChecked(lua_State* L, lua_CFunction wrapper, std::string_view name);
// Pushes a direct wrapper as a closure carrying `name` (its profiling sample, its errors).
void PushDirect(lua_State* L, lua_CFunction wrapper, std::string_view name);

// The table at a dotted path, pushed; components created as plain tables where missing. A
// component that exists but is no table raises a Lua error.
void PushPath(lua_State* L, std::string_view path);

// --- Helpers for writing wrappers ---

// Runs a checked wrapper's body: body() pushes its results and returns their count; the
// leading true goes below them. An exception thrown by the body (an ArgumentError from
// Check, or any std::exception of the native operation) becomes `false, text` with the text
// logged at error level; the stack is reset first. A Lua error raised inside the body (out of
// memory, an erroring finaliser run by a collection step) is Lua's own exception: it unwinds
// the body's C++ objects and goes on to the enclosing protected call. Any other exception is
// `false, "unknown native exception"`: nothing native crosses into Lua's C frames.
template <class Body>
int BoundCall(lua_State* L, Body&& body);
// `false, "No matched override function <name> to call"` (no log line); returns 2.
int NoMatchedOverload(lua_State* L, std::string_view name);

// Runs a direct wrapper's body: body() pushes its results and returns their count, which Invoke
// returns. An exception thrown by the body (an ArgumentError from Check, or any std::exception
// of the native operation) is logged at error level and raised as a Lua error with its text,
// after the body's C++ objects are gone; any other exception as "unknown native exception".
// Lua's own errors pass, as in BoundCall. While the profiler runs, the call is sampled under
// the running closure's name.
template <class Body>
int Invoke(lua_State* L, Body&& body);
// Raises "No matched override function <name> to call" (no log line).
[[noreturn]] void RaiseNoMatchedOverload(lua_State* L, std::string_view name);

// A wrapper's failure: logged at error level, then raised as a Lua error with the text (what
// Invoke and BoundCall do with an exception of the body).
[[noreturn]] void RaiseFailure(lua_State* L, std::string_view text);
// Failures that RaiseFailure (and a checked wrapper's false + text) logged so far in L's runtime,
// and the last one's text: a caller that sees a failure come back can tell whether it has been
// logged already.
std::uint64_t RaisedFailures(lua_State* L) noexcept;
const std::string& LastRaisedText(lua_State* L) noexcept;
// True while the log line of such a failure is written (on the runtime's thread): a log hook can
// tell a failure raised into Lua, which the caller sees, from a report of an error nobody caught.
bool LoggingRaisedFailure(LuaRuntime* rt) noexcept;

namespace detail {
int FailWith(lua_State* L, int top, std::string_view text);  // resets to top, pushes false + text
const char* DirectName(lua_State* L) noexcept;  // the running direct wrapper's name, or "?"
// The registered name of the checked or direct wrapper closure at idx; null for anything else.
const char* RegisteredName(lua_State* L, int idx) noexcept;
// The wrapper inside the checked or direct closure at idx, its name (owned by the closure) and
// whether it is direct; null when the value is neither.
lua_CFunction WrapperOf(lua_State* L, int idx, const char** name, bool* direct) noexcept;
template <class Body>
int InvokeBody(lua_State* L, Body& body) {
    std::string failure;
    try {
        return body();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        if (IsLuaError()) throw;  // Lua's own: it goes on to the protected call
        failure = "unknown native exception";
    }
    RaiseFailure(L, failure);
}
}  // namespace detail

template <class Body>
int BoundCall(lua_State* L, Body&& body) {
    const int top = lua_gettop(L);
    std::string failure;
    try {
        const int n = body();
        lua_pushboolean(L, 1);
        lua_insert(L, -n - 1);
        return n + 1;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        if (IsLuaError()) throw;  // Lua's own: it goes on to the protected call
        failure = "unknown native exception";
    }
    return detail::FailWith(L, top, failure);
}

template <class Body>
int Invoke(lua_State* L, Body&& body) {
    if (Profiler::on()) [[unlikely]] {
        ProfileSample sample(detail::DirectName(L));
        return detail::InvokeBody(L, body);
    }
    return detail::InvokeBody(L, body);
}

}  // namespace qor::luart
