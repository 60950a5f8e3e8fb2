// Value conversion between native values and the Lua stack: Push (native → Lua), Is (a test
// that never raises, for overload selection) and Check (Lua → native; throws ArgumentError in
// Lua's own wording). Covered: booleans, integers (range-checked), numbers, texts, byte arrays
// (Lua strings, binary-safe), arrays and maps (tables), enumerations (integers), optionals
// (nil), engine objects (references that know when their object is gone), native value
// objects (shared ownership), references to Lua values, callbacks, and std::any.
// Add a conversion for another type by specialising Convert<T> (Push, Is, Check, Name).
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "platform/engine/scene/Ref.h"
#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaObject.h"
#include "platform/luart/LuaRef.h"
#include "platform/luart/LuaStack.h"

namespace qor::luart {

using Bytes = std::vector<std::uint8_t>;     // a byte array: a Lua string
using TextArray = std::vector<std::string>;  // a text array: an array table of strings

// Primary template: native value objects (any class type without a conversion of its own).
template <class T>
struct Convert;

template <class T>
void Push(lua_State* L, const T& value) {
    Convert<T>::Push(L, value);
}
inline void Push(lua_State* L, const char* text) {
    if (text) lua_pushstring(L, text); else lua_pushnil(L);
}
inline void Push(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }
inline void Push(lua_State* L, std::nullptr_t) { lua_pushnil(L); }
inline void Push(lua_State* L, std::span<const std::uint8_t> bytes) {
    lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
// A part of an engine object (a Transform of a SceneObject): usable while `owner` lives.
template <class T>
void PushPart(lua_State* L, engine::EngineObject& owner, T& part) {
    detail::PushPartBox(L, owner, &part, TypeRecordOf(L, KeyOf<T>(), false));
}

template <class T>
bool Is(lua_State* L, int idx) noexcept {
    return Convert<T>::Is(L, idx);
}
// T by value, or T& for engine and value objects (alive while the value stays on the stack).
template <class T>
decltype(auto) Check(lua_State* L, int idx) {
    return Convert<T>::Check(L, idx);
}
// Whether the values from `first` on match the parameter types Ts in order (overload selection).
template <class... Ts>
bool Matches(lua_State* L, int first) noexcept {
    int i = first;
    return (Is<Ts>(L, i++) && ...);
}

// How a callback was written: plainly, or as a marked table {"+=", f} / {"-=", f}.
enum class CallbackMark { None, Add, Remove };

// The errors of a wrapper's arguments: both throw ArgumentError in Lua's own wording, naming the
// running function as luaL_typeerror and luaL_argerror do, for a wrapper body (Invoke, BoundCall)
// to raise. A method called with ':' counts its arguments after the object, which is "bad self":
//   ThrowTypeError(L, 2, "table")   bad argument #2 to 'Load' (table expected, got nil)
//   ThrowArgError(L, 1, "layer 40 out of range (0..31)")
//                                   bad argument #1 to 'SetLayer' (layer 40 out of range (0..31))
[[noreturn]] void ThrowTypeError(lua_State* L, int idx, std::string_view expected);
[[noreturn]] void ThrowArgError(lua_State* L, int idx, std::string_view what);

// The function of a callback value at idx (nil: pushes nothing and gives false), with its mark
// when the value is a marked table. Throws ArgumentError for anything else.
bool PushCallbackFunction(lua_State* L, int idx, CallbackMark* mark);

namespace detail {
std::any ToAny(lua_State* L, int idx);
void PushAny(lua_State* L, const std::any& value);
template <class T>
const std::string& NameOf(lua_State* L) {
    return TypeRecordOf(L, KeyOf<T>(), std::is_base_of_v<engine::EngineObject, T>).name;
}
template <class T>
std::any ValueToAny(const ObjectBox& box) {
    T* p = static_cast<T*>(box.pushed);
    if constexpr (std::is_copy_constructible_v<T>)
        return std::any(*p);
    else
        return std::any(std::shared_ptr<T>(box.value, p));
}
inline std::any EngineToAny(const ObjectBox& box) { return std::any(box.engine); }
}  // namespace detail

// --- Scalars ---

template <>
struct Convert<bool> {
    static std::string Name(lua_State*) { return "boolean"; }
    static void Push(lua_State* L, bool v) { lua_pushboolean(L, v); }
    static bool Is(lua_State* L, int idx) noexcept { return lua_type(L, idx) == LUA_TBOOLEAN; }
    static bool Check(lua_State* L, int idx) {
        if (!Is(L, idx)) ThrowTypeError(L, idx, "boolean");
        return lua_toboolean(L, idx) != 0;
    }
};

template <class T>
    requires(std::integral<T> && !std::same_as<T, bool>)
struct Convert<T> {
    static std::string Name(lua_State*) { return "integer"; }
    static void Push(lua_State* L, T v) { lua_pushinteger(L, static_cast<lua_Integer>(v)); }
    static bool Is(lua_State* L, int idx) noexcept {
        if (lua_type(L, idx) != LUA_TNUMBER) return false;
        int isInt = 0;
        lua_Integer v = lua_tointegerx(L, idx, &isInt);
        return isInt && InRange(v);
    }
    // Numbers with an integer value and numeric texts convert, as in Lua's own libraries.
    static T Check(lua_State* L, int idx) {
        int isInt = 0;
        lua_Integer v = lua_tointegerx(L, idx, &isInt);
        if (!isInt) {
            if (lua_isnumber(L, idx)) ThrowArgError(L, idx, "number has no integer representation");
            ThrowTypeError(L, idx, "number");
        }
        if (!InRange(v)) ThrowArgError(L, idx, "integer out of range");
        return static_cast<T>(v);
    }
    static bool InRange(lua_Integer v) noexcept {
        if constexpr (sizeof(T) >= sizeof(lua_Integer)) {
            return true;  // 64-bit: the bits pass as they are (unsigned values above 2^63 wrap)
        } else {
            return v >= static_cast<lua_Integer>(std::numeric_limits<T>::min()) &&
                   v <= static_cast<lua_Integer>(std::numeric_limits<T>::max());
        }
    }
};

template <std::floating_point T>
struct Convert<T> {
    static std::string Name(lua_State*) { return "number"; }
    static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
    static bool Is(lua_State* L, int idx) noexcept { return lua_type(L, idx) == LUA_TNUMBER; }
    static T Check(lua_State* L, int idx) {
        int isNum = 0;
        lua_Number v = lua_tonumberx(L, idx, &isNum);
        if (!isNum) ThrowTypeError(L, idx, "number");
        return static_cast<T>(v);
    }
};

template <class E>
    requires std::is_enum_v<E>
struct Convert<E> {
    static std::string Name(lua_State*) { return "integer"; }
    static void Push(lua_State* L, E v) { lua_pushinteger(L, static_cast<lua_Integer>(v)); }
    static bool Is(lua_State* L, int idx) noexcept {
        return Convert<std::underlying_type_t<E>>::Is(L, idx);
    }
    static E Check(lua_State* L, int idx) {
        return static_cast<E>(Convert<std::underlying_type_t<E>>::Check(L, idx));
    }
};

// Texts: Is accepts strings only; Check also converts numbers, as Lua's own libraries do.
template <>
struct Convert<std::string> {
    static std::string Name(lua_State*) { return "string"; }
    static void Push(lua_State* L, const std::string& v) { lua_pushlstring(L, v.data(), v.size()); }
    static bool Is(lua_State* L, int idx) noexcept { return lua_type(L, idx) == LUA_TSTRING; }
    static std::string Check(lua_State* L, int idx) {
        std::size_t n = 0;
        const char* s = lua_type(L, idx) == LUA_TSTRING || lua_type(L, idx) == LUA_TNUMBER
                            ? lua_tolstring(L, idx, &n) : nullptr;
        if (!s) ThrowTypeError(L, idx, "string");
        return std::string(s, n);
    }
};
// A view into the Lua string: valid while the value stays where it is on the stack.
template <>
struct Convert<std::string_view> {
    static std::string Name(lua_State*) { return "string"; }
    static void Push(lua_State* L, std::string_view v) { lua_pushlstring(L, v.data(), v.size()); }
    static bool Is(lua_State* L, int idx) noexcept { return lua_type(L, idx) == LUA_TSTRING; }
    static std::string_view Check(lua_State* L, int idx) {
        std::size_t n = 0;
        const char* s = lua_type(L, idx) == LUA_TSTRING || lua_type(L, idx) == LUA_TNUMBER
                            ? lua_tolstring(L, idx, &n) : nullptr;
        if (!s) ThrowTypeError(L, idx, "string");
        return std::string_view(s, n);
    }
};

// Byte arrays are Lua strings, every byte kept (NULs included).
template <>
struct Convert<Bytes> {
    static std::string Name(lua_State*) { return "string"; }
    static void Push(lua_State* L, const Bytes& v) {
        lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size());
    }
    static bool Is(lua_State* L, int idx) noexcept { return lua_type(L, idx) == LUA_TSTRING; }
    static Bytes Check(lua_State* L, int idx) {
        if (!Is(L, idx)) ThrowTypeError(L, idx, "string");
        std::size_t n = 0;
        const char* s = lua_tolstring(L, idx, &n);
        return Bytes(reinterpret_cast<const std::uint8_t*>(s), reinterpret_cast<const std::uint8_t*>(s) + n);
    }
};

// --- Containers ---

// Arrays: tables with the elements at 1..n (n = the raw length).
template <class T>
struct Convert<std::vector<T>> {
    static std::string Name(lua_State*) { return "table"; }
    static void Push(lua_State* L, const std::vector<T>& v) {
        lua_createtable(L, static_cast<int>(v.size()), 0);
        lua_Integer i = 1;
        for (const auto& e : v) {
            luart::Push(L, e);
            lua_rawseti(L, -2, i++);
        }
    }
    static bool Is(lua_State* L, int idx) noexcept { return lua_type(L, idx) == LUA_TTABLE; }
    static std::vector<T> Check(lua_State* L, int idx) {
        if (!Is(L, idx)) ThrowTypeError(L, idx, "table");
        idx = lua_absindex(L, idx);
        std::vector<T> out;
        const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, idx));
        out.reserve(static_cast<std::size_t>(n));
        for (lua_Integer i = 1; i <= n; ++i) {
            lua_rawgeti(L, idx, i);
            if (!Convert<T>::Is(L, -1)) {
                std::string got = TypeNameOf(L, -1);
                lua_pop(L, 1);
                ThrowArgError(L, idx, Convert<T>::Name(L) + " expected at element " +
                                          std::to_string(i) + ", got " + got);
            }
            try {
                out.push_back(Convert<T>::Check(L, -1));
            } catch (...) {
                lua_pop(L, 1);
                throw;
            }
            lua_pop(L, 1);
        }
        return out;
    }
};

