// Lua stack discipline and the errors of the Lua runtime layer: the RAII stack-check guard,
// the exceptions that native code sees, and Lua's own wording for bad arguments.
#pragma once

#include <cassert>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "platform/engine/core/PathText.h"

namespace qor::luart {

// Asserts in debug builds that the enclosing scope leaves the stack `diff` values higher than
// it found it (negative: lower). Release builds keep nothing. While an exception (a native one
// or a Lua error, which Lua's C++ build throws) unwinds the scope nothing is checked.
class StackCheck {
public:
    StackCheck(lua_State* L, int diff) noexcept
#ifndef NDEBUG
        : L_(L), expected_(lua_gettop(L) + diff), exceptions_(std::uncaught_exceptions())
#endif
    {
        (void)L;
        (void)diff;
    }
    ~StackCheck() {
#ifndef NDEBUG
        assert((std::uncaught_exceptions() != exceptions_ || lua_gettop(L_) == expected_) &&
               "Lua stack effect differs from the one declared");
#endif
    }
    StackCheck(const StackCheck&) = delete;
    StackCheck& operator=(const StackCheck&) = delete;

private:
#ifndef NDEBUG
    lua_State* L_;
    int expected_;    // stack top the scope must leave
    int exceptions_;  // uncaught exceptions at the start: more at the end means unwinding
#endif
};

#define QOR_LUA_CONCAT_(a, b) a##b
#define QOR_LUA_CONCAT(a, b) QOR_LUA_CONCAT_(a, b)
// QOR_LUA_STACK_CHECK(L, 1): this scope pushes exactly one value.
#define QOR_LUA_STACK_CHECK(L, diff) \
    ::qor::luart::StackCheck QOR_LUA_CONCAT(luaStackCheck_, __LINE__)((L), (diff))

// A value on the Lua stack that does not convert to what native code asked for (thrown by
// Check<T>). what() is the full text in Lua's wording, e.g.
// "bad argument #2 to 'SetSpeed' (number expected, got string)". what() is a C string: a NUL
// byte of the text is shown as "\0" so that the rest of the message is kept.
class ArgumentError : public std::runtime_error {
public:
    explicit ArgumentError(std::string_view text) : std::runtime_error(engine::WithNulShown(text)) {}
};

// A script failed in a call that native code drives (Start, a missing script): what() is the
// error's full text (a NUL byte shown as "\0", as above). The error has already been reported
// through the error handler.
class LuaError : public std::runtime_error {
public:
    explicit LuaError(std::string_view text) : std::runtime_error(engine::WithNulShown(text)) {}
};

// Lua's wording for a bad argument at stack position `arg` of the running C function:
// "bad argument #arg to 'name' (detail)", or "calling 'name' on bad self (detail)" for the
// object of a method call. The name is the one Lua sees at the call; where Lua cannot tell (a
// call through pcall, a tail call) a checked function gives its registered name
// ("GoUtil.AimAt"). Outside a running C function: "bad argument #arg (detail)".
std::string ArgErrorText(lua_State* L, int arg, std::string_view detail);
// "X expected, got Y" for position `arg`, with Y the value's class name for objects.
std::string TypeErrorText(lua_State* L, int arg, std::string_view expected);
// The value's type name as scripts see it: a registered class name for objects, else Lua's.
std::string TypeNameOf(lua_State* L, int idx);

}  // namespace qor::luart
