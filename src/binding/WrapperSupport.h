// What every Lua wrapper of src/binding is made of: the member descriptors that registration and
// the API page both read, the hot-patch point each wrapper passes first, and the argument helpers
// that the wrappers share. One wrapper class per bound class (Lua_<path with "_">), one
// lua_CFunction per member; nothing is looked up by name at call time.
//
// Where a member's C++ signature says everything, its descriptor deduces the wrapper from the
// member pointer (DeducedWrappers.h), one line each:
//
//   Static<&IOEx::ExistFile>("ExistFile", "path"),           // (path: text) → boolean
//   Method<&SceneObject::SetActive>("SetActive", "active"),
//
// Special shapes (overloads, values spread over several positions by hand, singletons) are
// written out:
//
//   int Lua_IOEx::Fns::ExistFile_s(lua_State* L) {
//       return Call<&Fns::ExistFile_s>(L, [L] {
//           ExpectArgs(L, 1);
//           luart::Push(L, IOEx::ExistFile(luart::Check<std::string>(L, 1)));
//           return 1;                                   // the results pushed
//       });
//   }
//
// Call asks the hot-patch facility first (one test of a per-member flag when nothing is
// installed), then runs the body (luart::Invoke): its results go to Lua as they are, and a
// failure is logged once and raised as a Lua error with its text. Overloaded wrappers pass
// their PatchPoint, select by count, then by types in declaration order (luart::Matches), run
// the chosen form with Form, and end in NoMatch.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <lua.hpp>

#include "platform/engine/scene/ComponentTypes.h"
#include "platform/luart/LuaRef.h"
#include "platform/luart/LuaRegistrar.h"
#include "platform/luart/LuaStack.h"
#include "platform/luart/LuaValue.h"

namespace qor::binding {

// --- Hot patches ---

// One per wrapper function: whether a script replaced it, and with what.
// Trivially destructible, so the slots (one per wrapper) need no destructor calls at exit.
struct PatchSlot {
    bool installed = false;            // tested on every call; true only while `fn` holds a patch
    bool running = false;              // the patch is running: a call of the name inside it runs
                                       // the native operation (how a patch extends the original)
    luart::LuaFunctionRef* fn = nullptr;  // the replacing Lua function, owned (SetPatch); null: none

