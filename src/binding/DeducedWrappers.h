// Wrappers deduced from member pointers: a descriptor names the member, its C++ pointer and its
// doc text, and the template writes the wrapper (a dedicated function per member, the patch
// point, the argument count and type checks, the conversions) and the member's signature for
// the API page, so the page takes its types from the code that converts them.
//
//   Static<&IOEx::ExistFile>("ExistFile", "path")                 static function
//   Method<&QorFilePacker::GetFile>("GetFile", "infn")            instance function
//   PropertyOf<&SceneObject::name, &SceneObject::SetName>("name", "")   getter, setter (or nullptr)
//   FieldOf<&AssetFile::md5>("md5", "")                           data member, read-write
//   StaticFieldOf<&Reloader::InReload>("InReload", "true while a reload runs")
//
// Doc text of a function: the names of its Lua positions after the object, separated by ", "
// (a vector takes three: "x, y, z"), then optionally " → " and the names of the results, then
// optionally ": " and a note. Of a field or property: a note. Types in the page: "text",
// "integer", "number", "boolean", "byte array", ..., a registered class by its Lua path; "or
// nil" where nil passes (pointers, shared objects, optionals).
//
// Parameters are checked from left to right (the first bad one is reported); a glm::vec3 takes
// three numbers and a result glm::vec3 gives three (a std::array<float, N>: N); a byte-array parameter also takes a byte
// table (CheckBytes).
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>
#include <lua.hpp>

#include "binding/WrapperSupport.h"

namespace qor::binding {

// --- Signatures for the API page ---

// One C++ type as the scripts see it.
struct TypeDoc {
    const char* text = nullptr;             // "text", "integer", ...; null: the class `cls`
    const std::type_info* cls = nullptr;    // an object's class; null for plain values
    bool orNil = false;                     // nil passes / may come back
    std::uint8_t width = 1;                 // Lua positions it takes (a vector: 3)
};

struct Signature {
    std::span<const TypeDoc> params;   // after the object, in order
    std::span<const TypeDoc> results;  // empty: no result
};

namespace deduce {

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<engine::Ref<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
// Numbers returned together as several results (GoUtil.GetSpaceCellParam's eight).
template <class T>
struct IsNumberArray : std::false_type {};
template <std::size_t N>
struct IsNumberArray<std::array<float, N>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class T>
struct IsFunction : std::false_type {};
template <class S>
struct IsFunction<std::function<S>> : std::true_type {};

template <class T>
constexpr TypeDoc DocOf() {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, bool>) {
        return {"boolean"};
    } else if constexpr (std::is_enum_v<V>) {
        return {"integer"};
    } else if constexpr (std::is_integral_v<V>) {
        if constexpr (sizeof(V) < 8) return {"integer"};
        else if constexpr (std::is_unsigned_v<V>) return {"64-bit unsigned integer"};
        else return {"64-bit integer"};
    } else if constexpr (std::is_floating_point_v<V>) {
        return {"number"};
    } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view> ||
                         std::is_same_v<V, const char*>) {
        return {"text"};
    } else if constexpr (std::is_same_v<V, luart::Bytes> || std::is_same_v<V, std::span<const std::uint8_t>>) {
        return {"byte array"};
    } else if constexpr (std::is_same_v<V, luart::TextArray>) {
        return {"text array"};
    } else if constexpr (std::is_same_v<V, glm::vec3>) {
        return {"number", nullptr, false, 3};
    } else if constexpr (IsNumberArray<V>::value) {
        return {"number", nullptr, false, static_cast<std::uint8_t>(std::tuple_size_v<V>)};
    } else if constexpr (std::is_same_v<V, luart::LuaFunctionRef> || IsFunction<V>::value) {
        return {"function"};
    } else if constexpr (std::is_same_v<V, luart::LuaTableRef> || IsMap<V>::value) {
        return {"table"};
    } else if constexpr (IsVector<V>::value) {
        return {"array table"};
    } else if constexpr (std::is_same_v<V, luart::LuaRef> || std::is_same_v<V, std::any>) {
        return {"any value"};
    } else if constexpr (std::is_pointer_v<V>) {
        return {nullptr, &typeid(std::remove_cv_t<std::remove_pointer_t<V>>), true};
    } else if constexpr (IsSharedPtr<V>::value || IsRef<V>::value) {
        return {nullptr, &typeid(typename V::element_type), true};
    } else if constexpr (IsOptional<V>::value) {
        TypeDoc d = DocOf<typename V::value_type>();
        d.orNil = true;
        return d;
    } else {
        static_assert(std::is_class_v<V>, "no Lua shape for this type");
        return {nullptr, &typeid(V)};
    }
}

