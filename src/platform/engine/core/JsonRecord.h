// The engine's JSON reader for plain records. A record type lists its members once:
//
//     struct Detail {
//         std::string name;
//         std::int64_t size = 0;
//         static constexpr auto JsonFields() {
//             return std::tuple{json::Member("name", &Detail::name), json::Member("size", &Detail::size)};
//         }
//     };
//     std::optional<Detail> d = json::FromJson<Detail>(text);
//
// Rules: the text holds one object; member names match field names exactly (letter case
// included); unknown members are ignored; a missing or null member leaves the field as the
// record's constructor set it; enumerations are integers; arrays of records are arrays of
// objects. A member of the wrong type, an integer out of the field's range, or text that is not
// JSON is a JsonError naming the member path ("packs[2].details[0].size").
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/engine/core/Errors.h"

namespace qor::engine::json {

class JsonError : public PlatformError {
public:
    explicit JsonError(const std::string& message) : PlatformError(ErrorKind::InvalidArgument, message) {}
};

// Where a value sits in the document, for error texts; built on the stack while reading.
struct Path {
    const Path* parent = nullptr;
    std::string_view key;  // member name, or empty for an array element
    size_t index = 0;      // array index when key is empty
    std::string Render() const;
};

// A view of one JSON value, valid only while its document is being read.
class Value {
public:
    enum class Kind { Null, Bool, Int64, Uint64, Double, String, Array, Object };

    Kind kind() const;
    bool asBool() const;
    std::int64_t asInt64() const;
    std::uint64_t asUint64() const;
    double asDouble() const;
    std::string_view asString() const;

    template <typename F>  // f(const Value&)
    void forEachElement(F&& f) const {
        eachElement([](void* ctx, const Value& v) { (*static_cast<F*>(ctx))(v); }, &f);
    }
    template <typename F>  // f(std::string_view key, const Value&)
    void forEachMember(F&& f) const {
        eachMember([](void* ctx, std::string_view k, const Value& v) { (*static_cast<F*>(ctx))(k, v); }, &f);
    }

    static const char* KindName(Kind k);

private:
    friend struct Access;
    using ElementFn = void (*)(void*, const Value&);
    using MemberFn = void (*)(void*, std::string_view, const Value&);
    void eachElement(ElementFn fn, void* ctx) const;
    void eachMember(MemberFn fn, void* ctx) const;

    alignas(8) unsigned char raw_[16];  // the parser's element handle
};

// Parses `text` and hands its root to `fn`. Returns false (fn not called) when the text is
// empty or only white space; throws JsonError when it is not JSON.
template <typename F>
bool WithDocument(std::string_view text, F&& fn);

[[noreturn]] void ThrowTypeError(const Path& path, const char* expected, Value::Kind got);

template <typename T, typename M>
struct Field {
    std::string_view name;
    M T::*member;
};
template <typename T, typename M>
constexpr Field<T, M> Member(std::string_view name, M T::*member) {
    return {name, member};
}

template <typename T>
concept Record = requires { T::JsonFields(); };

template <typename T>
struct IsVector : std::false_type {};
template <typename U, typename A>
struct IsVector<std::vector<U, A>> : std::true_type {};

template <typename T>
void Read(const Value& v, T& out, const Path& path);

template <Record T>
void ReadRecord(const Value& v, T& out, const Path& path) {
    if (v.kind() != Value::Kind::Object) ThrowTypeError(path, "an object", v.kind());
    constexpr auto fields = T::JsonFields();
    v.forEachMember([&](std::string_view key, const Value& member) {
        std::apply(
            [&](const auto&... f) {
                ((f.name == key ? (Read(member, out.*(f.member), Path{&path, f.name, 0}), 0) : 0), ...);
            },
            fields);
    });
}

template <typename T>
void Read(const Value& v, T& out, const Path& path) {
    using K = Value::Kind;
    if (v.kind() == K::Null) return;
    if constexpr (std::is_same_v<T, bool>) {
        if (v.kind() != K::Bool) ThrowTypeError(path, "a boolean", v.kind());
        out = v.asBool();
    } else if constexpr (std::is_enum_v<T>) {
        std::underlying_type_t<T> raw{};
        Read(v, raw, path);
        out = static_cast<T>(raw);
    } else if constexpr (std::is_integral_v<T>) {
        if (v.kind() == K::Int64) {
            std::int64_t x = v.asInt64();
            if constexpr (std::is_signed_v<T>) {
                if (x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max())
                    ThrowTypeError(path, "an integer in range", v.kind());
            } else if (x < 0 || static_cast<std::uint64_t>(x) > std::numeric_limits<T>::max()) {
                ThrowTypeError(path, "an integer in range", v.kind());
            }
            out = static_cast<T>(x);
        } else if (v.kind() == K::Uint64) {
            std::uint64_t x = v.asUint64();
            if (x > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                ThrowTypeError(path, "an integer in range", v.kind());
            out = static_cast<T>(x);
        } else {
            ThrowTypeError(path, "an integer", v.kind());
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        switch (v.kind()) {
            case K::Int64: out = static_cast<T>(v.asInt64()); break;
            case K::Uint64: out = static_cast<T>(v.asUint64()); break;
            case K::Double: out = static_cast<T>(v.asDouble()); break;
            default: ThrowTypeError(path, "a number", v.kind());
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (v.kind() != K::String) ThrowTypeError(path, "a string", v.kind());
        out = std::string(v.asString());
    } else if constexpr (IsVector<T>::value) {
        if (v.kind() != K::Array) ThrowTypeError(path, "an array", v.kind());
        out.clear();
        size_t i = 0;
        v.forEachElement([&](const Value& e) {
            out.emplace_back();
            Read(e, out.back(), Path{&path, {}, i++});
        });
    } else if constexpr (Record<T>) {
        ReadRecord(v, out, path);
    } else {
        static_assert(sizeof(T) == 0, "no JSON mapping for this field type");
    }
}

// Reads one record. Empty or blank text gives no record; anything else that is not a JSON
// object of the record's shape throws JsonError.
template <Record T>
std::optional<T> FromJson(std::string_view text) {
    std::optional<T> result;
    WithDocument(text, [&](const Value& root) {
        T rec{};
        ReadRecord(root, rec, Path{});
        result = std::move(rec);
    });
    return result;
}

// Implementation detail of WithDocument: parses and calls back through a plain function pointer.
bool ParseDocument(std::string_view text, void (*fn)(void*, const Value&), void* ctx);

template <typename F>
bool WithDocument(std::string_view text, F&& fn) {
    return ParseDocument(text, [](void* ctx, const Value& v) { (*static_cast<std::remove_reference_t<F>*>(ctx))(v); },
                         &fn);
}

}  // namespace qor::engine::json
