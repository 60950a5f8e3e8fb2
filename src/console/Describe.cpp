/*
 * Turns a Lua value into display text by recursion: Value chooses a form by type, Table gathers
 * and sorts a table's keys and calls Value again for its entries, and Layout joins the finished
 * pieces. Children are rendered before their parent, so whether a table fits on one line is
 * decided from the final texts of its items. One Describer serves one Describe call, and its path_
 * lists the tables open at the moment, which is what stops a table that contains itself.
 */
#include "console/Describe.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaObject.h"
#include "platform/luart/LuaStack.h"

namespace qor::console {

namespace {

// Lua's reserved words: a string key that is one of them needs brackets.
bool IsReserved(std::string_view s) {
    static constexpr std::string_view kWords[] = {
        "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if",
        "in", "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while"};
    return std::find(std::begin(kWords), std::end(kWords), s) != std::end(kWords);
}

// Tells whether a string key can stand bare before "=": hp_2 can, while 2hp, end and the empty
// string need brackets.
bool IsIdentifier(std::string_view s) {
    // The casts matter: the cctype functions are undefined for negative values, which a plain char
    // above 0x7F can be.
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return !IsReserved(s);
}

// A string as a Lua literal in double quotes, cut after `max` bytes (at a character's start).
std::string Quote(std::string_view s, std::size_t max) {
    std::size_t shown = s.size();
    if (shown > max) {
        // s[shown] is the first byte left out, and while it is a continuation byte the cut would
        // split a character. For "aé" (3 bytes) with max 2, shown drops from 2 to 1, so the é goes
        // as a whole.
        shown = max;
        while (shown > 0 && (static_cast<unsigned char>(s[shown]) & 0xC0) == 0x80) --shown;  // inside a UTF-8 character
    }
    std::string q = "\"";
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': q += "\\\""; break;
            case '\\': q += "\\\\"; break;
            case '\n': q += "\\n"; break;
            case '\r': q += "\\r"; break;
            case '\t': q += "\\t"; break;
            default:
                // Bytes from 0x80 up take the else branch unchanged, so UTF-8 text stays readable.
                if (c < 0x20 || c == 0x7F) {
                    // Three digits, so that a digit after it cannot join the escape.
                    q += fmt::format("\\{:03d}", c);
                } else {
                    q += static_cast<char>(c);
                }
        }
    }
    q += '"';
    // The note stands after the closing quote, so it cannot be taken for content, and it gives the
    // full size, not the part left out.
    if (shown < s.size()) q += fmt::format("... ({} bytes)", s.size());
    return q;
}

// The value's __tostring result when its metatable has one (pushed nothing otherwise).
bool ToStringByMeta(lua_State* L, int idx, std::string& out) {
    QOR_LUA_STACK_CHECK(L, 0);
    // luaL_getmetafield pushes nothing when it finds no field, so this return leaves the stack
    // balanced. A field that is found serves only as a probe and is popped, since luaL_tolstring
    // looks it up again.
    if (luaL_getmetafield(L, idx, "__tostring") == LUA_TNIL) return false;
    lua_pop(L, 1);
    std::size_t len = 0;
    const char* s = luaL_tolstring(L, idx, &len);  // raises when __tostring gives no string
    // Copied before the pop, because Lua may collect the string once it is off the stack.
    out.assign(s, len);
    lua_pop(L, 1);
    return true;
}

// The owning scene object's name of an engine object, or none.
const std::string* EngineObjectName(engine::EngineObject* object) {
    if (auto* so = dynamic_cast<engine::SceneObject*>(object)) return &so->name();
    if (auto* c = dynamic_cast<engine::Component*>(object)) return &c->object().name();
    return nullptr;
}

// Engine boxes are settled in their own branch, so a __tostring of theirs is not asked. A part
// whose owner has no name to show goes on to luaL_tolstring, as do boxes without a type and other
// userdata.
std::string DescribeUserdata(lua_State* L, int idx) {
    if (const luart::ObjectBox* box = luart::ToBox(L, idx); box && box->type) {
        const std::string& cls = box->type->name;
        if (box->kind == luart::ObjectBox::Kind::Engine) {
            engine::EngineObject* object = box->engine.get();
            if (!object) return cls + " (released)";
            if (const std::string* name = EngineObjectName(object)) return cls + " " + Quote(*name, 200);
            return cls;
        }
        if (box->kind == luart::ObjectBox::Kind::Part) {
            engine::EngineObject* owner = box->engine.get();
            if (!owner) return cls + " (released)";
            if (const std::string* name = EngineObjectName(owner)) return cls + " " + Quote(*name, 200);
        }
    }
    std::size_t len = 0;
    const char* s = luaL_tolstring(L, idx, &len);  // __tostring, or "<__name>: 0x..."
    std::string text(s, len);
    lua_pop(L, 1);
    return text;
}

