// References from native code to Lua values: any value, a function, a table. A reference holds
// a registry slot of the main state and a weak link to the state; copies share the slot, which
// is released when the last copy goes (if the state is still alive). After the state has been
// disposed every reference is inert: calls do nothing and report failure. Main thread only,
// except that a copy may go on any thread: a slot whose last copy goes on another thread is
// queued, and the main thread releases it at its next protected call or frame.
// Include "platform/luart/LuaValue.h" (this file does) for the calls with arguments.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <lua.hpp>

namespace qor::luart {

class LuaFunctionRef;
class LuaTableRef;

namespace detail {
struct StateLife;  // the runtime's "state alive" token (LuaRuntime_private.h)
struct RefSlot;    // one registry slot, shared by copies of a reference
}  // namespace detail

class LuaRef {
public:
    LuaRef() = default;  // empty: refers to nothing
    // A reference to the value at idx of L (any thread of a runtime's state). Throws
    // std::logic_error when L belongs to no runtime. Taking a registry slot may raise a Lua error
    // (the registry growing): call it inside a protected call (wrappers are), never from native
    // code outside one.
    static LuaRef FromStack(lua_State* L, int idx);

    // Refers to a value of a live state (a reference to nil counts).
    bool valid() const noexcept;
    explicit operator bool() const noexcept { return valid(); }
    // The main state, or null when empty or the state is gone.
    lua_State* state() const noexcept;
    // Lua type of the value (LUA_TNIL ...), LUA_TNONE when not valid.
    int type() const;
    bool isNil() const { return type() == LUA_TNIL; }
    // Pushes the value onto L (a thread of the same state); nil and false when not valid.
    bool Push(lua_State* L) const;
    // Pushes onto the main state; false (nothing pushed) when not valid.
    bool Push() const;
    // The same value as a function / table reference; none when it is something else.
    std::optional<LuaFunctionRef> AsFunction() const;
    std::optional<LuaTableRef> AsTable() const;
    // Forgets the value (releases the slot if this was the last holder).
    void Reset() noexcept { slot_.reset(); }
    // Whether two references hold the same slot (copies of each other).
    bool SameSlot(const LuaRef& other) const noexcept { return slot_ == other.slot_; }
    // How many references share this slot (0 for an empty reference); for tests.
    long useCount() const noexcept { return slot_.use_count(); }

protected:
    explicit LuaRef(std::shared_ptr<detail::RefSlot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<detail::RefSlot> slot_;  // null: empty
};

class LuaFunctionRef : public LuaRef {
public:
    LuaFunctionRef() = default;
    // Throws ArgumentError (Lua's "function expected, got X" wording) when the value at idx is
    // no function.
    static LuaFunctionRef FromStack(lua_State* L, int idx);

    // Calls the function through the error handler (PCall) with the arguments converted by
    // Push; results are dropped. False when the call failed, the reference is not valid, or
    // the caller is not on the main thread.
    template <class... Args>
    bool Call(const Args&... args) const;
    // The same, giving the first result converted to R; none when the call failed, there was
    // no result, or it does not convert (the conversion failure is not logged; a Lua error
    // raised by the conversion, such as out of memory, is logged and recorded).
    template <class R, class... Args>
    std::optional<R> CallFor(const Args&... args) const;
    // The same, handing `nresults` results to read(L, indexOfFirst) before they are popped
    // (after a failed call they are nils). read must not raise Lua errors.
    template <class Read, class... Args>
    bool CallWith(int nresults, Read&& read, const Args&... args) const;

private:
    using LuaRef::LuaRef;
    friend class LuaRef;
};

class LuaTableRef : public LuaRef {
public:
    LuaTableRef() = default;
    // Throws ArgumentError when the value at idx is no table.
    static LuaTableRef FromStack(lua_State* L, int idx);

    // These three may be called from native code outside any protected call: their pushes and
    // the reference they take run inside one.
    // The member `key` (raw access: no metamethods); an empty reference when not valid, or when
    // Lua raised on the way (out of memory, a finaliser's error: logged, recorded).
    LuaRef Get(std::string_view key) const;
    // The member `key` as a function: none when absent (nil); throws LuaError naming the key and
    // the type when it is something else, or when the table reference is not valid; throws
    // LuaError with Lua's message when Lua raised on the way (not logged: the caller reports).
    std::optional<LuaFunctionRef> GetFunction(std::string_view key) const;
    // Sets the member `key` (raw) to a value converted by Push; false when not valid, or when
    // Lua raised on the way (logged, recorded).
    template <class T>
    bool Set(std::string_view key, const T& value) const;

private:
    using LuaRef::LuaRef;
    friend class LuaRef;
};

}  // namespace qor::luart

#include "platform/luart/LuaValue.h"