template <class... T>
inline constexpr std::array<TypeDoc, sizeof...(T)> kDocs{DocOf<T>()...};

template <class R, class... A>
inline constexpr Signature kSignature{
    std::span<const TypeDoc>(kDocs<A...>),
    std::is_void_v<R> ? std::span<const TypeDoc>() : std::span<const TypeDoc>(kDocs<std::conditional_t<std::is_void_v<R>, int, R>>)};

// --- Arguments and results ---

// T as a parameter: how many Lua positions it takes and how it is read.
template <class V>
struct ArgValue {
    static constexpr int width = 1;
    static decltype(auto) Get(lua_State* L, int idx) { return luart::Check<V>(L, idx); }
};
template <>
struct ArgValue<glm::vec3> {
    static constexpr int width = 3;
    static glm::vec3 Get(lua_State* L, int idx) {
        const float x = luart::Check<float>(L, idx);
        const float y = luart::Check<float>(L, idx + 1);
        return {x, y, luart::Check<float>(L, idx + 2)};
    }
};
template <>
struct ArgValue<luart::Bytes> {
    static constexpr int width = 1;
    static luart::Bytes Get(lua_State* L, int idx) { return CheckBytes(L, idx); }
};
template <>
struct ArgValue<std::span<const std::uint8_t>> : ArgValue<luart::Bytes> {};
template <class T>
using Arg = ArgValue<std::remove_cvref_t<T>>;
// What a parameter is held as between its check and the call: a value, or the object itself.
template <class T>
using Held = decltype(Arg<T>::Get(nullptr, 0));

template <class... A>
constexpr int Width() {
    return (0 + ... + Arg<A>::width);
}

// The Lua position of each parameter, from `first` on.
template <class... A>
constexpr std::array<int, sizeof...(A)> Positions(int first) {
    std::array<int, sizeof...(A)> out{};
    [[maybe_unused]] int at = first;
    [[maybe_unused]] std::size_t i = 0;
    ((out[i++] = at, at += Arg<A>::width), ...);
    return out;
}

// The parameters read from `first` on, left to right (a braced list is evaluated in order).
template <class... A, std::size_t... I>
std::tuple<Held<A>...> ReadArgs([[maybe_unused]] lua_State* L, int first, std::index_sequence<I...>) {
    [[maybe_unused]] const std::array<int, sizeof...(A)> at = Positions<A...>(first);
    return std::tuple<Held<A>...>{Arg<A>::Get(L, at[I])...};
}
template <class... A>
std::tuple<Held<A>...> ReadArgs(lua_State* L, int first) {
    return ReadArgs<A...>(L, first, std::index_sequence_for<A...>{});
}

// Pushes a result; gives how many values.
template <class R>
int PushResult(lua_State* L, const R& r) {
    using V = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<V, glm::vec3>) {
        lua_pushnumber(L, r.x);
        lua_pushnumber(L, r.y);
        lua_pushnumber(L, r.z);
        return 3;
    } else if constexpr (IsNumberArray<V>::value) {
        for (const float f : r) lua_pushnumber(L, f);
        return static_cast<int>(r.size());
    } else {
        luart::Push(L, r);
        return 1;
    }
}