std::string DescribeFunction(lua_State* L, int idx) {
    QOR_LUA_STACK_CHECK(L, 0);
    if (lua_iscfunction(L, idx)) return "function: native";
    lua_Debug ar;
    // lua_getinfo with ">" pops the function it describes, so it gets a copy.
    lua_pushvalue(L, idx);
    lua_getinfo(L, ">S", &ar);
    return fmt::format("function: {}:{}", ar.short_src, ar.linedefined);
}

// One key of a table, with what orders it: integers and floats by value, then strings, then
// booleans, then the rest by their text.
struct Key {
    int rank;          // 0 number, 1 string, 2 boolean, 3 other
    // Booleans use this too, as 0 or 1, which puts false before true.
    lua_Number number;
    std::string text;  // the string, or the other key's text
    // Counted from 1. The key itself stays in a Lua table, so that it can be pushed again with its
    // exact type and identity.
    int slot;          // position in the key list table
};

class Describer {
public:
    Describer(lua_State* L, const DescribeOptions& options) : L_(L), options_(options) {}

    std::string Value(int idx, std::size_t level) {
        // The cases below push values, which would shift what a relative index such as -1 refers
        // to.
        idx = lua_absindex(L_, idx);
        switch (lua_type(L_, idx)) {
            case LUA_TNIL: return "nil";
            case LUA_TBOOLEAN: return lua_toboolean(L_, idx) ? "true" : "false";
            case LUA_TNUMBER: {
                lua_pushvalue(L_, idx);  // a copy: lua_tolstring converts in place
                // Lua's own conversion keeps the subtypes apart: the integer 1 gives "1", the
                // float 1.0 gives "1.0".
                std::string text = lua_tostring(L_, -1);
                lua_pop(L_, 1);
                return text;
            }
            case LUA_TSTRING: {
                std::size_t len = 0;
                const char* s = lua_tolstring(L_, idx, &len);
                return Quote({s, len}, options_.maxString);
            }
            case LUA_TTABLE: return Table(idx, level);
            case LUA_TFUNCTION: return DescribeFunction(L_, idx);
            case LUA_TUSERDATA:
            case LUA_TLIGHTUSERDATA: return DescribeUserdata(L_, idx);
            default: return fmt::format("{}: {}", luaL_typename(L_, idx), lua_topointer(L_, idx));
        }
    }

private:
    // Gives a key as it would be written in a table constructor: hp, ["my key"], [5] or [true].
    std::string KeyText(int idx, std::size_t level) {
        if (lua_type(L_, idx) == LUA_TSTRING) {
            std::size_t len = 0;
            const char* s = lua_tolstring(L_, idx, &len);
            if (IsIdentifier({s, len})) return std::string(s, len);
        }
        return "[" + Value(idx, level) + "]";
    }