    // Takes `patch` as the slot's function (installed when it refers to a live value).
    void SetPatch(luart::LuaFunctionRef patch);
    // Drops the function; the slot is not installed afterwards.
    void ClearPatch() noexcept;
};
static_assert(std::is_trivially_destructible_v<PatchSlot>);

// The slot of wrapper F; the variable template ties each wrapper to its own slot.
template <lua_CFunction F>
inline PatchSlot PatchSlotOf{};

// Calls the installed patch with the wrapper's Lua arguments and returns its result count (the
// results are the wrapper's); a failing patch raises its error text, logged once (a failure
// already logged inside the patch is not logged again). -1 (the native operation runs): the
// patch is running already (a call from inside it), or belongs to another, disposed state (it
// is dropped).
int ForwardToPatch(lua_State* L, PatchSlot& slot);

// -1 when no patch replaces wrapper Self; otherwise what the patch returned.
template <lua_CFunction Self>
inline int PatchPoint(lua_State* L) {
    if (PatchSlotOf<Self>.installed) [[unlikely]]
        return ForwardToPatch(L, PatchSlotOf<Self>);
    return -1;
}

// The usual wrapper: the patch point, then the body (luart::Invoke).
template <lua_CFunction Self, class Body>
inline int Call(lua_State* L, Body&& body) {
    if (const int patched = PatchPoint<Self>(L); patched >= 0) [[unlikely]] return patched;
    return luart::Invoke(L, std::forward<Body>(body));
}

// One form of an overloaded wrapper, chosen after its PatchPoint: runs body as Call does.
template <class Body>
inline int Form(lua_State* L, Body&& body) {
    return luart::Invoke(L, std::forward<Body>(body));
}

// Ends an overloaded wrapper whose forms all failed to match: raises "No matched override
// function <name> to call" (no log line).
[[noreturn]] inline int NoMatch(lua_State* L, std::string_view name) { luart::RaiseNoMatchedOverload(L, name); }

// --- Descriptors ---

struct Signature;  // DeducedWrappers.h

enum class MemberKind : std::uint8_t {
    Function,     // a wrapper of this layer (Call, Form / NoMatch)
    RawFunction,  // a hand-written Lua function in the checked style: it returns `true, results...`
                  // (the checking closure drops the true) or `false, text` (raised)
    Field,        // a native data member
    Property,     // a value computed by native accessors
};

inline constexpr bool kStatic = true;
inline constexpr bool kInstance = false;

struct MemberDesc {
    const char* name;         // exactly as the scripts spell it
    MemberKind kind;
    bool isStatic;            // on the class table (true) or on objects
    lua_CFunction fn;         // Function, RawFunction; null otherwise
    lua_CFunction getter;     // Field, Property; null: write-only
    lua_CFunction setter;     // Field, Property; null: read-only
    PatchSlot* slot;          // fn's or getter's slot; null: not patchable
    PatchSlot* setSlot;       // setter's slot; null when there is no setter
    const char* doc;          // arguments and results for the API page, e.g. "(path: text) → boolean";
                              // with `sig`: the names of the Lua positions and a note (see
                              // DeducedWrappers.h), the types coming from `sig`
    const Signature* sig = nullptr;  // deduced members: parameter and result types; null: none
};

struct EnumMember {
    const char* name;
    lua_Integer value;
};

// Written with designated initialisers, naming only what a class has:
//
//   const ClassDesc Lua_Reloader::desc = {
//       .path = "Reloader", .wrapper = "Lua_Reloader", .type = &typeid(Reloader), .members = kReloaderMembers,
//       .summary = "the reload: every persistent object and the Lua state go, start-up runs again",
//   };
struct ClassDesc {
    const char* path;                            // dotted Lua path, e.g. "AssetFileManager.AssetFile"
    const char* wrapper;                         // wrapper class name, e.g. "Lua_AssetFileManager_AssetFile"
    const std::type_info* type;                  // the native class
    const char* base = nullptr;                  // Lua path of the registered ancestor; null: none
    lua_CFunction constructor = nullptr;         // null: calling the class table raises
    PatchSlot* constructorSlot = nullptr;        // null when there is no constructor
    const char* constructorDoc = nullptr;        // e.g. "(name: text)"; null when there is no constructor
    std::span<const MemberDesc> members = {};    // in registration order
    const char* summary = "";                    // one line for the API page
    bool membersOnly = false;                    // no class table: members resolved on objects by name
    const ClassDesc* alsoRegisters = nullptr;    // a members-only class that reg registers too
};

struct EnumDesc {
    const char* path;
    const char* wrapper;
    std::span<const EnumMember> members;   // in declaration order
    const char* summary = "";
};

template <lua_CFunction F>
constexpr MemberDesc Function(const char* name, bool isStatic, const char* doc) {
    return {name, MemberKind::Function, isStatic, F, nullptr, nullptr, &PatchSlotOf<F>, nullptr, doc};
}
// A hand-written function registered as it is (no patch point): see MemberKind::RawFunction.
constexpr MemberDesc RawFunction(const char* name, bool isStatic, lua_CFunction fn, const char* doc) {
    return {name, MemberKind::RawFunction, isStatic, fn, nullptr, nullptr, nullptr, nullptr, doc};
}

// The slot of F, or null for no function.
template <lua_CFunction F>
constexpr PatchSlot* SlotOf() {
    return &PatchSlotOf<F>;
}
template <>
constexpr PatchSlot* SlotOf<nullptr>() {
    return nullptr;
}

template <lua_CFunction Get, lua_CFunction Set>
constexpr MemberDesc Field(const char* name, bool isStatic, const char* doc,
                           MemberKind kind = MemberKind::Field) {
    return {name, kind, isStatic, nullptr, Get, Set, SlotOf<Get>(), SlotOf<Set>(), doc};
}

template <lua_CFunction Get, lua_CFunction Set>
constexpr MemberDesc Property(const char* name, bool isStatic, const char* doc) {
    return Field<Get, Set>(name, isStatic, doc, MemberKind::Property);
}

// The names under which HotPatch addresses a class's operations: "Class.Member" for functions,
// "Class.get_field" / "Class.set_field" for accessors, "Class.__call" for the constructor.
// Registration records them (RegisterClass does).
void NotePatchSlots(const ClassDesc& desc);

// Adds desc's members to an opened class and ends it.
void AddMembers(luart::ClassRegistrar& reg, const ClassDesc& desc);

// Registers class T (derived from Base, void: a root) as desc describes. Leaves the stack as it was.
// A component class also joins engine::ComponentTypes under its Lua path (what AddComponent and
// the searches of scripts accept).
template <class T, class Base = void>
void RegisterClass(lua_State* L, const ClassDesc& desc) {
    QOR_LUA_STACK_CHECK(L, 0);
    if constexpr (std::derived_from<T, engine::Component>) engine::ComponentTypes::Register<T>(desc.path);
    if (desc.membersOnly) {
        auto reg = luart::ClassRegistrar::OpenMembers<T, Base>(L, desc.path);
        AddMembers(reg, desc);
    } else {
        auto reg = luart::ClassRegistrar::Open<T, Base>(L, desc.path, desc.constructor, luart::CallStyle::Direct);
        AddMembers(reg, desc);
    }
    NotePatchSlots(desc);
}

// Registers an enumeration as desc describes. Leaves the stack as it was.
void RegisterEnum(lua_State* L, const EnumDesc& desc);

// A wrapper class: reg registers the class, desc describes it (for reg and the API page), Fns
// holds one function per member (defined beside reg).
#define QOR_BINDING_WRAPPER(Name)      \
    struct Name {                      \
        static void reg(lua_State* L); \
        static const ClassDesc desc;   \
        struct Fns;                    \
    }
// A wrapper of an enumeration.
#define QOR_BINDING_ENUM_WRAPPER(Name) \
    struct Name {                      \
        static void reg(lua_State* L); \
        static const EnumDesc desc;    \
    }

// --- Argument helpers (all throw luart::ArgumentError in Lua's wording) ---

// Raises the error for a call with the wrong number of arguments (ExpectArgs).
[[noreturn]] void ThrowArgCount(lua_State* L, int count);

// Exactly `count` arguments (instance members: the object counts); fewer or more is an error.
// For the body of Call / Form (and luart::BoundCall / Invoke), before it pushes anything.
inline void ExpectArgs(lua_State* L, int count) {
    if (lua_gettop(L) != count) [[unlikely]] ThrowArgCount(L, count);
}

// Byte arrays come as Lua strings (every byte kept) or as byte tables: an array of integers
// 0..255 ({} is the empty array). Overload selection tells them apart: a string is a text
// first, a byte table only ever a byte array.
bool IsByteTable(lua_State* L, int idx) noexcept;
luart::Bytes CheckBytes(lua_State* L, int idx);

// An enumeration value: an integer that names one of `members`.
lua_Integer CheckEnumValue(lua_State* L, int idx, const EnumDesc& desc);

// A native type argument (such as AssetDataBaseWrap.LoadAssetAtPath's `type`): a class table or
// a class name.
bool IsTypeArg(lua_State* L, int idx) noexcept;
void CheckTypeArg(lua_State* L, int idx);

// An index counting from 0 that must be below `count` (children, components, ...).
std::size_t CheckIndex(lua_State* L, int idx, std::size_t count);

// The wrapper that registers the enumeration E (`using type = Lua_...;`), specialised beside the
// fields of that type: their setter refuses a value the enumeration does not name.
template <class E>
struct EnumWrapperOf;

// Getter and setter of the data member M (of a class registered as a value object), for Field
// descriptors: Field<&MemberField<&C::m>::get, &MemberField<&C::m>::set>(...). An enumeration
// member reads as its integer and takes only the integers EnumWrapperOf's wrapper names.
template <auto M>
struct MemberField;
template <class C, class V, V C::*M>
struct MemberField<M> {
    using Class = C;
    using Value = V;
    static int get(lua_State* L) {
        return Call<&MemberField::get>(L, [L] {
            ExpectArgs(L, 1);
            if constexpr (std::is_enum_v<V>)
                luart::Push(L, static_cast<std::int32_t>(luart::Check<C>(L, 1).*M));
            else
                luart::Push(L, luart::Check<C>(L, 1).*M);
            return 1;
        });
    }
    static int set(lua_State* L) {
        return Call<&MemberField::set>(L, [L] {
            ExpectArgs(L, 2);
            C& object = luart::Check<C>(L, 1);
            if constexpr (std::is_enum_v<V>)
                object.*M = static_cast<V>(CheckEnumValue(L, 2, EnumWrapperOf<V>::type::desc));
            else
                object.*M = luart::Check<V>(L, 2);
            return 0;
        });
    }
};

}  // namespace qor::binding

#include "binding/DeducedWrappers.h"
