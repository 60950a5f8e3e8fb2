/*
 * Puts simdjson's DOM parser behind the plain Value handle, so that code including the header
 * needs no simdjson. ParseDocument parses the text and passes the root to a callback; from there
 * the record templates walk down through kind(), the as… getters and the two each… functions. The
 * handles point into the parser's memory, which lives only as long as the ParseDocument call.
 */
#include "platform/engine/core/JsonRecord.h"

#include <cstring>

#include <simdjson.h>

namespace qor::engine::json {

// Converts between Value and simdjson's element by copying bytes. The two assertions keep that
// valid: a simdjson whose element outgrew raw_ or stopped being trivially copyable fails to
// compile.
struct Access {
    static Value Wrap(const simdjson::dom::element& e) {
        static_assert(sizeof(simdjson::dom::element) <= sizeof(Value::raw_));
        static_assert(std::is_trivially_copyable_v<simdjson::dom::element>);
        Value v;
        std::memcpy(v.raw_, &e, sizeof e);
        return v;
    }
    static simdjson::dom::element Unwrap(const Value& v) {
        simdjson::dom::element e;
        std::memcpy(&e, v.raw_, sizeof e);
        return e;
    }
};

std::string Path::Render() const {
    if (!parent) return "(root)";
    // The root adds no text of its own. For the first size in the third pack, the recursion yields
    // "packs", "packs[2]", "packs[2].details", "packs[2].details[0]" and then
    // "packs[2].details[0].size".
    std::string base = parent->parent ? parent->Render() : std::string();
    if (key.empty()) return base + "[" + std::to_string(index) + "]";
    return base.empty() ? std::string(key) : base + "." + std::string(key);
}

const char* Value::KindName(Kind k) {
    switch (k) {
        case Kind::Null: return "null";
        case Kind::Bool: return "a boolean";
        case Kind::Int64:
        case Kind::Uint64: return "an integer";
        case Kind::Double: return "a number";
        case Kind::String: return "a string";
        case Kind::Array: return "an array";
        case Kind::Object: return "an object";
    }
    return "?";
}

void ThrowTypeError(const Path& path, const char* expected, Value::Kind got) {
    throw JsonError("JSON member " + path.Render() + ": expected " + expected + ", got " + Value::KindName(got));
}

Value::Kind Value::kind() const {
    using T = simdjson::dom::element_type;
    switch (Access::Unwrap(*this).type()) {
        case T::NULL_VALUE: return Kind::Null;
        case T::BOOL: return Kind::Bool;
        case T::INT64: return Kind::Int64;
        case T::UINT64: return Kind::Uint64;
        case T::DOUBLE: return Kind::Double;
        case T::STRING: return Kind::String;
        case T::ARRAY: return Kind::Array;
        case T::OBJECT: return Kind::Object;
    }
    return Kind::Null;
}

// None of these getters checks the type: value_unsafe skips the error, so call kind() first, as
// Read does.
bool Value::asBool() const { return Access::Unwrap(*this).get_bool().value_unsafe(); }
std::int64_t Value::asInt64() const { return Access::Unwrap(*this).get_int64().value_unsafe(); }
std::uint64_t Value::asUint64() const { return Access::Unwrap(*this).get_uint64().value_unsafe(); }
double Value::asDouble() const { return Access::Unwrap(*this).get_double().value_unsafe(); }
std::string_view Value::asString() const { return Access::Unwrap(*this).get_string().value_unsafe(); }

void Value::eachElement(ElementFn fn, void* ctx) const {
    // Copied out first: ranging over the temporary result would leave a dangling reference.
    const simdjson::dom::array array = Access::Unwrap(*this).get_array().value_unsafe();
    for (simdjson::dom::element e : array) fn(ctx, Access::Wrap(e));
}

void Value::eachMember(MemberFn fn, void* ctx) const {
    const simdjson::dom::object object = Access::Unwrap(*this).get_object().value_unsafe();
    // A repeated key is visited each time, in document order, so with {"a":1,"a":2} a record's
    // field ends as 2.
    for (simdjson::dom::key_value_pair kv : object) fn(ctx, kv.key, Access::Wrap(kv.value));
}

bool ParseDocument(std::string_view text, void (*fn)(void*, const Value&), void* ctx) {
    // Blank text is told apart before parsing, since simdjson would report it as an error.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return false;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (auto err = parser.parse(text.data(), text.size()).get(root))
        throw JsonError(std::string("invalid JSON: ") + simdjson::error_message(err));
    // The parser dies on return: fn must copy what it keeps, strings included.
    fn(ctx, Access::Wrap(root));
    return true;
}

}  // namespace qor::engine::json
