// Registration from descriptors, the hot-patch forwarding, and the shared argument checks.
#include "binding/WrapperSupport.h"

#include <cstdint>
#include <string>

#include "binding/HotPatch.h"
#include "platform/engine/core/Log.h"
#include "platform/luart/LuaRuntime.h"

namespace qor::binding {

// --- Registration ---

void AddMembers(luart::ClassRegistrar& reg, const ClassDesc& desc) {
    // Wrappers built on Call raise their own errors and return plain results, so they register as
    // Direct. A RawFunction returns a leading true or false, which needs the Checked style to be
    // interpreted.
    constexpr auto direct = luart::CallStyle::Direct;
    for (const MemberDesc& m : desc.members) {
        switch (m.kind) {
            case MemberKind::Function: reg.Function(m.name, m.fn, m.isStatic, direct); break;
            case MemberKind::RawFunction: reg.Function(m.name, m.fn, m.isStatic, luart::CallStyle::Checked); break;
            case MemberKind::Field:
            // Fields and properties register alike; the kind only matters to readers of the
            // descriptor. A null getter or setter is passed on as it is.
            case MemberKind::Property: reg.Field(m.name, m.getter, m.setter, m.isStatic, direct); break;
        }
    }
    reg.End();
}

void NotePatchSlots(const ClassDesc& desc) { HotPatch::NoteClass(desc); }

void RegisterEnum(lua_State* L, const EnumDesc& desc) {
    QOR_LUA_STACK_CHECK(L, 0);
    // Leaves the enumeration's table on top. Each value is then pushed above it, hence index -2
    // below, and the final pop restores the stack.
    luart::PushPath(L, desc.path);
    for (const EnumMember& m : desc.members) {
        lua_pushinteger(L, m.value);
        lua_setfield(L, -2, m.name);
    }
    lua_pop(L, 1);
}

// --- Hot patches ---

namespace {

// The error value at idx as text, without metamethods (nothing here may raise).
std::string ErrorText(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TSTRING:
        case LUA_TNUMBER: {
            lua_pushvalue(L, idx);  // lua_tolstring converts numbers in place: work on a copy
            std::size_t n = 0;
            const char* s = lua_tolstring(L, -1, &n);
            std::string out(s, n);
            lua_pop(L, 1);
            return out;
        }
        case LUA_TNIL: return "nil";
        case LUA_TBOOLEAN: return lua_toboolean(L, idx) ? "true" : "false";
        // Tables and userdata are reported by type name only; calling their __tostring could run
        // script code that raises.
        default: return std::string("(error object is a ") + luaL_typename(L, idx) + " value)";
    }
}

}  // namespace

namespace {

// Marks a slot's patch as running while it runs, also when a Lua error unwinds the call.
class RunningPatch {
public:
    explicit RunningPatch(PatchSlot& slot) noexcept : slot_(slot) { slot.running = true; }
    ~RunningPatch() { slot_.running = false; }
    RunningPatch(const RunningPatch&) = delete;
    RunningPatch& operator=(const RunningPatch&) = delete;

private:
    PatchSlot& slot_;
};

}  // namespace

void PatchSlot::SetPatch(luart::LuaFunctionRef patch) {
    if (fn) {
        *fn = std::move(patch);
    } else {
        fn = new luart::LuaFunctionRef(std::move(patch));
    }
    installed = fn->valid();
}

void PatchSlot::ClearPatch() noexcept {
    installed = false;
    delete fn;
    fn = nullptr;
}

int ForwardToPatch(lua_State* L, PatchSlot& slot) {
    if (slot.running) return -1;  // called from inside its own patch: the native operation
    lua_State* owner = slot.fn ? slot.fn->state() : nullptr;
    if (!owner || luart::LuaRuntime::From(owner) != luart::LuaRuntime::From(L)) {
        // Installed into a state that is gone (a reload): forget it, run the native operation.
        slot.ClearPatch();
        return -1;
    }
    const int nargs = lua_gettop(L);
    slot.fn->Push(L);
    lua_insert(L, 1);
    const std::uint64_t logged = luart::RaisedFailures(L);
    int status;
    {
        RunningPatch running(slot);
        status = lua_pcall(L, nargs, LUA_MULTRET, 0);
    }
    if (status != LUA_OK) {
        std::string text = ErrorText(L, -1);
        lua_settop(L, 0);
        // A wrapper or a nested patch inside this one logged the failure already.
        if (luart::RaisedFailures(L) == logged || luart::LastRaisedText(L) != text)
            luart::RaiseFailure(L, text);
        lua_pushlstring(L, text.data(), text.size());
        text = {};
        return lua_error(L);
    }
    return lua_gettop(L);
}

