// The scripts' JSON module from Lua: round trips keep arrays, objects, null, integers and floats
// apart; bad text and values that have no JSON form are errors saying where.
#include <gtest/gtest.h>

#include "BindingFixture.h"

namespace qor::binding::test {
namespace {

using JsonTest = BindingTest;

// Integers and floats are kept apart by Lua subtype, not just by value. -9007199254740993 is
// -(2^53 + 1), which a double cannot hold, so an integer that went through a float on the way
// would compare unequal. An empty array carries the json.array metatable and an empty object
// carries none. That mark is what lets [] and {} come back as themselves, since both are empty
// tables in Lua.
TEST_F(JsonTest, DecodesToTablesAndEncodesBack) {
    EXPECT_LUA(R"lua(
        local v = json.decode('{"name": "caf\\u00e9", "n": 3, "x": 1.0, "big": 1e300, "ok": true, "off": false,'
                              .. ' "none": null, "list": [1, null, [], {}], "neg": -9007199254740993}')
        assert(v.name == "caf\195\169" and v.ok == true and v.off == false)
        assert(math.type(v.n) == "integer" and v.n == 3, "integers stay integers")
        assert(math.type(v.x) == "float" and v.x == 1.0, "floats stay floats")
        assert(v.big == 1e300 and v.neg == -9007199254740993)
        assert(v.none == json.null and v.list[2] == json.null and #v.list == 4)
        assert(getmetatable(v.list[3]) == json.array and next(v.list[3]) == nil)
        assert(getmetatable(v.list[4]) == nil and next(v.list[4]) == nil)
        assert(json.decode(" 42 ") == 42 and json.decode('"s"') == "s" and json.decode("null") == json.null)
        assert(json.decode("18446744073709551615") == 18446744073709551615.0, "beyond 64-bit: a float")
        assert(json.decode('{"a": 1, "a": 2}').a == 2, "the last of a repeated name wins")

        -- Back to text: members sorted, floats keep their point, empty tables as objects unless marked.
        assert(json.encode(v) == '{"big":1e+300,"list":[1,null,[],{}],"n":3,"name":"caf\195\169",'
                                 .. '"neg":-9007199254740993,"none":null,"off":false,"ok":true,"x":1.0}', json.encode(v))
        for _, c in ipairs({
            {nil, "null"}, {json.null, "null"}, {true, "true"}, {7, "7"}, {0.5, "0.5"}, {-0.0, "-0.0"},
            {"a\"b\n\0", '"a\\"b\\n\\u0000"'}, {{}, "{}"}, {setmetatable({}, json.array), "[]"},
            {{1, "two", {3}}, '[1,"two",[3]]'}, {{b = {}, a = {json.null}}, '{"a":[null],"b":{}}'},
        }) do
            assert(json.encode(c[1]) == c[2], json.encode(c[1]) .. " ~= " .. c[2])
        end
        assert(json.encode({a = {1, 2}}, {indent = 2}) == '{\n  "a": [\n    1,\n    2\n  ]\n}')
        local shared = {1}
        assert(json.encode({shared, shared}) == "[[1],[1]]", "a table met twice is no cycle")
        local text = '{"deep":{"list":[{"k":[1.5,-2,"x"]}]},"e":[]}'
        assert(json.encode(json.decode(text)) == text)
    )lua");
}

TEST_F(JsonTest, ErrorsSayWhereAndWhat) {
    struct Case {
        // A Lua chunk, so it may hold several statements, as the case that builds a table
        // containing itself does.
        const char* call;
        const char* error;  // a fragment of the message
    };
    // Escapes are read twice here, by C++ and then by Lua: '\\255' becomes the single byte 255,
    // which cannot occur in UTF-8.
    const Case cases[] = {
        {"json.decode('{\"a\": 1,\\n  \"b\": tru}')", "json.decode: line 2, column 8 (byte 17): not a JSON value"},
        {"json.decode('[1, 2')", "json.decode: line 1, column 6 (byte 6): the text ends inside an array or object"},
        {"json.decode('[1] [2]')", "more than one value"},
        {"json.decode('')", "the text is empty"},
        {"json.decode('[\"\\255\"]')", "json.decode: the text is not UTF-8"},
        {"json.decode('{\"a\" 1}')", "json.decode: line 1, column"},
        {"json.decode(string.rep('[', 600) .. string.rep(']', 600))", "nesting deeper than 512 levels"},
        {"json.decode()", "bad argument #1"},
        {"local t = {}; t.self = t; json.encode({a = {t}})", "json.encode: $.a[1].self: the table contains itself"},
        {"json.encode({1, nil, 3})", "$: a sparse array (2 elements up to index 3): fill the gaps with json.null"},
        {"json.encode({1, x = 2})", "mixes array elements and named members"},
        {"json.encode({[1.5] = 1})", "neither a string nor an array index"},
        {"json.encode({f = print})", "json.encode: $.f: a function has no JSON form"},
        {"json.encode({['two words'] = 0/0})", "$[\"two words\"]: NaN has no JSON form"},
        {"json.encode(math.huge)", "infinity has no JSON form"},
        {"json.encode({'\\255'})", "$[1]: the string is not UTF-8 text"},
        {"json.encode({}, {indnt = 2})", "unknown option 'indnt' (known: indent)"},
        {"json.encode({}, {indent = -1})", "option indent must be an integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string e = ErrorOf(c.call);
        // A search for the fragment, not a comparison, lets a case pin just the part that matters;
        // the one for a lacking colon leaves the column open.
        EXPECT_NE(e.find(c.error), std::string::npos) << e;
    }
}

}  // namespace
}  // namespace qor::binding::test
