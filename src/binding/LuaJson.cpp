// The scripts' JSON module: the conversions (LuaJson.h); the wrapper of `json` is in Lua_binding.cpp.
#include "binding/LuaJson.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <lua.hpp>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "platform/luart/LuaStack.h"

namespace qor::binding {

namespace {

namespace od = simdjson::ondemand;

// Only the address identifies the sentinel, and the zero is never read. Convert compares light
// userdata against this address, so any other light userdata is an error rather than a null.
const char kNullSentinel = 0;     // json.null is a light userdata of this address
// As above, the address is what counts: PushJsonArrayMeta uses it as a registry key, which cannot
// collide with string keys there.
const char kArrayMetaKey = 0;     // the registry key of json.array

// ---------------------------------------------------------------------------------- decode

class Decoder {
public:
    // Text and document are kept by reference, so both must outlive the decoder. PushJsonValue
    // holds them as locals around the single PushRoot call.
    Decoder(lua_State* L, const simdjson::padded_string& text, od::document& doc)
        : L_(L), text_(text), doc_(doc) {}

    // Pushes the one value of the document. Arrays and objects recurse through PushValue. A root
    // scalar is read from the document itself, which is why PushScalar is a template.
    void PushRoot() {
        od::json_type type{};
        Check(doc_.type().get(type));
        switch (type) {
            case od::json_type::array: {
                od::array a;
                Check(doc_.get_array().get(a));
                // The root container is level 1, and each container inside it adds one.
                PushArray(a, 1);
                break;
            }
            case od::json_type::object: {
                od::object o;
                Check(doc_.get_object().get(o));
                PushObject(o, 1);
                break;
            }
            default: PushScalar(doc_, type); break;
        }
        const char* rest = nullptr;  // past the value, the parser is out of bounds
        // simdjson reads on demand and does not look past the value by itself. Without this test a
        // text such as "1 2" would decode as 1 and the rest would go unnoticed.
        if (doc_.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) Fail(simdjson::TRAILING_CONTENT);
    }

private:
    // Throws the error with the place the parser stopped at.
    [[noreturn]] void Fail(simdjson::error_code e) {
        const char* at = nullptr;
        std::string where;
        // The location is turned into an offset only if it lies within the text; one past the last
        // byte is still accepted. If no place is found, the message goes out without one.
        if (doc_.current_location().get(at) == simdjson::SUCCESS && at >= text_.data() &&
            at <= text_.data() + text_.size()) {
            where = Place(static_cast<std::size_t>(at - text_.data()));
        } else if (e == simdjson::TRAILING_CONTENT || e == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) {
            where = Place(text_.size());
        }
        // Replaces a place found above: for a missing bracket the useful position is the end of
        // the text, not where the parser stood.
        if (e == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) where = Place(text_.size());  // where it ends
        std::string what;
        switch (e) {
            case simdjson::TRAILING_CONTENT: what = "more than one value (or text after the value)"; break;
            case simdjson::DEPTH_ERROR: what = fmt::format("nesting deeper than {} levels", kJsonMaxDepth); break;
            case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
                what = "the text ends inside an array or object (a ] or } is missing)";
                break;
            case simdjson::INCORRECT_TYPE:
            case simdjson::T_ATOM_ERROR:
            case simdjson::F_ATOM_ERROR:
            case simdjson::N_ATOM_ERROR:
                what = "not a JSON value (values are strings, numbers, objects, arrays, true, false and null)";
                break;
            case simdjson::NUMBER_ERROR: what = "a malformed number"; break;
            default: what = simdjson::error_message(e); break;
        }
        throw std::runtime_error(where.empty() ? "json.decode: " + what : "json.decode: " + where + ": " + what);
    }
    void Check(simdjson::error_code e) {
        if (e != simdjson::SUCCESS) Fail(e);
    }
    // "line L, column C (byte B)", counting from 1 (columns in bytes).
    std::string Place(std::size_t offset) const {
        // For the text "{", a newline, two spaces and "x", the offset of x is 4. One newline
        // precedes it, so the line is 2. That newline is at offset 1, so the column is 4 - 2 + 1 =
        // 3, and the byte is 5.
        const std::string_view before(text_.data(), std::min(offset, text_.size()));
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t lineStart = before.rfind('\n');
        const std::size_t column = offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
        return fmt::format("line {}, column {} (byte {})", line, column, offset + 1);
    }