// Maps: tables keyed by the converted keys.
template <class Map>
struct ConvertMap {
    using K = typename Map::key_type;
    using V = typename Map::mapped_type;
    static std::string Name(lua_State*) { return "table"; }
    static void Push(lua_State* L, const Map& m) {
        lua_createtable(L, 0, static_cast<int>(m.size()));
        for (const auto& [k, v] : m) {
            luart::Push(L, k);
            luart::Push(L, v);
            lua_rawset(L, -3);
        }
    }
    static bool Is(lua_State* L, int idx) noexcept { return lua_type(L, idx) == LUA_TTABLE; }
    static Map Check(lua_State* L, int idx) {
        if (!Is(L, idx)) ThrowTypeError(L, idx, "table");
        idx = lua_absindex(L, idx);
        Map out;
        lua_pushnil(L);
        while (lua_next(L, idx)) {
            if (!Convert<K>::Is(L, -2) || !Convert<V>::Is(L, -1)) {
                std::string got = TypeNameOf(L, -2) + " → " + TypeNameOf(L, -1);
                lua_pop(L, 2);
                ThrowArgError(L, idx, Convert<K>::Name(L) + " → " + Convert<V>::Name(L) +
                                          " entries expected, got " + got);
            }
            try {
                out.emplace(Convert<K>::Check(L, -2), Convert<V>::Check(L, -1));
            } catch (...) {
                lua_pop(L, 2);
                throw;
            }
            lua_pop(L, 1);
        }
        return out;
    }
};
template <class K, class V, class C, class A>
struct Convert<std::map<K, V, C, A>> : ConvertMap<std::map<K, V, C, A>> {};
template <class K, class V, class H, class E, class A>
struct Convert<std::unordered_map<K, V, H, E, A>> : ConvertMap<std::unordered_map<K, V, H, E, A>> {};