// --- Argument checks ---

void ThrowArgCount(lua_State* L, int count) {
    const int top = lua_gettop(L);
    if (top > count) luart::ThrowArgError(L, count + 1, "no value expected");
    // Too few: Lua's own wording for a missing argument (luaL_checkany).
    luart::ThrowArgError(L, top + 1, "value expected");
}

bool IsByteTable(lua_State* L, int idx) noexcept {
    if (lua_type(L, idx) != LUA_TTABLE) return false;
    // The loop pushes onto the stack, which would make a negative index point at something else.
    idx = lua_absindex(L, idx);
    // Every entry must be key 1..n with a byte value, and there must be n of them.
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, idx));
    lua_Integer entries = 0;
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        int keyInt = 0;
        int valueInt = 0;
        // The type test comes first because lua_tointegerx also converts numeric strings; a key
        // "1" must not pass as 1. A float with an integral value, such as 3.0, does pass.
        const lua_Integer k = lua_type(L, -2) == LUA_TNUMBER ? lua_tointegerx(L, -2, &keyInt) : 0;
        const lua_Integer v = lua_type(L, -1) == LUA_TNUMBER ? lua_tointegerx(L, -1, &valueInt) : -1;
        // Drops the value but keeps the key, from which lua_next finds the following entry.
        lua_pop(L, 1);
        if (!keyInt || k < 1 || k > n || !valueInt || v < 0 || v > 255) {
            // Leaving early also has to remove the key, which lua_next would otherwise have
            // consumed.
            lua_pop(L, 1);
            return false;
        }
        ++entries;
    }
    // Keys are distinct and within 1..n, so n entries mean no gap. A table with 1 and 3 set but 2
    // missing has two entries and fails if its length is reported as 3; an empty table passes with
    // 0 equal to 0.
    return entries == n;
}

luart::Bytes CheckBytes(lua_State* L, int idx) {
    if (lua_type(L, idx) == LUA_TSTRING) {
        std::size_t n = 0;
        const char* s = lua_tolstring(L, idx, &n);
        return luart::Bytes(reinterpret_cast<const std::uint8_t*>(s), reinterpret_cast<const std::uint8_t*>(s) + n);
    }
    if (!IsByteTable(L, idx)) luart::ThrowTypeError(L, idx, "string or byte table");
    idx = lua_absindex(L, idx);
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, idx));
    luart::Bytes out;
    out.reserve(static_cast<std::size_t>(n));
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, idx, i);
        out.push_back(static_cast<std::uint8_t>(lua_tointeger(L, -1)));
        lua_pop(L, 1);
    }
    return out;
}

lua_Integer CheckEnumValue(lua_State* L, int idx, const EnumDesc& desc) {
    const lua_Integer v = luart::Check<lua_Integer>(L, idx);
    for (const EnumMember& m : desc.members)
        if (m.value == v) return v;
    luart::ThrowArgError(L, idx, std::string(desc.path) + " value expected, got " + std::to_string(v));
}

// Looks at the Lua type alone; whether the table or name stands for a registered class is not
// tested here.
bool IsTypeArg(lua_State* L, int idx) noexcept {
    return lua_type(L, idx) == LUA_TTABLE || lua_type(L, idx) == LUA_TSTRING;
}

std::size_t CheckIndex(lua_State* L, int idx, std::size_t count) {
    const std::int64_t i = luart::Check<std::int64_t>(L, idx);
    if (i < 0 || static_cast<std::uint64_t>(i) >= count)
        luart::ThrowArgError(L, idx, "index " + std::to_string(i) + " out of range (count " +
                                         std::to_string(count) + ")");
    return static_cast<std::size_t>(i);
}

void CheckTypeArg(lua_State* L, int idx) {
    if (!IsTypeArg(L, idx)) luart::ThrowTypeError(L, idx, "class");
}

}  // namespace qor::binding