// Calls f with the held arguments and pushes what it returns.
template <class R, class F, class Args>
int CallAndPush(lua_State* L, F&& f, Args&& args) {
    if constexpr (std::is_void_v<R>) {
        std::apply(std::forward<F>(f), std::forward<Args>(args));
        return 0;
    } else {
        return PushResult<R>(L, std::apply(std::forward<F>(f), std::forward<Args>(args)));
    }
}

// --- The shapes of callable members ---

template <class F>
struct Callable;
template <class R, class... A>
struct Callable<R (*)(A...)> {
    using Result = R;
    static constexpr bool member = false;
    static constexpr int width = Width<A...>();
    static constexpr const Signature* sig = &kSignature<R, A...>;
    template <auto F>
    static int Run(lua_State* L, int first) {
        auto args = ReadArgs<A...>(L, first);
        return CallAndPush<R>(L, [](Held<A>&&... a) -> R { return F(std::forward<Held<A>>(a)...); }, std::move(args));
    }
};
template <class R, class... A>
struct Callable<R (*)(A...) noexcept> : Callable<R (*)(A...)> {};
template <class C, class R, class... A>
struct MemberCallable {
    using Class = C;
    using Result = R;
    static constexpr bool member = true;
    static constexpr int width = Width<A...>();
    static constexpr const Signature* sig = &kSignature<R, A...>;
    template <auto F>
    static int Run(lua_State* L, int first) {
        C& self = luart::Check<C>(L, first - 1);
        auto args = ReadArgs<A...>(L, first);
        return CallAndPush<R>(
            L, [&self](Held<A>&&... a) -> R { return (self.*F)(std::forward<Held<A>>(a)...); }, std::move(args));
    }
};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...)> : MemberCallable<C, R, A...> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) const> : MemberCallable<C, R, A...> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) noexcept> : MemberCallable<C, R, A...> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) const noexcept> : MemberCallable<C, R, A...> {};

// The wrapper of F. Role tells apart the wrappers (and patch slots) of one C++ member used as
// two script members (a function and a getter).
// A static getter is called with the class table first, which it passes over.
enum class Role { Function, Getter, Setter, StaticGetter };

template <auto F, Role R = Role::Function>
struct Wrapper {
    using Shape = Callable<decltype(F)>;
    static int fn(lua_State* L) {
        return Call<&Wrapper::fn>(L, [L] {
            constexpr int objects = Shape::member || R == Role::StaticGetter ? 1 : 0;
            ExpectArgs(L, objects + Shape::width);
            return Shape::template Run<F>(L, 1 + objects);
        });
    }
};

// Accessors of a static variable (called with the class table first).
template <auto P>
struct StaticVar;
template <class V, V* P>
struct StaticVar<P> {
    static int get(lua_State* L) {
        return Call<&StaticVar::get>(L, [L] {
            ExpectArgs(L, 1);
            return PushResult<V>(L, *P);
        });
    }
    static int set(lua_State* L) {
        return Call<&StaticVar::set>(L, [L] {
            ExpectArgs(L, 2);
            *P = luart::Check<V>(L, 2);
            return 0;
        });
    }
};

// The setter wrapper of a property; none for nullptr.
template <auto S>
struct SetterOf {
    static constexpr lua_CFunction fn = &Wrapper<S, Role::Setter>::fn;
};
template <>
struct SetterOf<nullptr> {
    static constexpr lua_CFunction fn = nullptr;
};

template <class V>
inline constexpr Signature kValueSignature{std::span<const TypeDoc>(), std::span<const TypeDoc>(kDocs<V>)};

}  // namespace deduce

// --- Constructors ---