    void PushValue(od::value v, int depth) {
        if (depth > kJsonMaxDepth) Fail(simdjson::DEPTH_ERROR);
        // Every open level keeps its table on the Lua stack, and an object its pending name too.
        // Lua promises a C function only 20 free slots, so room must be requested again on the way
        // down.
        luaL_checkstack(L_, 4, "json.decode: nesting too deep");
        od::json_type type{};
        Check(v.type().get(type));
        switch (type) {
            case od::json_type::array: {
                od::array a;
                Check(v.get_array().get(a));
                PushArray(a, depth);
                return;
            }
            case od::json_type::object: {
                od::object o;
                Check(v.get_object().get(o));
                PushObject(o, depth);
                return;
            }
            default: PushScalar(v, type); return;
        }
    }

    template <class V>  // od::value or od::document
    void PushScalar(V& v, od::json_type type) {
        switch (type) {
            case od::json_type::number: {
                od::number n;
                Check(v.get_number().get(n));
                // The number's spelling picks the Lua subtype: 1 becomes an integer, 1.0 a float.
                switch (n.get_number_type()) {
                    case od::number_type::signed_integer: lua_pushinteger(L_, n.get_int64()); return;
                    case od::number_type::unsigned_integer:  // beyond Lua's integers: the nearest float
                        // Values from 2^63 up to 2^64 - 1 land here. 9223372036854775808 is exact
                        // as a float, while 18446744073709551615 rounds to 2^64.
                        lua_pushnumber(L_, static_cast<double>(n.get_uint64()));
                        return;
                    default: lua_pushnumber(L_, n.get_double()); return;
                }
            }
            case od::json_type::string: {
                std::string_view s;
                Check(v.get_string().get(s));
                // Lua copies the bytes, so the view into the parser's buffer need not live on.
                // Passing the length keeps an escaped zero character inside the string.
                lua_pushlstring(L_, s.data(), s.size());
                return;
            }
            case od::json_type::boolean: {
                bool b = false;
                Check(v.get_bool().get(b));
                lua_pushboolean(L_, b);
                return;
            }
            case od::json_type::null: {
                bool isNull = false;
                Check(v.is_null().get(isNull));
                // The type is judged from the first character alone, so a misspelt word starting
                // with n also gets this far. Only is_null looks at the whole word.
                if (!isNull) Fail(simdjson::N_ATOM_ERROR);
                PushJsonNull(L_);
                return;
            }
            default: Fail(simdjson::INCORRECT_TYPE);
        }
    }

    // Leaves one new table on the stack. Since null is pushed as json.null and not nil, [7,null]
    // fills keys 1 and 2 and the array keeps its length.
    void PushArray(od::array& a, int depth) {
        if (depth > kJsonMaxDepth) Fail(simdjson::DEPTH_ERROR);
        lua_newtable(L_);
        lua_Integer n = 0;
        for (auto element : a) {
            od::value v;
            Check(std::move(element).get(v));
            PushValue(v, depth + 1);
            // The element is on top with the table below it; storing pops the element, so the
            // table is on top again for the next round. Keys start at 1.
            lua_rawseti(L_, -2, ++n);
        }
        if (n == 0) {  // an empty array stays one when encoded again
            PushJsonArrayMeta(L_);
            lua_setmetatable(L_, -2);
        }
    }

    // Leaves one new table on the stack. An empty object gets no metatable, which is how the
    // encoder tells it from an empty array.
    void PushObject(od::object& o, int depth) {
        if (depth > kJsonMaxDepth) Fail(simdjson::DEPTH_ERROR);
        lua_newtable(L_);
        for (auto member : o) {
            od::field field;
            Check(std::move(member).get(field));
            std::string_view key;
            Check(field.unescaped_key().get(key));
            // The name must be taken before the value, because the parser only moves forward. It
            // waits on the stack under the value until lua_rawset pops both.
            lua_pushlstring(L_, key.data(), key.size());
            PushValue(field.value(), depth + 1);
            lua_rawset(L_, -3);  // a repeated name: the last one wins
        }
    }

    lua_State* L_;
    const simdjson::padded_string& text_;
    od::document& doc_;
};

// ---------------------------------------------------------------------------------- encode

class Encoder {
public:
    explicit Encoder(lua_State* L) : L_(L) {}