// Optionals: nil (or no value) is none.
template <class T>
struct Convert<std::optional<T>> {
    static std::string Name(lua_State* L) { return Convert<T>::Name(L); }
    static void Push(lua_State* L, const std::optional<T>& v) {
        if (v) luart::Push(L, *v); else lua_pushnil(L);
    }
    static bool Is(lua_State* L, int idx) noexcept { return lua_isnoneornil(L, idx) || Convert<T>::Is(L, idx); }
    static std::optional<T> Check(lua_State* L, int idx) {
        if (lua_isnoneornil(L, idx)) return std::nullopt;
        return std::optional<T>(Convert<T>::Check(L, idx));
    }
};

// --- References to Lua values ---

template <>
struct Convert<LuaRef> {
    static std::string Name(lua_State*) { return "value"; }
    static void Push(lua_State* L, const LuaRef& v) { v.Push(L); }
    static bool Is(lua_State* L, int idx) noexcept { return lua_type(L, idx) != LUA_TNONE; }
    static LuaRef Check(lua_State* L, int idx) { return LuaRef::FromStack(L, idx); }
};
template <>
struct Convert<LuaFunctionRef> {
    static std::string Name(lua_State*) { return "function"; }
    static void Push(lua_State* L, const LuaFunctionRef& v) { v.Push(L); }
    static bool Is(lua_State* L, int idx) noexcept { return lua_type(L, idx) == LUA_TFUNCTION; }
    static LuaFunctionRef Check(lua_State* L, int idx) { return LuaFunctionRef::FromStack(L, idx); }
};
template <>
struct Convert<LuaTableRef> {
    static std::string Name(lua_State*) { return "table"; }
    static void Push(lua_State* L, const LuaTableRef& v) { v.Push(L); }
    static bool Is(lua_State* L, int idx) noexcept { return lua_type(L, idx) == LUA_TTABLE; }
    static LuaTableRef Check(lua_State* L, int idx) { return LuaTableRef::FromStack(L, idx); }
};

