// References to Lua values, argument error texts, and the conversions that need no template.
#include "platform/luart/LuaValue.h"

#include <cstring>
#include <stdexcept>

#include "platform/engine/core/Log.h"
#include "platform/luart/LuaRegistrar.h"
#include "platform/luart/LuaRuntime.h"
#include "platform/luart/LuaRuntime_private.h"

namespace qor::luart {

// --- Error texts ---

std::string ArgErrorText(lua_State* L, int arg, std::string_view detail) {
    // Level 0 is the C function running now. With none running there is no name to give, so the
    // text stops after the argument number and the detail.
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar)) return "bad argument #" + std::to_string(arg) + " (" + std::string(detail) + ")";
    // The "f" option pushes the running function, which the two look-ups below read at -1; it
    // stays on the stack until the pop after them.
    lua_getinfo(L, "nf", &ar);
    std::string name = ar.name ? ar.name : "";
    // A checked function knows its own name even where Lua cannot tell it; so does a field
    // accessor that an object's __index / __newindex runs in place.
    if (const char* accessor = detail::InPlaceAccessorName(L, -1)) {
        // This name wins even when Lua supplied one of its own, whereas the registered name below
        // only fills an empty one.
        name = accessor;
    } else if (name.empty()) {
        if (const char* own = detail::RegisteredName(L, -1)) name = own;
    }
    lua_pop(L, 1);
    if (name.empty()) name = "?";
    // With a ':' call the object sits at index 1, so the script's own arguments start at index 2.
    // Index 2 is therefore reported as #1, and index 1 becomes 0, the "bad self" case.
    if (ar.namewhat && std::strcmp(ar.namewhat, "method") == 0) {
        --arg;
        if (arg == 0) return "calling '" + name + "' on bad self (" + std::string(detail) + ")";
    }
    return "bad argument #" + std::to_string(arg) + " to '" + name + "' (" + std::string(detail) + ")";
}

// Tries the native type's name, then a non-empty string in the metatable's __name, then Lua's
// basic type name.
std::string TypeNameOf(lua_State* L, int idx) {
    if (const ObjectBox* box = ToBox(L, idx); box && box->type) return box->type->name;
    // luaL_getmetafield pushes nothing when it answers LUA_TNIL, so the pop belongs inside this
    // branch only.
    if (luaL_getmetafield(L, idx, "__name") != LUA_TNIL) {
        std::string name = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        if (!name.empty()) return name;
    }
    return luaL_typename(L, idx);
}

std::string TypeErrorText(lua_State* L, int arg, std::string_view expected) {
    return ArgErrorText(L, arg, std::string(expected) + " expected, got " + TypeNameOf(L, arg));
}

void ThrowTypeError(lua_State* L, int idx, std::string_view expected) {
    // The index ends up in the message as the argument number, so a relative one must be resolved
    // first: with three values on the stack, -1 is reported as #3.
    throw ArgumentError(TypeErrorText(L, lua_absindex(L, idx), expected));
}

void ThrowArgError(lua_State* L, int idx, std::string_view text) {
    throw ArgumentError(ArgErrorText(L, lua_absindex(L, idx), text));
}

namespace detail {

// --- Registry slots ---

RefSlot::~RefSlot() {
    // Once the state is gone its registry is gone too, so there is no slot left to give back.
    if (auto l = life.lock()) ReleaseRef(*l, ref);
}

lua_State* RefSlot::state() const noexcept {
    auto l = life.lock();
    return l ? l->L : nullptr;
}

namespace {
// Pins the value at idx in the registry. luaL_ref pops the copy pushed just before it, so the
// stack ends as it began. Nil is accepted: luaL_ref answers LUA_REFNIL for it, and reading that
// slot gives nil again.
std::shared_ptr<RefSlot> NewSlot(lua_State* L, int idx) {
    LuaRuntime* rt = LuaRuntime::From(L);
    if (!rt || rt->disposed()) throw std::logic_error("this Lua state belongs to no runtime");
    lua_pushvalue(L, idx);
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    return std::make_shared<RefSlot>(RuntimeState::Life(*rt), ref);
}
}  // namespace

// --- std::any ---

std::any ToAny(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TNONE:
        case LUA_TNIL: return {};
        case LUA_TBOOLEAN: return std::any(lua_toboolean(L, idx) != 0);
        case LUA_TNUMBER:
            // The integer subtype is tested first, so 3 arrives as a lua_Integer while 3.0 arrives
            // as a double.
            if (lua_isinteger(L, idx)) return std::any(static_cast<lua_Integer>(lua_tointeger(L, idx)));
            return std::any(static_cast<double>(lua_tonumber(L, idx)));
        case LUA_TSTRING: {
            std::size_t n = 0;
            const char* s = lua_tolstring(L, idx, &n);
            // Built from pointer and length, so embedded zero bytes survive.
            return std::any(std::string(s, n));
        }
        case LUA_TFUNCTION: return std::any(LuaFunctionRef::FromStack(L, idx));
        case LUA_TTABLE: return std::any(LuaTableRef::FromStack(L, idx));
        case LUA_TUSERDATA:
            // A box without a converter gives an empty any; userdata that is no box falls through
            // and is kept as a plain reference.
            if (const ObjectBox* box = ToBox(L, idx)) return box->toAny ? box->toAny(*box) : std::any();
            [[fallthrough]];
        default: return std::any(LuaRef::FromStack(L, idx));
    }
}