    std::string Table(int idx, std::size_t level) {
        QOR_LUA_STACK_CHECK(L_, 0);
        const void* self = lua_topointer(L_, idx);
        // path_ holds only the enclosing tables, so a table met twice side by side, as in {a = t,
        // b = t}, is shown both times.
        if (std::find(path_.begin(), path_.end(), self) != path_.end()) return "<cycle>";
        if (std::string text; ToStringByMeta(L_, idx, text)) return text;
        lua_pushnil(L_);
        // lua_next pushes a key and a value when there is an entry and nothing when there is none,
        // hence the pop of 2 only for the first case. Emptiness is tested before depth, so an
        // empty table is "{}" at any level.
        const bool empty = lua_next(L_, idx) == 0;
        if (!empty) lua_pop(L_, 2);
        if (empty) return "{}";
        // With depth 3, levels 1 to 3 are opened and a non-empty table at level 4 becomes "{...}".
        // With depth 0 even the outermost one does.
        if (level > static_cast<std::size_t>(options_.depth)) return "{...}";
        // Each open level keeps its key list and current entry on the Lua stack during the
        // recursion, so each level asks for room of its own.
        luaL_checkstack(L_, LUA_MINSTACK, "no room to describe a table");

        // The sequence 1..n is shown without keys; every other key sorted after it.
        lua_Integer n = 0;
        // Counts to the first nil instead of asking for the raw length, which may be any border
        // when there are holes: {1, 2, nil, 4} gives n = 2, and the 4 is listed as [4] = 4.
        while (lua_rawgeti(L_, idx, n + 1) != LUA_TNIL) {
            lua_pop(L_, 1);
            ++n;
        }
        lua_pop(L_, 1);
        lua_newtable(L_);  // the other keys, by slot
        const int keys = lua_gettop(L_);
        std::vector<Key> order;
        lua_pushnil(L_);
        while (lua_next(L_, idx) != 0) {
            // Only the value is popped, as lua_next needs the key to find the next entry.
            lua_pop(L_, 1);
            if (lua_isinteger(L_, -1)) {
                const lua_Integer k = lua_tointeger(L_, -1);
                if (k >= 1 && k <= n) continue;
            }
            Key key{3, 0, {}, static_cast<int>(order.size() + 1)};
            // A number key is read with lua_tonumber because lua_tostring would change it to a
            // string in place and confuse lua_next.
            switch (lua_type(L_, -1)) {
                case LUA_TNUMBER: key.rank = 0; key.number = lua_tonumber(L_, -1); break;
                case LUA_TSTRING: key.rank = 1; key.text = lua_tostring(L_, -1); break;
                case LUA_TBOOLEAN: key.rank = 2; key.number = lua_toboolean(L_, -1); break;
                default: break;
            }
            // lua_rawseti pops what it stores, so it gets a copy and the original stays for
            // lua_next.
            lua_pushvalue(L_, -1);
            lua_rawseti(L_, keys, key.slot);
            order.push_back(std::move(key));
        }
        // Pushed before any key is described, so that a table used as a key in itself is marked as
        // a cycle too.
        path_.push_back(self);
        // Waits until the traversal is over, because Value may run a __tostring that adds fields
        // to this table, which lua_next does not allow midway.
        for (Key& key : order) {
            if (key.rank != 3) continue;
            lua_rawgeti(L_, keys, key.slot);
            key.text = Value(-1, level + 1);
            lua_pop(L_, 1);
        }
        // Numbers compare by value, so 2 comes before 10. Being stable, the sort leaves keys that
        // compare equal, such as two with the same text, in traversal order.
        std::stable_sort(order.begin(), order.end(), [](const Key& a, const Key& b) {
            if (a.rank != b.rank) return a.rank < b.rank;
            if (a.rank == 0 || a.rank == 2) return a.number < b.number;
            return a.text < b.text;
        });

        const std::size_t total = static_cast<std::size_t>(n) + order.size();
        // Sequence entries use up the limit first: with n = 25, 10 other keys and a limit of 30, 5
        // of those keys are shown and the last item reads "... (5 more)".
        const std::size_t shown = std::min(total, options_.maxEntries);
        std::vector<std::string> items;
        items.reserve(shown + 1);
        for (std::size_t i = 0; i < shown; ++i) {
            if (i < static_cast<std::size_t>(n)) {
                lua_rawgeti(L_, idx, static_cast<lua_Integer>(i + 1));
                items.push_back(Value(-1, level + 1));
                lua_pop(L_, 1);
                continue;
            }
            // The slot finds the key, whatever place sorting gave it. Its text must be made before
            // lua_rawget, which replaces the key with its value, so that one pop clears both.
            lua_rawgeti(L_, keys, order[i - static_cast<std::size_t>(n)].slot);
            std::string item = KeyText(-1, level + 1) + " = ";
            lua_rawget(L_, idx);
            item += Value(-1, level + 1);
            lua_pop(L_, 1);
            items.push_back(std::move(item));
        }
        if (shown < total) items.push_back(fmt::format("... ({} more)", total - shown));
        path_.pop_back();
        lua_pop(L_, 1);  // the key list
        return Layout(items);
    }

    // One line when it is short and no item spans lines; else one item per line, indented.
    std::string Layout(const std::vector<std::string>& items) const {
        // Counts 2 for the braces and 2 for a separator per item: "a = 1" and "b = 2" give 2 + 7 +
        // 7 = 16, which is compared with the width.
        std::size_t length = 2;
        bool multiLine = false;
        for (const std::string& item : items) {
            length += item.size() + 2;
            multiLine = multiLine || item.find('\n') != std::string::npos;
        }
        std::string text;
        if (!multiLine && length <= options_.width) {
            text = "{";
            for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
            return text + "}";
        }
        text = "{\n";
        for (const std::string& item : items) {
            // Indents every line of an item, not just its first, so a nested table gains two
            // spaces at each enclosing level without Layout knowing the depth.
            std::size_t start = 0;
            for (std::size_t nl; (nl = item.find('\n', start)) != std::string::npos; start = nl + 1)
                text += "  " + item.substr(start, nl - start + 1);
            text += "  " + item.substr(start) + ",\n";
        }
        return text + "}";
    }

    lua_State* L_;
    // A reference, so the options must outlive the Describer; Describe uses it within a single
    // expression.
    const DescribeOptions& options_;
    std::vector<const void*> path_;  // the tables being shown, outermost first (cycle marks)
};

}  // namespace

std::string Describe(lua_State* L, int index, const DescribeOptions& options) {
    QOR_LUA_STACK_CHECK(L, 0);
    return Describer(L, options).Value(index, 1);
}

}  // namespace qor::console