// Any value: nil ↔ empty; booleans ↔ bool; integers ↔ lua_Integer (other integral types push);
// numbers ↔ double (float pushes); strings ↔ std::string; native objects ↔ their own value
// (a copy, or the shared_ptr of a non-copyable one; engine objects: Ref<EngineObject>);
// functions and tables ↔ LuaFunctionRef / LuaTableRef; anything else → LuaRef. A native
// value of another type pushes as nil.
template <>
struct Convert<std::any> {
    static std::string Name(lua_State*) { return "value"; }
    static void Push(lua_State* L, const std::any& v) { detail::PushAny(L, v); }
    static bool Is(lua_State*, int) noexcept { return true; }
    static std::any Check(lua_State* L, int idx) { return detail::ToAny(L, idx); }
};

// --- Engine objects ---

template <class T>
    requires std::derived_from<T, engine::EngineObject>
struct Convert<T> {
    static std::string Name(lua_State* L) { return detail::NameOf<T>(L); }
    static void Push(lua_State* L, const T& v) {
        T& obj = const_cast<T&>(v);
        const TypeRecord* rec = FindTypeRecord(L, TypeKey(typeid(obj)));
        if (!rec) rec = &TypeRecordOf(L, KeyOf<T>(), true);
        detail::PushEngineBox(L, obj, *rec, &detail::EngineToAny);
    }
    // A gone object of the right class still matches (its call then reports it as released).
    static bool Is(lua_State* L, int idx) noexcept {
        const ObjectBox* b = ToBox(L, idx);
        if (!b || b->kind != ObjectBox::Kind::Engine) return false;
        engine::EngineObject* o = b->engine.get();
        if (detail::EngineCast<T>(*b, o)) return true;
        if (o) return dynamic_cast<T*>(o) != nullptr;
        const TypeRecord* target = FindTypeRecord(L, KeyOf<T>());
        return target && detail::DerivesFrom(*b->type, *target);
    }
    // The box's type records tell the class (no dynamic_cast); an object pushed as a base of
    // unknown own class falls back to one.
    static T& Check(lua_State* L, int idx) {
        const ObjectBox* b = ToBox(L, idx);
        if (!b || b->kind != ObjectBox::Kind::Engine) [[unlikely]] ThrowTypeError(L, idx, Name(L));
        engine::EngineObject* o = b->engine.get();
        if (!o) [[unlikely]] ThrowArgError(L, idx, ReleasedText(*b));
        if (T* p = detail::EngineCast<T>(*b, o)) [[likely]] return *p;
        T* p = dynamic_cast<T*>(o);
        if (!p) ThrowTypeError(L, idx, Name(L));
        return *p;
    }
};
// A pointer: null ↔ nil.
template <class T>
    requires std::derived_from<T, engine::EngineObject>