// Callers count on one pushed value per call: Resume moves exactly as many values as it has
// arguments, and the list branch below stores the top of the stack after each item.
void PushAny(lua_State* L, const std::any& v) {
    if (!v.has_value()) { lua_pushnil(L); return; }
    const std::type_info& t = v.type();
    // The null pointer argument only carries the type T. The match is on the exact type, with no
    // conversions, so a short matches none of the branches and ends as nil.
    auto is = [&t]<class T>(T*) { return t == typeid(T); };
    if (is((bool*)nullptr)) lua_pushboolean(L, std::any_cast<bool>(v));
    else if (is((int*)nullptr)) lua_pushinteger(L, std::any_cast<int>(v));
    else if (is((unsigned*)nullptr)) lua_pushinteger(L, std::any_cast<unsigned>(v));
    else if (is((long*)nullptr)) lua_pushinteger(L, std::any_cast<long>(v));
    else if (is((long long*)nullptr)) lua_pushinteger(L, std::any_cast<long long>(v));
    else if (is((unsigned long*)nullptr)) lua_pushinteger(L, static_cast<lua_Integer>(std::any_cast<unsigned long>(v)));
    else if (is((unsigned long long*)nullptr)) lua_pushinteger(L, static_cast<lua_Integer>(std::any_cast<unsigned long long>(v)));
    else if (is((float*)nullptr)) lua_pushnumber(L, std::any_cast<float>(v));
    else if (is((double*)nullptr)) lua_pushnumber(L, std::any_cast<double>(v));
    else if (is((std::string*)nullptr)) luart::Push(L, std::any_cast<const std::string&>(v));
    else if (is((std::string_view*)nullptr)) luart::Push(L, std::any_cast<std::string_view>(v));
    else if (is((const char**)nullptr)) luart::Push(L, std::any_cast<const char*>(v));
    else if (is((LuaRef*)nullptr)) std::any_cast<const LuaRef&>(v).Push(L);
    else if (is((LuaFunctionRef*)nullptr)) std::any_cast<const LuaFunctionRef&>(v).Push(L);
    else if (is((LuaTableRef*)nullptr)) std::any_cast<const LuaTableRef&>(v).Push(L);
    else if (is((engine::Ref<engine::EngineObject>*)nullptr)) {
        auto* o = std::any_cast<const engine::Ref<engine::EngineObject>&>(v).get();
        if (o) luart::Push(L, *o); else lua_pushnil(L);
    } else if (is((std::vector<std::any>*)nullptr)) {
        const auto& items = std::any_cast<const std::vector<std::any>&>(v);
        lua_createtable(L, static_cast<int>(items.size()), 0);
        lua_Integer i = 1;
        // The index advances for empty items too, so a list of 1, empty, 3 sets slots 1 and 3 and
        // leaves slot 2 nil.
        for (const auto& item : items) {
            PushAny(L, item);
            lua_rawseti(L, -2, i++);
        }
    } else {
        lua_pushnil(L);
    }
}

}  // namespace detail

// True means one function was pushed, false means nothing was. The mark is written only for a
// marked table, so a caller must preset it, as CheckCallback does with None.
bool PushCallbackFunction(lua_State* L, int idx, CallbackMark* mark) {
    // The reads below push values, which would shift a relative index.
    idx = lua_absindex(L, idx);
    switch (lua_type(L, idx)) {
        case LUA_TNONE:
        case LUA_TNIL: return false;
        case LUA_TFUNCTION:
            lua_pushvalue(L, idx);
            return true;
        case LUA_TTABLE: {
            lua_rawgeti(L, idx, 1);
            CallbackMark m = CallbackMark::None;
            // s points into the Lua string, so the comparisons must finish before the pop below
            // takes it off the stack.
            if (const char* s = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr) {
                if (std::strcmp(s, "+=") == 0) m = CallbackMark::Add;
                else if (std::strcmp(s, "-=") == 0) m = CallbackMark::Remove;
            }
            lua_pop(L, 1);
            lua_rawgeti(L, idx, 2);
            // Both halves are required: {"+=", f} leaves f on the stack as the result, while {f}
            // or {"+=", 5} goes on to the type error.
            if (m != CallbackMark::None && lua_type(L, -1) == LUA_TFUNCTION) {
                if (mark) *mark = m;
                return true;
            }
            lua_pop(L, 1);
            break;
        }
        default: break;
    }
    ThrowTypeError(L, idx, "function");
}

