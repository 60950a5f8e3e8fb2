// Value conversion: round trips of plain values through Lua, the wording of failed checks,
// engine objects that go away under the scripts, value objects, callbacks and std::any.
#include <gtest/gtest.h>

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LuaTestSupport.h"
#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaRegistrar.h"
#include "platform/luart/LuaValue.h"

namespace qor::test {
namespace {

using namespace luart;
using engine::SceneObject;

// On is 4, not 1, so the round trip shows that the enumerator's value is passed and not its
// position.
enum class Mode : int { Off = 0, On = 4 };

// Both helpers work on the top of the main stack and leave it as they found it or empty, so calls
// can follow one another within a test.
class LuaValuesTest : public LuaTest {
protected:
    // Pushes `v` as global `v`, runs `check` (which may set global `back`), and gives `back`
    // (or `v` when the chunk left no `back`) checked as T.
    template <class T>
    T RoundTrip(const T& value, std::string_view check) {
        Push(L(), value);
        lua_setglobal(L(), "v");
        // Clears what an earlier call in the same test left in `back`, which would otherwise be
        // read as this call's result.
        Run(std::string("back = nil\n") + std::string(check));
        lua_getglobal(L(), "back");
        // Tests for nil rather than falseness, so that a chunk can hand back `false`. A chunk that
        // changes `v` in place needs no `back`.
        if (lua_isnil(L(), -1)) {
            lua_pop(L(), 1);
            lua_getglobal(L(), "v");
        }
        // Converted to a native value before the pop, while the Lua value is still held by the
        // stack.
        T out = Check<T>(L(), -1);
        lua_pop(L(), 1);
        return out;
    }
    // The ArgumentError text of Check<T> on the value `code` evaluates to.
    // Is<T> must agree unless `shallowIs` (containers test only the table).
    template <class T>
    std::string CheckError(std::string_view code, bool shallowIs = false) {
        // The result is the sole value on the stack, so index -1 is also index 1, and that is the
        // "#1" in the expected texts.
        EXPECT_EQ(luaL_dostring(L(), (std::string("return ") + std::string(code)).c_str()), LUA_OK);
        std::string text;
        EXPECT_EQ(Is<T>(L(), -1), shallowIs) << code;
        // If Check accepts the value, `text` stays empty and the caller's comparison fails.
        try {
            (void)Check<T>(L(), -1);
        } catch (const ArgumentError& e) {
            text = e.what();
        }
        // Emptying the stack keeps the next call's value at index 1.
        lua_settop(L(), 0);
        return text;
    }
};

TEST_F(LuaValuesTest, PlainValuesRoundTrip) {
    EXPECT_EQ(RoundTrip<int>(-5, "assert(math.type(v) == 'integer' and v == -5)"), -5);
    // This is 2^53 + 1, which a double cannot hold: a detour through a Lua float would give
    // ...992.
    EXPECT_EQ(RoundTrip<std::int64_t>(9007199254740993, "assert(v == 9007199254740993)"), 9007199254740993);
    EXPECT_EQ(RoundTrip<std::uint8_t>(255, "back = v"), 255);
    EXPECT_EQ(RoundTrip<std::uint64_t>(~0ull, "assert(v == -1)"), ~0ull);  // the bits pass as they are
    EXPECT_EQ(RoundTrip<double>(0.5, "assert(math.type(v) == 'float'); back = v * 3"), 1.5);
    EXPECT_EQ(RoundTrip<float>(1.25f, "back = v"), 1.25f);
    // Starts from true and ends with false, so neither value can pass by being the default.
    EXPECT_EQ(RoundTrip<bool>(true, "assert(v == true); back = false"), false);
    // The accented letter takes two bytes in UTF-8, so Lua counts 6 for five letters.
    EXPECT_EQ(RoundTrip<std::string>("h\xC3\xA9llo", "assert(#v == 6); back = v .. '!'"), "h\xC3\xA9llo!");
    EXPECT_EQ(RoundTrip<int>(3, "back = 3.0"), 3);  // a float with an integer value converts
    EXPECT_EQ(RoundTrip<std::string>("", "back = 12"), "12");  // numbers read as texts
    EXPECT_EQ(RoundTrip<Mode>(Mode::On, "assert(v == 4)"), Mode::On);
    EXPECT_EQ(RoundTrip<std::optional<int>>(std::nullopt, "assert(v == nil)"), std::nullopt);
    EXPECT_EQ(RoundTrip<std::optional<int>>(8, "assert(v == 8)"), 8);
}

TEST_F(LuaValuesTest, ByteArraysKeepEveryByteAndTextArraysAreArrayTables) {
    // Begins and ends with a zero byte: any step that treated the data as a C string would cut it
    // to nothing. The script drops the first byte and appends a zero, so the length stays 6.
    const Bytes bytes{0, 'a', 0, 0xFF, '\n', 0};
    EXPECT_EQ(RoundTrip<Bytes>(bytes, R"lua(
        assert(type(v) == "string" and #v == 6)
        assert(v:byte(1) == 0 and v:byte(4) == 255 and v:byte(6) == 0)
        back = v:sub(2) .. "\0")lua"),
              (Bytes{'a', 0, 0xFF, '\n', 0, 0}));
    EXPECT_EQ(RoundTrip<Bytes>({}, "assert(v == '')"), Bytes{});

    // The script extends the pushed table itself and sets no `back`, so the fourth element is read
    // from `v`.
    EXPECT_EQ(RoundTrip<TextArray>({"a", "", "c"}, R"lua(
        assert(#v == 3 and v[1] == "a" and v[2] == "" and v[3] == "c")
        v[4] = "d")lua"),
              (TextArray{"a", "", "c", "d"}));
    EXPECT_EQ(RoundTrip<TextArray>({}, "assert(next(v) == nil)"), TextArray{});

    using Map = std::map<int, std::string>;
    // Keys 1, 2 and 7 leave gaps, which a conversion that walked the table as an array would lose.
    EXPECT_EQ(RoundTrip<Map>({{1, "one"}, {7, "seven"}}, "assert(v[7] == 'seven'); v[2] = 'two'"),
              (Map{{1, "one"}, {2, "two"}, {7, "seven"}}));
}

TEST_F(LuaValuesTest, FailedChecksUseLuasWording) {
    EXPECT_EQ(CheckError<int>("1.5"), "bad argument #1 (number has no integer representation)");
    // 2^40 is a float in Lua and stays one after `// 1`. It has an integer value, 1099511627776,
    // so the check gets past the representation test and fails on the 32-bit range.
    EXPECT_EQ(CheckError<std::int32_t>("2^40 // 1"), "bad argument #1 (integer out of range)");
    EXPECT_EQ(CheckError<std::uint8_t>("-1"), "bad argument #1 (integer out of range)");
    EXPECT_EQ(CheckError<int>("'x'"), "bad argument #1 (number expected, got string)");
    EXPECT_EQ(CheckError<bool>("nil"), "bad argument #1 (boolean expected, got nil)");
    EXPECT_EQ(CheckError<double>("{}"), "bad argument #1 (number expected, got table)");
    // Byte arrays are stricter than texts: the number 12 is refused here, while Check<std::string>
    // turns it into "12".
    EXPECT_EQ(CheckError<Bytes>("12"), "bad argument #1 (string expected, got number)");
    // Is sees a table and agrees; Check goes through the elements and names the one that fails.
    EXPECT_EQ(CheckError<TextArray>("{'a', 2}", true), "bad argument #1 (string expected at element 2, got number)");
    EXPECT_EQ(CheckError<TextArray>("'a'"), "bad argument #1 (table expected, got string)");
    EXPECT_EQ(CheckError<LuaFunctionRef>("true"), "bad argument #1 (function expected, got boolean)");
    // Is tests types strictly: a number is no text (Check alone converts it).
    EXPECT_EQ(CheckError<std::string>("true"), "bad argument #1 (string expected, got boolean)");
    Push(L(), 3);
    EXPECT_FALSE(Is<std::string>(L(), -1));
    lua_settop(L(), 0);
}

// --- Engine objects ---

struct GizmoBase : engine::Component {  // never registered
    // Has no getter bound, so scripts read nil for it.
    int hidden = 1;
};
// The class scripts see at the end of the chain Component, GizmoBase, Gizmo, whose middle link has
// no members of its own to offer.
struct Gizmo : GizmoBase {
    int size = 3;
};

// The bound functions below share one form: the body runs inside BoundCall, where a failed Check
// throws ArgumentError and the script gets a Lua error, and the lambda returns the number of
// results it pushed.
int Obj_get_name(lua_State* L) {
    return BoundCall(L, [L] { Push(L, Check<SceneObject>(L, 1).name()); return 1; });
}
int Obj_Destroy(lua_State* L) {
    return BoundCall(L, [L] { Check<SceneObject>(L, 1).Destroy(); return 0; });
}
int Comp_get_enabled(lua_State* L) {
    return BoundCall(L, [L] { Push(L, Check<engine::Component>(L, 1).enabled()); return 1; });
}
// Argument 1 is the component and argument 2 the assigned value; a setter leaves no results.
int Comp_set_enabled(lua_State* L) {
    return BoundCall(L, [L] { Check<engine::Component>(L, 1).SetEnabled(Check<bool>(L, 2)); return 0; });
}
int Comp_get_object(lua_State* L) {
    // Passes the address, which gives the script the same Lua object it already has for that scene
    // object.
    return BoundCall(L, [L] { Push(L, &Check<engine::Component>(L, 1).object()); return 1; });
}
int Gizmo_get_size(lua_State* L) {
    return BoundCall(L, [L] { Push(L, Check<Gizmo>(L, 1).size); return 1; });
}
int Transform_get_x(lua_State* L) {
    return BoundCall(L, [L] { Push(L, Check<engine::Transform>(L, 1).localPosition().x); return 1; });
}

class LuaObjectsTest : public LuaValuesTest {
protected:
    // Registers the classes from base to derived, so that each parent named for a component class
    // is known by then.
    void SetUp() override {
        ClassRegistrar::Open<SceneObject, engine::EngineObject>(L(), "engine.SceneObject")
            .Field("name", &Obj_get_name, nullptr, false)
            .Function("Destroy", &Obj_Destroy, false)
            .End();
        ClassRegistrar::Open<engine::Component, engine::EngineObject>(L(), "engine.Component")
            .Field("enabled", &Comp_get_enabled, &Comp_set_enabled, false)
            .Field("object", &Comp_get_object, nullptr, false)
            .End();
        // Links Gizmo to Component without giving GizmoBase a script name; this is how `g.enabled`
        // is found on a Gizmo.
        DeclareType<GizmoBase, engine::Component>(L());
        ClassRegistrar::Open<Gizmo, GizmoBase>(L(), "editor.Gizmo").Field("size", &Gizmo_get_size, nullptr, false).End();
        ClassRegistrar::OpenMembers<engine::Transform>(L(), "engine.Transform")
            .Field("x", &Transform_get_x, nullptr, false)
            .End();
    }
    // `value` is pushed under its own type, so references, pointers and shared pointers each take
    // their own Push.
    void SetGlobal(const char* name, auto&& value) {
        Push(L(), value);
        lua_setglobal(L(), name);
    }
};

TEST_F(LuaObjectsTest, EngineObjectsKeepTheirIdentityAndReachMembersThroughTheChain) {
    SceneObject& obj = engine_->CreateObject("hero");
    Gizmo& gizmo = obj.Add<Gizmo>();
    // Pushed once by reference and once by pointer; both must yield one and the same Lua object,
    // or tables keyed by it would break.
    SetGlobal("a", obj);
    SetGlobal("b", &obj);
    SetGlobal("g", static_cast<engine::Component&>(gizmo));  // found as its own class
    SetGlobal("none", static_cast<SceneObject*>(nullptr));
    Run(R"lua(
        assert(rawequal(a, b) and a == b and a.name == "hero")
        assert(none == nil)
        assert(g.size == 3 and g.enabled == true and g.hidden == nil)
        g.enabled = false; assert(g.enabled == false)
        assert(rawequal(g.object, a))
        assert(tostring(a):find("^engine.SceneObject: "))
    )lua");
    // The assignment in the script reached the native component and not a field kept on the Lua
    // side.
    EXPECT_FALSE(gizmo.enabled());
    lua_getglobal(L(), "g");
    // The check also accepts a base that scripts cannot name, and gives the address of the very
    // same component.
    EXPECT_EQ(&Check<GizmoBase>(L(), -1), &gizmo);
    EXPECT_EQ(Check<engine::Ref<Gizmo>>(L(), -1).get(), &gizmo);
    lua_pop(L(), 1);
}

TEST_F(LuaObjectsTest, AGoneEngineObjectIsALuaErrorNeverACrash) {
    SceneObject& obj = engine_->CreateObject("doomed");
    obj.Add<Gizmo>();
    SetGlobal("o", obj);
    SetGlobal("g", *obj.Get<Gizmo>());
    // The transform is pushed together with the object it belongs to, and is refused like the
    // object once that is gone.
    PushPart(L(), obj, obj.transform());
    lua_setglobal(L(), "t");
    Run(R"lua( assert(t.x == 0); o:Destroy() )lua");
    // The frame passes between Destroy and the probes, so that they meet the object after its
    // release.
    RunFrames(1);
    // The probes cover a getter, a method, a component's getter and setter, and a part. `tostring`
    // and `==` must still work on a released object, as scripts use them in messages and
    // comparisons.
    Run(R"lua(
        for _, probe in ipairs({
            function() return o.name end,
            function() return o:Destroy() end,
            function() return g.size end,
            function() g.enabled = true end,
            function() return t.x end,
        }) do
            local ok, err = pcall(probe)
            assert(not ok and err:find("after it has been released", 1, true), err)
        end
        assert(tostring(o) == "engine.SceneObject (released)")
        assert(o == o)
    )lua");
    lua_getglobal(L(), "o");
    EXPECT_TRUE(Is<SceneObject>(L(), -1));  // still of its class, for overload selection
    EXPECT_THROW(Check<SceneObject>(L(), -1), ArgumentError);
    // Asking for a Ref is no way around the check: it throws as well, instead of giving an empty
    // reference.
    EXPECT_THROW(Check<engine::Ref<SceneObject>>(L(), -1), ArgumentError);
    lua_pop(L(), 1);
}

// --- Value objects ---

struct Record {
    std::string name = "r";
    int n = 0;
};
int Record_get_name(lua_State* L) {
    return BoundCall(L, [L] { Push(L, Check<Record>(L, 1).name); return 1; });
}
// Writes into the object that Lua refers to, so native holders of the same shared_ptr see the new
// name.
int Record_set_name(lua_State* L) {
    return BoundCall(L, [L] { Check<Record>(L, 1).name = Check<std::string>(L, 2); return 0; });
}

TEST_F(LuaObjectsTest, ValueObjectsAreSharedAndCopiesAreTheirOwn) {
    ClassRegistrar::OpenMembers<Record>(L(), "Record").Field("name", &Record_get_name, &Record_set_name, false).End();
    auto shared = std::make_shared<Record>();
    // The two pushes of one shared_ptr give one Lua object; pushing `*shared` makes a separate
    // Record.
    SetGlobal("a", shared);
    SetGlobal("b", shared);
    SetGlobal("copy", *shared);
    // Changed after the pushes: `a` must show the new name, while the copy keeps the "r" it was
    // made with.
    shared->name = "changed natively";
    Run(R"lua(
        assert(rawequal(a, b) and a.name == "changed natively")
        assert(copy.name == "r" and copy ~= a)
        a.name = "set by Lua"
    )lua");
    EXPECT_EQ(shared->name, "set by Lua");
    lua_getglobal(L(), "a");
    // Gives back shared ownership of the original object, not a new Record, so the pointers
    // compare equal.
    std::shared_ptr<Record> back = Check<std::shared_ptr<Record>>(L(), -1);
    EXPECT_EQ(back, shared);
    EXPECT_FALSE(Is<SceneObject>(L(), -1));
    lua_pop(L(), 1);
    // Has to be dropped before the count below, where it would be a second native holder.
    back.reset();
    // Once Lua lets go, only the native holder keeps the object.
    Run("a, b, copy = nil, nil, nil; collectgarbage(); collectgarbage()");
    EXPECT_EQ(shared.use_count(), 1);
}

// --- Callbacks and std::any ---

TEST_F(LuaValuesTest, LuaFunctionsBecomeCallbacksThatSurviveErrors) {
    Run(R"lua(
        joined = function(n, s) return n .. ":" .. s end
        marked = {"+=", function(n) seen = n end}
        broken = function() error("inside the callback") end
    )lua");
    lua_getglobal(L(), "joined");
    auto joined = CheckCallback<std::string(int, std::string)>(L(), -1);
    // The script gives this one as a table of a mark and a function; "+=" is reported through
    // `mark` as Add.
    lua_getglobal(L(), "marked");
    CallbackMark mark = CallbackMark::None;
    auto marked = CheckCallback<void(int)>(L(), -1, &mark);
    lua_getglobal(L(), "broken");
    auto broken = Check<std::function<int()>>(L(), -1);
    // nil is a valid callback argument and becomes an empty std::function, which is tested and not
    // called below.
    lua_pushnil(L());
    auto none = Check<std::function<void()>>(L(), -1);
    // The callbacks are called after their functions have left the stack, so they must hold
    // references of their own.
    lua_settop(L(), 0);

    EXPECT_EQ(joined(4, "x"), "4:x");
    EXPECT_EQ(mark, CallbackMark::Add);
    marked(9);
    Run("assert(seen == 9)");
    EXPECT_EQ(broken(), 0);  // the error is reported; the callback gives the empty value
    EXPECT_NE(rt_->lastError().find("inside the callback"), std::string::npos);
    EXPECT_FALSE(none);
    EXPECT_EQ(lua_gettop(L()), 0);

    // A native callback handed to Lua comes back as itself.
    int calls = 0;
    std::function<void()> native = [&calls] { ++calls; };
    Push(L(), native);
    // Taken back under the signature it was pushed with, it runs the original lambda, which counts
    // in `calls`.
    Check<std::function<void()>>(L(), -1)();
    EXPECT_EQ(calls, 1);
    // The signature must match exactly: the stored callback is void(), so asking for int() throws.
    EXPECT_THROW(CheckCallback<int()>(L(), -1), ArgumentError);  // a callback of another type
    lua_settop(L(), 0);
}

TEST_F(LuaValuesTest, AnyValuesRoundTrip) {
    // Leaves one value of each kind at stack indices 1 to 7, in the order in which the loop reads
    // them.
    ASSERT_EQ(luaL_dostring(L(), "return nil, true, 3, 2.5, 'txt', {1}, print"), LUA_OK);
    std::vector<std::any> values;
    for (int i = 1; i <= 7; ++i) values.push_back(Check<std::any>(L(), i));
    lua_settop(L(), 0);
    EXPECT_FALSE(values[0].has_value());
    EXPECT_EQ(std::any_cast<bool>(values[1]), true);
    // Lua's integers and floats stay apart: 3 arrives as lua_Integer and 2.5 as double, and a cast
    // to the other type would throw.
    EXPECT_EQ(std::any_cast<lua_Integer>(values[2]), 3);
    EXPECT_EQ(std::any_cast<double>(values[3]), 2.5);
    EXPECT_EQ(std::any_cast<std::string>(values[4]), "txt");
    // The pointer form of any_cast gives null on another type, so a mismatch fails the expectation
    // instead of throwing.
    EXPECT_TRUE(std::any_cast<LuaTableRef>(&values[5]));
    EXPECT_TRUE(std::any_cast<LuaFunctionRef>(&values[6]));
    for (const auto& v : values) Push(L(), v);
    // lua_setglobal pops the top, so the names run backwards: `f` takes the last value, print, and
    // `n` the first, nil.
    lua_setglobal(L(), "f");
    lua_setglobal(L(), "t");
    lua_setglobal(L(), "s");
    lua_setglobal(L(), "x");
    lua_setglobal(L(), "i");
    lua_setglobal(L(), "b");
    lua_setglobal(L(), "n");
    Run(R"lua(
        assert(n == nil and b == true and math.type(i) == "integer" and i == 3 and x == 2.5)
        assert(s == "txt" and t[1] == 1 and f == print)
    )lua");
    // A vector of std::any becomes an array table counted from 1, and its elements may differ in
    // type.
    Push(L(), std::any(std::vector<std::any>{1, std::string("two")}));
    lua_setglobal(L(), "list");
    Run("assert(list[1] == 1 and list[2] == 'two')");
}

}  // namespace
}  // namespace qor::test