struct Convert<T*> {
    static std::string Name(lua_State* L) { return detail::NameOf<T>(L); }
    static void Push(lua_State* L, T* v) {
        if (v) Convert<T>::Push(L, *v); else lua_pushnil(L);
    }
    static bool Is(lua_State* L, int idx) noexcept { return lua_isnoneornil(L, idx) || Convert<T>::Is(L, idx); }
    static T* Check(lua_State* L, int idx) {
        if (lua_isnoneornil(L, idx)) return nullptr;
        return &Convert<T>::Check(L, idx);
    }
};
// A Ref: an empty or gone one pushes nil; nil gives an empty Ref.
template <class T>
    requires std::derived_from<T, engine::EngineObject>
struct Convert<engine::Ref<T>> {
    static std::string Name(lua_State* L) { return detail::NameOf<T>(L); }
    static void Push(lua_State* L, const engine::Ref<T>& v) { Convert<T*>::Push(L, v.get()); }
    static bool Is(lua_State* L, int idx) noexcept { return Convert<T*>::Is(L, idx); }
    static engine::Ref<T> Check(lua_State* L, int idx) { return engine::Ref<T>(Convert<T*>::Check(L, idx)); }
};

// --- Native value objects (shared ownership) ---

template <class T>
struct Convert<std::shared_ptr<T>> {
    static_assert(!std::is_const_v<T>, "value objects are pushed as shared_ptr<T>, not <const T>");
    static std::string Name(lua_State* L) { return detail::NameOf<T>(L); }
    static void Push(lua_State* L, const std::shared_ptr<T>& v) {
        if (!v) {
            lua_pushnil(L);
            return;
        }
        const TypeRecord& own = TypeRecordOf(L, KeyOf<T>(), false);
        if constexpr (std::is_polymorphic_v<T>) {
            // Seen as its dynamic class when that one is known and declares T as an ancestor.
            const TypeRecord* dyn = FindTypeRecord(L, TypeKey(typeid(*v)));
            if (dyn && dyn != &own && detail::DerivesFrom(*dyn, own)) {
                detail::PushValueBox(L, v, dynamic_cast<void*>(v.get()), *dyn, v.get(),
                                     &detail::ValueToAny<T>);
                return;
            }
        }
        detail::PushValueBox(L, v, v.get(), own, v.get(), &detail::ValueToAny<T>);
    }
    static bool Is(lua_State* L, int idx) noexcept {
        if (lua_isnoneornil(L, idx)) return true;
        const ObjectBox* b = ToBox(L, idx);
        if (!b || (b->kind != ObjectBox::Kind::Value && b->kind != ObjectBox::Kind::Part)) return false;
        if (b->type->key == KeyOf<T>()) return true;
        const TypeRecord* target = FindTypeRecord(L, KeyOf<T>());
        return target && detail::DerivesFrom(*b->type, *target);
    }
    // Parts of engine objects come without ownership (the pointer only).
    static std::shared_ptr<T> Check(lua_State* L, int idx) {
        if (lua_isnoneornil(L, idx)) return nullptr;
        T& obj = Convert<T>::Check(L, idx);
        const ObjectBox* b = ToBox(L, idx);
        return std::shared_ptr<T>(b->value, &obj);
    }
};