namespace detail {

}  // namespace detail

// --- References ---

LuaRef LuaRef::FromStack(lua_State* L, int idx) { return LuaRef(detail::NewSlot(L, idx)); }

bool LuaRef::valid() const noexcept { return slot_ && slot_->state(); }

lua_State* LuaRef::state() const noexcept { return slot_ ? slot_->state() : nullptr; }

// LUA_TNONE means the reference is empty or its state is gone; a live reference to nil gives
// LUA_TNIL.
int LuaRef::type() const {
    lua_State* L = state();
    if (!L) return LUA_TNONE;
    const int t = lua_rawgeti(L, LUA_REGISTRYINDEX, slot_->ref);
    lua_pop(L, 1);
    return t;
}

// L may be any thread of the referenced state, since they share one registry. Nil is pushed even
// on failure, so the caller always has one value to pop.
bool LuaRef::Push(lua_State* L) const {
    if (!state()) {
        lua_pushnil(L);
        return false;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, slot_->ref);
    return true;
}

// Unlike Push(L), this pushes nothing when it returns false.
bool LuaRef::Push() const {
    lua_State* L = state();
    return L && Push(L);
}

std::optional<LuaFunctionRef> LuaRef::AsFunction() const {
    if (type() != LUA_TFUNCTION) return std::nullopt;
    // The new reference shares this one's slot, so no second registry entry is made and the value
    // stays pinned until the last holder goes.
    return LuaFunctionRef(slot_);
}

std::optional<LuaTableRef> LuaRef::AsTable() const {
    if (type() != LUA_TTABLE) return std::nullopt;
    return LuaTableRef(slot_);
}

LuaFunctionRef LuaFunctionRef::FromStack(lua_State* L, int idx) {
    // Checked before a slot is taken, so a wrong type costs no registry entry.
    if (lua_type(L, idx) != LUA_TFUNCTION) ThrowTypeError(L, idx, "function");
    return LuaFunctionRef(detail::NewSlot(L, idx));
}

LuaTableRef LuaTableRef::FromStack(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) ThrowTypeError(L, idx, "table");
    return LuaTableRef(detail::NewSlot(L, idx));
}

// Get and GetFunction are called by native code, often outside any protected call: the key's
// text and the reference's registry slot allocate, so both are made inside a protected call.
LuaRef LuaTableRef::Get(std::string_view key) const {
    lua_State* L = state();
    if (!L) return LuaRef();
    if (!RoomForCall(L, 3)) return LuaRef();
    QOR_LUA_STACK_CHECK(L, 0);
    LuaRef out;
    // The table becomes the protected call's single argument, found there at index 1.
    Push(L);
    if (Protected(L, 1, [&](lua_State* S) {
            lua_pushlstring(S, key.data(), key.size());
            // A raw read: __index is not consulted. A missing key yields a valid reference to nil,
            // unlike the empty reference returned on failure.
            lua_rawget(S, 1);
            out = LuaRef::FromStack(S, -1);
        }) != LUA_OK) {
        ReportUncaught(L);
        lua_pop(L, 1);
        out.Reset();
    }
    return out;
}

std::optional<LuaFunctionRef> LuaTableRef::GetFunction(std::string_view key) const {
    lua_State* L = state();
    if (!L) throw LuaError("the table reference is not valid (its state is gone)");
    if (!RoomForCall(L, 3)) throw LuaError("stack overflow (no room for a call into Lua)");
    QOR_LUA_STACK_CHECK(L, 0);
    std::optional<LuaFunctionRef> out;
    std::string got;  // the member's type when it is neither nil nor a function
    Push(L);
    const int status = Protected(L, 1, [&](lua_State* S) {
        lua_pushlstring(S, key.data(), key.size());
        switch (lua_rawget(S, 1)) {
            case LUA_TNIL: break;
            case LUA_TFUNCTION: out = LuaFunctionRef::FromStack(S, -1); break;
            // Only the type name is noted here; the throw waits until the protected call has
            // returned.
            default: got = TypeNameOf(S, -1); break;
        }
    });
    if (status != LUA_OK) {
        // Thrown like the other failures: the caller reports it.
        std::string message = detail::SafeText(L, -1);
        // The message has been copied by now, and the stack must be level again before the throw
        // leaves this scope.
        lua_pop(L, 1);
        throw LuaError(message);
    }
    // A number stored under "speed" gives "member 'speed' is a number, not a function"; a nil
    // member is no error and returns an empty optional.
    if (!got.empty()) throw LuaError("member '" + std::string(key) + "' is a " + got + ", not a function");
    return out;
}

}  // namespace qor::luart