    nlohmann::json Convert(int idx) {
        // A relative index such as -1 would point at something else as soon as the conversion
        // pushes a value, so it is made absolute first.
        idx = lua_absindex(L_, idx);
        switch (lua_type(L_, idx)) {
            // Reached only for the outermost value, as a Lua table cannot hold nil.
            case LUA_TNIL: return nullptr;
            case LUA_TBOOLEAN: return lua_toboolean(L_, idx) != 0;
            case LUA_TNUMBER: {
                // Integers and floats stay apart, so 1 is written as 1 and the float 1.0 as 1.0.
                if (lua_isinteger(L_, idx)) return static_cast<std::int64_t>(lua_tointeger(L_, idx));
                const double d = lua_tonumber(L_, idx);
                if (!std::isfinite(d))
                    Fail(fmt::format("{} has no JSON form (JSON numbers are finite)",
                                     std::isnan(d) ? "NaN" : "infinity"));
                return d;
            }
            case LUA_TSTRING: {
                std::size_t n = 0;
                const char* s = lua_tolstring(L_, idx, &n);
                if (!simdjson::validate_utf8(s, n)) Fail("the string is not UTF-8 text");
                return std::string(s, n);
            }
            case LUA_TLIGHTUSERDATA:
                if (lua_touserdata(L_, idx) == &kNullSentinel) return nullptr;
                break;
            case LUA_TTABLE: return Table(idx);
            default: break;
        }
        Fail(fmt::format("a {} has no JSON form (use tables, strings, numbers, booleans and json.null)",
                         luaL_typename(L_, idx)));
    }

private:
    // Joins the steps still on path_ when the error occurs. They are popped only after a value
    // succeeds, so they lead exactly to the failing one.
    [[noreturn]] void Fail(const std::string& what) const {
        std::string path = "$";
        for (const std::string& step : path_) path += step;
        throw std::runtime_error("json.encode: " + path + ": " + what);
    }

    // Walks the table twice: first over the keys alone to decide between array and object, then
    // over the values to convert them. All access is raw, so metamethods play no part.
    nlohmann::json Table(int idx) {
        const void* self = lua_topointer(L_, idx);
        // Only the tables enclosing this one are in open_. A table that is referenced twice side
        // by side is therefore no cycle and is written out twice.
        if (std::find(open_.begin(), open_.end(), self) != open_.end())
            Fail("the table contains itself (a cycle): JSON has no references; encode a copy without the cycle");
        // With 512 tables already open, this one would be level 513.
        if (open_.size() >= static_cast<std::size_t>(kJsonMaxDepth))
            Fail(fmt::format("nesting deeper than {} levels", kJsonMaxDepth));
        luaL_checkstack(L_, 4, "json.encode: nesting too deep");
        open_.push_back(self);

        // What the keys say: integers 1..n make an array, strings an object.
        lua_Integer count = 0, integers = 0, maxIndex = 0;
        bool strings = false, others = false;
        lua_pushnil(L_);
        while (lua_next(L_, idx) != 0) {
            // Drops the value and leaves the key on top, where the tests below read it and the
            // next lua_next needs it.
            lua_pop(L_, 1);
            ++count;
            if (lua_type(L_, -1) == LUA_TSTRING) {
                strings = true;
            } else if (lua_isinteger(L_, -1) && lua_tointeger(L_, -1) >= 1) {
                ++integers;
                // Lua stores a float key with an integral value as an integer, so t[2.0] counts as
                // index 2. Keys such as 0, -1, 1.5 or true fall to the last branch.
                maxIndex = std::max(maxIndex, lua_tointeger(L_, -1));
            } else {
                others = true;
            }
        }
        if (others)
            Fail("a table key that is neither a string nor an array index 1, 2, ... (JSON object names are strings)");
        if (strings && integers > 0)
            Fail("the table mixes array elements and named members: JSON has one or the other");

        nlohmann::json out;
        if (count == 0) {
            // Without keys nothing shows the kind, so the metatable decides. It is consulted only
            // here: a marked table that has elements is judged by its keys.
            out = IsArrayMarked(idx) ? nlohmann::json::array() : nlohmann::json::object();
        } else if (!strings) {
            // The keys are distinct integers from 1 up, so the largest equals their number only if
            // there is no gap. Keys 1, 2 and 4 give a count of 3 but a maximum of 4, and are
            // refused.
            if (maxIndex != count)
                Fail(fmt::format("a sparse array ({} elements up to index {}): fill the gaps with json.null", count,
                                 maxIndex));
            out = nlohmann::json::array();
            // Goes by index, since lua_next promises no order. The path step uses Lua's numbering,
            // so the first element is [1].
            for (lua_Integer i = 1; i <= count; ++i) {
                lua_rawgeti(L_, idx, i);
                path_.push_back(fmt::format("[{}]", i));
                out.push_back(Convert(-1));
                path_.pop_back();
                lua_pop(L_, 1);
            }
        } else {
            out = nlohmann::json::object();
            lua_pushnil(L_);
            while (lua_next(L_, idx) != 0) {
                std::size_t n = 0;
                const char* key = lua_tolstring(L_, -2, &n);  // a string key: lua_next stays valid
                std::string name(key, n);
                path_.push_back(IsPlainName(name) ? "." + name : fmt::format("[{}]", nlohmann::json(name).dump()));
                if (!simdjson::validate_utf8(key, n)) Fail("the member name is not UTF-8 text");
                // The value is on top and its key below it. The nested conversion must leave the
                // stack as it found it, or the next lua_next would start from a wrong key.
                out[name] = Convert(-1);
                path_.pop_back();
                lua_pop(L_, 1);
            }
        }
        // Takes the table off the open list so that a sibling may refer to it again. After an
        // error this is skipped, which does no harm because the encoder is used for one conversion
        // only.
        open_.pop_back();
        return out;
    }