// The primary template: a native value object (any class type without its own conversion).
// Push copies the value into a new shared object; Check gives the object itself.
template <class T>
struct Convert {
    static_assert(std::is_class_v<T>, "no Lua conversion for this type");
    static std::string Name(lua_State* L) { return detail::NameOf<T>(L); }
    static void Push(lua_State* L, const T& v) {
        static_assert(std::is_copy_constructible_v<T>, "push non-copyable objects as shared_ptr");
        Convert<std::shared_ptr<T>>::Push(L, std::make_shared<T>(v));
    }
    static bool Is(lua_State* L, int idx) noexcept {
        return !lua_isnoneornil(L, idx) && Convert<std::shared_ptr<T>>::Is(L, idx);
    }
    static T& Check(lua_State* L, int idx) {
        const ObjectBox* b = ToBox(L, idx);
        if (!b || (b->kind != ObjectBox::Kind::Value && b->kind != ObjectBox::Kind::Part))
            ThrowTypeError(L, idx, Name(L));
        if (!BoxAlive(*b)) ThrowArgError(L, idx, ReleasedText(*b));
        // A box of T itself needs no record look-up (type_info comparison, by address first).
        if (b->type->key == KeyOf<T>()) return *static_cast<T*>(b->ptr);
        void* p = detail::CastBox(*b, TypeRecordOf(L, KeyOf<T>(), false));
        if (!p) ThrowTypeError(L, idx, Name(L));
        return *static_cast<T*>(p);
    }
};

// --- Callbacks ---

// A callback from the value at idx: nil gives an empty function; a native callback of this
// type pushed earlier comes back unchanged; a Lua function (also inside a marked table, whose
// mark goes to *mark) becomes a function that calls it through PCall and converts the first
// result to R (R's empty value when the call fails or the result does not convert). The Lua
// function stays referenced as long as the std::function (or a copy) lives.
template <class Sig>
std::function<Sig> CheckCallback(lua_State* L, int idx, CallbackMark* mark = nullptr);

template <class R, class... A>
struct Convert<std::function<R(A...)>> {
    using Fn = std::function<R(A...)>;
    static std::string Name(lua_State*) { return "function"; }
    // A native callback becomes a value object of its own type (it can be handed back).
    static void Push(lua_State* L, const Fn& v) {
        if (!v) lua_pushnil(L); else Convert<std::shared_ptr<Fn>>::Push(L, std::make_shared<Fn>(v));
    }
    static bool Is(lua_State* L, int idx) noexcept {
        switch (lua_type(L, idx)) {
            case LUA_TNONE: case LUA_TNIL: case LUA_TFUNCTION: return true;
            case LUA_TTABLE: {
                lua_rawgeti(L, idx, 2);
                bool fn = lua_type(L, -1) == LUA_TFUNCTION;
                lua_pop(L, 1);
                return fn;
            }
            default: return Convert<std::shared_ptr<Fn>>::Is(L, idx);
        }
    }
    static Fn Check(lua_State* L, int idx) { return CheckCallback<R(A...)>(L, idx, nullptr); }
};

// --- Native code outside any protected call ---

// Protected and ReportUncaught (LuaCall.h) serve the code below; a caller outside any protected
// call asks these to know whether a push or a conversion needs one.

// Whether pushing a T can raise a Lua error. Numbers, booleans and enumerations never allocate
// once lua_checkstack has made room; texts, tables and full userdata do.
template <class T>
inline constexpr bool kPushMayRaise =
    !(std::is_arithmetic_v<std::decay_t<T>> || std::is_enum_v<std::decay_t<T>>);
// Whether Check<T> can raise a Lua error: reading a number or a boolean never allocates; a text
// may (a number converted in place), and so may anything that takes a reference.
template <class T>
inline constexpr bool kCheckMayRaise = !(std::is_void_v<T> || std::is_arithmetic_v<T> || std::is_enum_v<T>);