// The constructor of a class T from the Lua values of A... (T's own constructor of them, else
// an aggregate initialised from them in order), for ClassDesc: `&Constructor<T>::fn, &PatchSlotOf<&Constructor<T>::fn>`.
template <class T, class... A>
struct Constructor {
    static int fn(lua_State* L) {
        return Call<&Constructor::fn>(L, [L] {
            ExpectArgs(L, deduce::Width<A...>());
            if constexpr (sizeof...(A) == 0) {
                luart::Push(L, std::make_shared<T>());
            } else {
                auto args = deduce::ReadArgs<A...>(L, 1);
                luart::Push(L, std::apply([](deduce::Held<A>&&... a) {
                    // A class with a constructor of these arguments is built in place (it need
                    // not be movable); an aggregate is initialised from them.
                    if constexpr (std::is_constructible_v<T, deduce::Held<A>&&...>)
                        return std::make_shared<T>(std::forward<deduce::Held<A>>(a)...);
                    else
                        return std::make_shared<T>(T{std::forward<deduce::Held<A>>(a)...});
                }, std::move(args)));
            }
            return 1;
        });
    }
};

// --- Descriptors ---

template <auto F>
constexpr MemberDesc Static(const char* name, const char* doc) {
    static_assert(!deduce::Callable<decltype(F)>::member, "a member function: use Method");
    constexpr lua_CFunction fn = &deduce::Wrapper<F>::fn;
    return {name, MemberKind::Function, kStatic, fn, nullptr, nullptr, &PatchSlotOf<fn>, nullptr, doc,
            deduce::Callable<decltype(F)>::sig};
}

template <auto F>
constexpr MemberDesc Method(const char* name, const char* doc) {
    static_assert(deduce::Callable<decltype(F)>::member, "no member function: use Static");
    constexpr lua_CFunction fn = &deduce::Wrapper<F>::fn;
    return {name, MemberKind::Function, kInstance, fn, nullptr, nullptr, &PatchSlotOf<fn>, nullptr, doc,
            deduce::Callable<decltype(F)>::sig};
}

// An instance property from a getter member function and a setter (or nullptr: read-only).
template <auto G, auto S = nullptr>
constexpr MemberDesc PropertyOf(const char* name, const char* doc) {
    constexpr lua_CFunction get = &deduce::Wrapper<G, deduce::Role::Getter>::fn;
    constexpr lua_CFunction set = deduce::SetterOf<S>::fn;
    return {name, MemberKind::Property, kInstance, nullptr, get, set, SlotOf<get>(), SlotOf<set>(), doc,
            &deduce::kValueSignature<typename deduce::Callable<decltype(G)>::Result>};
}

// A read-only static property from a static function without parameters.
template <auto G>
constexpr MemberDesc StaticPropertyOf(const char* name, const char* doc, MemberKind kind = MemberKind::Property) {
    static_assert(!deduce::Callable<decltype(G)>::member && deduce::Callable<decltype(G)>::width == 0);
    constexpr lua_CFunction get = &deduce::Wrapper<G, deduce::Role::StaticGetter>::fn;
    return {name, kind, kStatic, nullptr, get, nullptr, SlotOf<get>(), nullptr, doc,
            &deduce::kValueSignature<typename deduce::Callable<decltype(G)>::Result>};
}

// A read-write data member of an instance (value or engine object).
template <auto M>
constexpr MemberDesc FieldOf(const char* name, const char* doc) {
    using MF = MemberField<M>;
    return {name, MemberKind::Field, kInstance, nullptr, &MF::get, &MF::set, SlotOf<&MF::get>(),
            SlotOf<&MF::set>(), doc, &deduce::kValueSignature<typename MF::Value>};
}

// A static variable as a static field, read-write or read-only.
template <auto P>
constexpr MemberDesc StaticFieldOf(const char* name, const char* doc, bool writable = true) {
    using SV = deduce::StaticVar<P>;
    return {name,
            MemberKind::Field,
            kStatic,
            nullptr,
            &SV::get,
            writable ? &SV::set : nullptr,
            SlotOf<&SV::get>(),
            writable ? SlotOf<&SV::set>() : nullptr,
            doc,
            &deduce::kValueSignature<std::remove_pointer_t<decltype(P)>>};
}

}  // namespace qor::binding