    bool IsArrayMarked(int idx) {
        // Nothing is pushed when there is no metatable, so this early return leaves the stack
        // balanced.
        if (!lua_getmetatable(L_, idx)) return false;
        PushJsonArrayMeta(L_);
        // Compares identity, not the __name field: another metatable with the same name does not
        // mark an array.
        const bool marked = lua_rawequal(L_, -1, -2) != 0;
        lua_pop(L_, 2);
        return marked;
    }

    // Decides how a member appears in an error path: x1 is written as .x1, while an empty name, 1x
    // or one with a space goes into quoted brackets. The casts are needed because isdigit and
    // isalnum are undefined for negative char values.
    static bool IsPlainName(const std::string& name) {
        if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
        return std::all_of(name.begin(), name.end(),
                           [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    }

    lua_State* L_;
    std::vector<const void*> open_;   // the tables being converted, outermost first
    std::vector<std::string> path_;   // ".name" and "[i]" steps to the value being converted
};

}  // namespace

// Light userdata are equal when their addresses are, so each push yields the same json.null. The
// cast only satisfies Lua's signature; nothing is written through the pointer.
void PushJsonNull(lua_State* L) { lua_pushlightuserdata(L, const_cast<char*>(&kNullSentinel)); }

void PushJsonArrayMeta(lua_State* L) {
    QOR_LUA_STACK_CHECK(L, 1);
    // Creates the metatable on first use and finds it in the registry afterwards. There is thus
    // one per Lua state, which the identity test in IsArrayMarked relies on.
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kArrayMetaKey) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushliteral(L, "json.array");
    lua_setfield(L, -2, "__name");
    // The registry entry consumes this copy, and the original stays on the stack as the result.
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kArrayMetaKey);
}

void PushJsonValue(lua_State* L, std::string_view text) {
    QOR_LUA_STACK_CHECK(L, 1);
    // simdjson may read some bytes past the end of its input, so the text is copied into a buffer
    // with padding. This buffer and the parser must both outlive the document.
    const simdjson::padded_string padded(text);
    od::parser parser(simdjson::SIMDJSON_MAXSIZE_BYTES);
    // The parser is given 513 levels, one more than the decoder's own limit.
    if (parser.allocate(padded.size(), kJsonMaxDepth + 1) != simdjson::SUCCESS)
        throw std::runtime_error("json.decode: no memory for a text of " + std::to_string(text.size()) + " bytes");
    od::document doc;
    // This step indexes the whole text and checks its encoding, so these errors come before
    // anything is pushed. Other syntax errors appear only as the decoder walks the values, and
    // those carry a place.
    if (const auto e = parser.iterate(padded).get(doc)) {
        if (e == simdjson::EMPTY) throw std::runtime_error("json.decode: the text is empty (no JSON value)");
        if (e == simdjson::UTF8_ERROR) throw std::runtime_error("json.decode: the text is not UTF-8 (JSON text is)");
        throw std::runtime_error(std::string("json.decode: ") + simdjson::error_message(e));
    }
    Decoder(L, padded, doc).PushRoot();
}

std::string EncodeJsonValue(lua_State* L, int idx, int indent) {
    QOR_LUA_STACK_CHECK(L, 0);
    // The whole value is converted before any text is written, so a failure yields no partial
    // output.
    const nlohmann::json value = Encoder(L).Convert(idx);
    // An indent of 0 still breaks lines, only without leading spaces.
    return indent < 0 ? value.dump() : value.dump(indent);
}

}  // namespace qor::binding