// --- Template bodies of the references (they need the conversions above) ---

template <class Read, class... Args>
bool LuaFunctionRef::CallWith(int nresults, Read&& read, const Args&... args) const {
    lua_State* L = state();
    if (!L) return false;
    if (!OnMainThread(L)) {
        ReportBackgroundCall();
        return false;
    }
    // No room for the call: refused and reported, nothing pushed, read not called.
    if (!RoomForCall(L, 1 + static_cast<int>(sizeof...(Args)) + (nresults > 0 ? nresults : 0))) return false;
    QOR_LUA_STACK_CHECK(L, 0);
    const int base = lua_gettop(L);
    // Pushed inside the protected call: a push that raises fails the call (callers are often
    // native code outside any protected call, where a raise would reach Lua's panic).
    const bool ok = PCallPushing(L, [&](lua_State* S) {
        LuaRef::Push(S);
        (luart::Push(S, args), ...);
        return static_cast<int>(sizeof...(Args));
    }, nresults);
    read(L, base + 1);
    lua_settop(L, base);
    return ok;
}

template <class... Args>
bool LuaFunctionRef::Call(const Args&... args) const {
    return CallWith(0, [](lua_State*, int) {}, args...);
}

template <class R, class... Args>
std::optional<R> LuaFunctionRef::CallFor(const Args&... args) const {
    std::optional<R> out;
    CallWith(1, [&out](lua_State* L, int idx) {
        if (lua_isnil(L, idx)) return;
        const auto convert = [&out](lua_State* S, int i) {
            try {
                out.emplace(Convert<R>::Check(S, i));
            } catch (const std::exception&) {
                out.reset();
            }
        };
        if constexpr (!kCheckMayRaise<R>) {
            convert(L, idx);
        } else {
            // A conversion that can raise (a reference's slot, a number made a text) runs
            // protected: a raise is reported once and gives none. CallWith made the room.
            lua_pushvalue(L, idx);
            if (Protected(L, 1, [&](lua_State* S) { convert(S, 1); }) != LUA_OK) {
                ReportUncaught(L);
                lua_pop(L, 1);
                out.reset();
            }
        }
    }, args...);
    return out;
}

template <class T>
bool LuaTableRef::Set(std::string_view key, const T& value) const {
    lua_State* L = state();
    if (!L) return false;
    if (!RoomForCall(L, 3)) return false;
    QOR_LUA_STACK_CHECK(L, 0);
    // The key, the value and the table's growth allocate: protected, so that native callers
    // outside any protected call see false (and one error line) instead of Lua's panic.
    LuaRef::Push(L);
    if (Protected(L, 1, [&](lua_State* S) {
            lua_pushlstring(S, key.data(), key.size());
            luart::Push(S, value);
            lua_rawset(S, 1);
        }) == LUA_OK)
        return true;
    ReportUncaught(L);
    lua_pop(L, 1);
    return false;
}

template <class Sig>
std::function<Sig> CheckCallback(lua_State* L, int idx, CallbackMark* mark) {
    using Fn = std::function<Sig>;
    if (mark) *mark = CallbackMark::None;
    if (lua_isnoneornil(L, idx)) return Fn();
    if (const ObjectBox* b = ToBox(L, idx)) {
        if (b->kind == ObjectBox::Kind::Value && b->type->key == KeyOf<Fn>()) {
            if (!BoxAlive(*b)) ThrowArgError(L, idx, ReleasedText(*b));
            return *static_cast<Fn*>(b->ptr);
        }
        ThrowTypeError(L, idx, "function");
    }
    if (!PushCallbackFunction(L, idx, mark)) return Fn();
    LuaFunctionRef ref = LuaFunctionRef::FromStack(L, -1);
    lua_pop(L, 1);
    return [ref](auto... a) {
        using R = typename Fn::result_type;
        if constexpr (std::is_void_v<R>) {
            ref.Call(a...);
        } else {
            return ref.template CallFor<R>(a...).value_or(R{});
        }
    };
}

}  // namespace qor::luart
