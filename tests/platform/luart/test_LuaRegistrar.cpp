// Registration seen from Lua: class tables at dotted paths, static and instance members,
// fields with getters and setters, the ancestor chain, constructors, enumerations, and the
// calling convention of the checking closure.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "LuaTestSupport.h"
#include "platform/luart/LuaProfile.h"
#include "platform/luart/LuaRegistrar.h"
#include "platform/luart/LuaValue.h"

namespace qor::test {
namespace {

using namespace luart;

// Registers a handful of small native types through hand-written wrappers and checks from Lua
// scripts what those registrations look like. The fixture empties the shared static count, queues
// four registration functions as one bind list and runs Initialise, so a test body starts with the
// geo tables in place. Most checks are Lua asserts inside Run; the native side then looks at the
// log, the profile or the count. Polygon's members and the Gadget classes are registered by the
// tests that need them, on a state already initialised. The last test builds its own runtime,
// because its registration has to fail during Initialise.
struct Shape {
    virtual ~Shape() = default;
    virtual std::string Kind() const { return "shape"; }
    int id = 7;
    std::string secret;
    static inline int count = 0;  // a static field for the scripts
};
struct Polygon : Shape {  // never registered: the chain skips it
    std::string Kind() const override { return "polygon"; }
    int Sides() const { return 3; }
};
struct Square : Polygon {
    std::string Kind() const override { return "square"; }
    double size = 2;
};

// One wrapper per member, as the binding layer writes them.
int Shape_new(lua_State* L) {
    // The lambda returns how many results it pushed. The object is pushed as a shared_ptr, so Lua
    // becomes one of its owners.
    return BoundCall(L, [L] { Push(L, std::make_shared<Shape>()); return 1; });
}
int Shape_get_id(lua_State* L) {
    return BoundCall(L, [L] { Push(L, Check<Shape>(L, 1).id); return 1; });
}
int Shape_set_id(lua_State* L) {
    // For a field setter the object is argument 1 and the new value argument 2, which is why a bad
    // value is reported as "bad argument #2". Nothing is pushed, so the count is 0.
    return BoundCall(L, [L] { Check<Shape>(L, 1).id = Check<int>(L, 2); return 0; });
}
int Shape_set_secret(lua_State* L) {
    return BoundCall(L, [L] { Check<Shape>(L, 1).secret = Check<std::string>(L, 2); return 0; });
}
int Shape_Kind(lua_State* L) {
    // The call is virtual: a Square checked as Shape answers "square".
    return BoundCall(L, [L] { Push(L, Check<Shape>(L, 1).Kind()); return 1; });
}
int Shape_Secret(lua_State* L) {
    // Reads the string back as a method, since the field of the same member is registered without
    // a getter.
    return BoundCall(L, [L] { Push(L, Check<Shape>(L, 1).secret); return 1; });
}
int Shape_get_count(lua_State* L) {
    return BoundCall(L, [L] { Push(L, Shape::count); return 1; });
}
int Shape_set_count(lua_State* L) {
    // A static setter also takes the value from argument 2, although no object is involved.
    return BoundCall(L, [L] { Shape::count = Check<int>(L, 2); return 0; });
}
int Shape_get_version(lua_State* L) {
    return BoundCall(L, [L] { Push(L, "1.0"); return 1; });
}
// Two results and an output: "<text>#<n>", n * 2.
int Shape_Describe(lua_State* L) {
    // Push order is result order. For ("a", 21) the script gets "a#21" and then 42, exactly two
    // values.
    return BoundCall(L, [L] {
        const std::string text = Check<std::string>(L, 1);
        const int n = Check<int>(L, 2);
        Push(L, text + "#" + std::to_string(n));
        Push(L, n * 2);
        return 2;
    });
}
int Shape_Fail(lua_State* L) {
    // The exception's text becomes the Lua error, word for word.
    return BoundCall(L, [] () -> int { throw std::runtime_error("boom from native"); });
}
// Overloads: (text) first, then (integer, integer).
int Shape_Pick(lua_State* L) {
    // The argument types are tested before a wrapper body is entered, so a mismatch ends in the
    // no-match error and not in a bad argument error. Pick(1.5, 2) has the right count for the
    // second overload, but 1.5 does not match int, so it falls through to the end.
    const int n = lua_gettop(L);
    if (n == 1 && Matches<std::string>(L, 1))
        return BoundCall(L, [L] { Push(L, "text:" + Check<std::string>(L, 1)); return 1; });
    if (n == 2 && Matches<int, int>(L, 1))
        return BoundCall(L, [L] { Push(L, Check<int>(L, 1) + Check<int>(L, 2)); return 1; });
    return NoMatchedOverload(L, "Pick");
}
int Square_new(lua_State* L) {
    return BoundCall(L, [L] { Push(L, std::make_shared<Square>()); return 1; });
}
int Square_get_size(lua_State* L) {
    return BoundCall(L, [L] { Push(L, Check<Square>(L, 1).size); return 1; });
}
int Square_set_size(lua_State* L) {
    return BoundCall(L, [L] { Check<Square>(L, 1).size = Check<double>(L, 2); return 0; });
}
int Square_Area(lua_State* L) {
    return BoundCall(L, [L] { auto& s = Check<Square>(L, 1); Push(L, s.size * s.size); return 1; });
}
int Polygon_Sides(lua_State* L) {
    return BoundCall(L, [L] { Push(L, Check<Polygon>(L, 1).Sides()); return 1; });
}
// Pushes its results directly, without BoundCall, and so has to be registered with RawFunction,
// which hands back 1 and 2 as pushed.
int Raw_Pair(lua_State* L) {
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    return 2;
}

// Direct wrappers: their results as they are, their failures raised (and logged) by Invoke.
struct Gadget {
    virtual ~Gadget() = default;
    int id = 1;
};
// Adds nothing of its own; it shows that a derived class finds members its ancestor gains later.
struct GadgetPlus : Gadget {};
int Gadget_new(lua_State* L) {
    return Invoke(L, [L] { Push(L, std::make_shared<Gadget>()); return 1; });
}
int Gadget_Flags(lua_State* L) {  // (n) → false, n: a leading false is a result like any other
    // The argument is checked before anything is pushed, so a bad one raises with no results on
    // the stack.
    return Invoke(L, [L] { const int n = Check<int>(L, 1); Push(L, false); Push(L, n); return 2; });
}
int Gadget_Fail(lua_State* L) {
    return Invoke(L, [] () -> int { throw std::runtime_error("direct boom"); });
}
int Gadget_FailOther(lua_State* L) {  // a throw of no known type never crosses into Lua
    // An int is not a std::exception and carries no text, so the script sees the fixed message
    // "unknown native exception".
    return Invoke(L, [] () -> int { throw 7; });
}
int Gadget_get_id(lua_State* L) {
    return Invoke(L, [L] { Push(L, Check<Gadget>(L, 1).id); return 1; });
}
int Gadget_set_id(lua_State* L) {
    return Invoke(L, [L] { Check<Gadget>(L, 1).id = Check<int>(L, 2); return 0; });
}
int Gadget_Use(lua_State* L) {
    // Adding 10 makes the result differ from the plain id: a new Gadget has id 1 and gives 11.
    return Invoke(L, [L] { Push(L, Check<Gadget>(L, 1).id + 10); return 1; });
}

// The last flag of Function and Field chooses the place: true puts the member on the class table,
// false on objects. A null getter makes a field write-only ("secret"), a null setter read-only
// ("VERSION").
void RegisterShape(lua_State* L) {
    ClassRegistrar::Open<Shape>(L, "geo.Shape", &Shape_new)
        .Function("Kind", &Shape_Kind, false)
        .Function("Secret", &Shape_Secret, false)
        .Function("Describe", &Shape_Describe, true)
        .Function("Fail", &Shape_Fail, true)
        .Function("Pick", &Shape_Pick, true)
        .RawFunction("Pair", &Raw_Pair, true)
        .Field("id", &Shape_get_id, &Shape_set_id, false)
        .Field("secret", nullptr, &Shape_set_secret, false)
        .Field("count", &Shape_get_count, &Shape_set_count, true)
        .Field("VERSION", &Shape_get_version, nullptr, true)
        .End();
}
void RegisterSquare(lua_State* L) {
    // Gives the link from Polygon to Shape without registering a member of Polygon. Square names
    // only Polygon as its base, so this link is what leads on to Shape's members.
    DeclareType<Polygon, Shape>(L);
    ClassRegistrar::Open<Square, Polygon>(L, "geo.shapes.Square", &Square_new)
        .Function("Area", &Square_Area, false)
        .Field("size", &Square_get_size, &Square_set_size, false)
        .End();
}
// Registered members but no class table: reachable only through objects.
void RegisterPolygonMembers(lua_State* L) {
    ClassRegistrar::OpenMembers<Polygon, Shape>(L, "Polygon").Function("Sides", &Polygon_Sides, false).End();
}
void RegisterNoCtor(lua_State* L) {
    // No constructor is passed, so the class table exists but calling it raises an error.
    struct Service {};
    ClassRegistrar::Open<Service>(L, "geo.Service").End();
}
void RegisterEnums(lua_State* L) {
    // The path lies inside geo.Shape, so the enumeration is added to that class table and must
    // leave its members as they are.
    RegisterEnum(L, "geo.Shape.Fill", {{"None", 0}, {"Solid", 1}, {"Hatched", 2}});
}

class LuaRegistrarTest : public LuaTest {
protected:
    void SetUp() override {
        // The static belongs to the process and outlives the Lua state. One test leaves it at 5
        // and another at 9, while the first expects to read 0.
        Shape::count = 0;
        // Registrations run in list order: geo.Shape is there before Square refers to it as an
        // ancestor and before Fill is added beneath it.
        rt_->AddBindList("geo", 0, {&RegisterShape, &RegisterSquare, &RegisterNoCtor, &RegisterEnums});
        rt_->Initialise(nullptr, nullptr, 0);
    }
};

TEST_F(LuaRegistrarTest, ClassTablesAtDottedPathsWithStaticAndInstanceMembers) {
    // The error checks use find with 1 and true, a plain search, so dots and other pattern
    // characters in the messages are matched literally.
    Run(R"lua(
        assert(type(geo) == "table" and type(geo.shapes) == "table")
        local s = geo.Shape()
        assert(s:Kind() == "shape")
        assert(s.id == 7); s.id = 41; assert(s.id == 41)
        -- static functions: several results, the leading true dropped
        local text, twice = geo.Shape.Describe("a", 21)
        assert(text == "a#21" and twice == 42, tostring(text))
        assert(select("#", geo.Shape.Describe("b", 1)) == 2)
        -- static fields on the class table, read-write and read-only
        assert(geo.Shape.count == 0); geo.Shape.count = 5; assert(geo.Shape.count == 5)
        assert(geo.Shape.VERSION == "1.0")
        local ok, err = pcall(function() geo.Shape.VERSION = "2" end)
        assert(not ok and err:find("field 'VERSION' of geo.Shape is read-only", 1, true), err)
        -- a write-only instance field
        s.secret = "xyzzy"; assert(s:Secret() == "xyzzy")
        ok, err = pcall(function() return s.secret end)
        assert(not ok and err:find("write-only", 1, true), err)
        -- unknown members: nil to read, an error to write on an object, plain on a class table
        assert(s.nothing == nil)
        ok, err = pcall(function() s.nothing = 1 end)
        assert(not ok and err:find("geo.Shape has no field 'nothing'", 1, true), err)
        ok, err = pcall(function() s["no\0thing"] = 1 end)  -- the key is shown whole
        assert(not ok and err:find("has no field 'no\0thing'", 1, true), err)
        geo.Shape.extra = "kept"; assert(rawget(geo.Shape, "extra") == "kept")
        -- raw functions return what they push
        local a, b = geo.Shape.Pair(); assert(a == 1 and b == 2)
        -- statics are not instance members
        assert(s.Describe == nil)
    )lua");
    // The script's assignment reached the C++ static through the setter; it was not merely stored
    // in the class table.
    EXPECT_EQ(Shape::count, 5);
}

TEST_F(LuaRegistrarTest, InstancesReachTheNearestRegisteredAncestorPastAnUnregisteredOne) {
    // Square is opened on Polygon, which has no registered members here, so Sides is nil while id
    // and Kind come from Shape. Writing count through the derived class table must run Shape's
    // setter; the rawget shows that no separate copy was left on geo.shapes.Square to hide it.
    Run(R"lua(
        local q = geo.shapes.Square()
        assert(q.size == 2); q.size = 3; assert(q:Area() == 9)
        -- Shape's members through the unregistered Polygon; the native override is used
        assert(q.id == 7 and q:Kind() == "square")
        assert(q.Sides == nil)
        -- statics of the ancestor through the class table
        assert(geo.shapes.Square.VERSION == "1.0")
        geo.shapes.Square.count = 9; assert(geo.Shape.count == 9)
        assert(rawget(geo.shapes.Square, "count") == nil)
    )lua");
    // A derived object checks as its registered ancestor, and as the skipped one.
    Run(R"lua(
        local s, q = geo.Shape(), geo.shapes.Square()
        s.id = 1; q.id = 2
        assert(s.id + q.id == 3)
        local ok, err = pcall(q.Area, s)
        assert(not ok and err:find("geo.shapes.Square expected, got geo.Shape", 1, true), err)
    )lua");
}

// What a debugger lists of an object: the readable instance fields of its class, then of its
// registered ancestors; no write-only field, no static, no method; nothing for other values.
TEST_F(LuaRegistrarTest, ReadableFieldsListTheClassChainsGettersOnly) {
    Run("square, shape, plain = geo.shapes.Square(), geo.Shape(), {}");
    // The order matters: Square's own "size" precedes the inherited "id". The field "secret" is
    // missing because it has no getter, "count" and "VERSION" because they are static.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"square", {"size", "id"}},
        {"shape", {"id"}},
        {"plain", {}},
        {"geo.Shape", {}},  // the class table: its statics are not an object's fields
    };
    for (const auto& [expr, fields] : cases) {
        // Running "return <expr>" leaves the value on top of the stack, where index -1 finds it;
        // the pop below keeps the stack level for the next case.
        ASSERT_EQ(luaL_dostring(L(), (std::string("return ") + expr).c_str()), LUA_OK);
        EXPECT_EQ(qor::luart::ReadableFields(L(), -1), fields) << expr;
        lua_pop(L(), 1);
    }
    // It has no metatable, so a userdata must not be taken for a registered object just because of
    // its Lua type.
    lua_newuserdata(L(), 8);  // a userdata of no class
    EXPECT_TRUE(qor::luart::ReadableFields(L(), -1).empty());
    lua_pop(L(), 1);
}

TEST_F(LuaRegistrarTest, MembersOnlyClassesResolveOnObjectsWithoutAGlobal) {
    RegisterPolygonMembers(L());
    auto p = std::make_shared<Polygon>();
    // The static type is Shape but the object is a Polygon, so Sides resolves on the Polygon
    // members and Kind and id come from Shape.
    Push(L(), std::shared_ptr<Shape>(p));  // pushed as the base: seen as what it is
    lua_setglobal(L(), "poly");
    Run(R"lua(
        assert(Polygon == nil)
        assert(poly:Sides() == 3 and poly:Kind() == "polygon" and poly.id == 7)
    )lua");
}

// Lookups are cached per metatable: repeated reads, writes and failures behave like the first,
// argument errors still name the field, and members added later are seen.
TEST_F(LuaRegistrarTest, RepeatedLookupsKeepTheirMeaningAndFollowLaterMembers) {
    // Round 1 does the first lookups and round 2 repeats them, so a cached answer that differed
    // from the first, or an error that lost its field name, would show in the second pass.
    Run(R"lua(
        local s, q = geo.Shape(), geo.shapes.Square()
        for round = 1, 2 do
            s.id = round; q.id = round * 10; q.size = round
            assert(s.id == round and q.id == round * 10 and q:Area() == round * round)
            assert(s:Kind() == "shape" and q:Kind() == "square" and s.nothing == nil)
            local ok, err = pcall(function() s.id = "x" end)
            assert(not ok and err:find("bad argument #2 to 'geo.Shape.id'", 1, true), err)
            ok, err = pcall(function() return q.secret end)
            assert(not ok and err:find("field 'secret' of geo.shapes.Square is write-only", 1, true), err)
            ok, err = pcall(function() q.nothing = 1 end)
            assert(not ok and err:find("geo.shapes.Square has no field 'nothing'", 1, true), err)
        end
    )lua");
    // The registrar is kept open so that members can be added after objects exist and have been
    // used.
    ClassRegistrar reg = ClassRegistrar::OpenMembers<Polygon, Shape>(L(), "Polygon");
    reg.Function("Sides", &Polygon_Sides, false);
    Push(L(), std::shared_ptr<Shape>(std::make_shared<Polygon>()));
    lua_setglobal(L(), "poly");
    Run(R"lua(assert(poly:Sides() == 3 and poly:Kind() == "polygon"))lua");
    // "Kind" was just looked up as a method, so a stale cache entry would still give a function.
    // With the getter for id bound to that name, the read gives the default id, 7, and Sides must
    // still work.
    reg.Field("Kind", &Shape_get_id, nullptr, false);  // a field now shadows the inherited method
    Run(R"lua(assert(poly.Kind == 7 and poly:Sides() == 3))lua");
    reg.End();
}

TEST_F(LuaRegistrarTest, ConstructorsAndClassesWithout) {
    // In Lua, getmetatable returns the __metatable value when there is one; the string "object"
    // therefore keeps scripts from reaching the real metatable.
    Run(R"lua(
        local ok, err = pcall(function() return geo.Service() end)
        assert(not ok and err:find("geo.Service has no constructor", 1, true), err)
        assert(getmetatable(geo.Shape()) == "object")  -- the layout is not the scripts'
    )lua");
}

TEST_F(LuaRegistrarTest, EnumerationsMapNamesToIntegers) {
    // The math.type check is needed because 2 == 2.0 holds in Lua, so equality alone would let a
    // float pass.
    Run(R"lua(
        assert(geo.Shape.Fill.None == 0 and geo.Shape.Fill.Solid == 1 and geo.Shape.Fill.Hatched == 2)
        assert(math.type(geo.Shape.Fill.Hatched) == "integer")
        assert(geo.Shape.Describe ~= nil)  -- the enumeration joined the class table
    )lua");
}

TEST_F(LuaRegistrarTest, CheckingClosureRaisesTheWrappersTextAndLogsItOnce) {
    // Cleared so that the count below covers only the failures raised in this script.
    log_.clear();
    // Called straight from pcall, a function has no name at the call site, so the message uses the
    // registered 'geo.Shape.Describe'. The call assigned to r is an ordinary call through a field
    // and is named 'Describe'; writing "return geo.Shape.Describe(...)" would make it a tail call,
    // for which Lua keeps no name.
    Run(R"lua(
        local ok, err = pcall(geo.Shape.Fail)
        assert(not ok and err == "boom from native", err)
        -- named as Lua sees the call, or by its registered name where Lua cannot tell
        ok, err = pcall(geo.Shape.Describe, "a", "not a number")
        assert(not ok and err == "bad argument #2 to 'geo.Shape.Describe' (number expected, got string)", err)
        ok, err = pcall(function() local r = geo.Shape.Describe(1, {}) return r end)
        assert(not ok and err == "bad argument #2 to 'Describe' (number expected, got table)", err)
        ok, err = pcall(function() return geo.Shape().Kind(42) end)
        assert(not ok and err:find("(geo.Shape expected, got number)", 1, true), err)
        ok, err = pcall(function() local s = geo.Shape(); return s.Kind({}) end)
        assert(not ok and err:find("geo.Shape expected, got table", 1, true), err)
    )lua");
    const auto errors = log_.texts(engine::LogLevel::Error);
    // Five calls fail in the script: Fail once, Describe twice and Kind twice. One line for each
    // shows that none is logged twice.
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_EQ(errors[0], "boom from native");
    EXPECT_EQ(errors[1], "bad argument #2 to 'geo.Shape.Describe' (number expected, got string)");
}

TEST_F(LuaRegistrarTest, OverloadsPickByCountThenTypesAndReportNoMatchWithoutALogLine) {
    log_.clear();
    Run(R"lua(
        assert(geo.Shape.Pick("x") == "text:x")
        assert(geo.Shape.Pick(2, 3) == 5)
        local ok, err = pcall(geo.Shape.Pick, true)
        assert(not ok and err == "No matched override function Pick to call", err)
        ok, err = pcall(geo.Shape.Pick, 1.5, 2)
        assert(not ok and err == "No matched override function Pick to call", err)
    )lua");
    // The no-match error reaches the script through pcall but leaves no error line, unlike a
    // failing wrapper.
    EXPECT_TRUE(log_.texts(engine::LogLevel::Error).empty());
}

TEST_F(LuaRegistrarTest, MethodCallsNameTheBadSelf) {
    // Calling with a dot instead of a colon puts the given value in the place of self. A Shape
    // passed to Square's Area is refused too, since a base object is not a Square.
    Run(R"lua(
        local s = geo.Shape()
        local ok, err = pcall(function() return s.Kind("text") end)
        assert(not ok and err:find("geo.Shape expected, got string", 1, true), err)
        ok, err = pcall(function() local q = geo.shapes.Square(); return q.Area(s) end)
        assert(not ok and err:find("geo.shapes.Square expected, got geo.Shape", 1, true), err)
    )lua");
}

TEST_F(LuaRegistrarTest, DirectWrappersGiveTheirResultsAsTheyAreAndRaiseTheirFailuresOnce) {
    // The style is passed again for the constructor and for each member, because it has to match
    // how that wrapper was written: these use Invoke, not BoundCall.
    constexpr auto direct = CallStyle::Direct;
    ClassRegistrar::Open<Gadget>(L(), "geo.Gadget", &Gadget_new, direct)
        .Function("Flags", &Gadget_Flags, true, direct)
        .Function("Fail", &Gadget_Fail, true, direct)
        .Function("FailOther", &Gadget_FailOther, true, direct)
        .Field("id", &Gadget_get_id, &Gadget_set_id, false, direct)
        .End();
    log_.clear();
    Run(R"lua(
        local a, b = geo.Gadget.Flags(5)
        assert(a == false and b == 5 and select("#", geo.Gadget.Flags(1)) == 2)
        local ok, err = pcall(geo.Gadget.Flags, "x")
        assert(not ok and err == "bad argument #1 to 'geo.Gadget.Flags' (number expected, got string)", err)
        ok, err = pcall(geo.Gadget.Fail)
        assert(not ok and err == "direct boom", err)
        ok, err = pcall(geo.Gadget.FailOther)
        assert(not ok and err == "unknown native exception", err)
        local g = geo.Gadget()
        g.id = 3
        assert(g.id == 3)
        ok, err = pcall(function() g.id = "x" end)
        assert(not ok and err == "bad argument #2 to 'geo.Gadget.id' (number expected, got string)", err)
    )lua");
    // The whole list is compared, so a failure logged twice, or a line from a successful call,
    // would fail the test.
    EXPECT_EQ(log_.texts(engine::LogLevel::Error),
              (std::vector<std::string>{"bad argument #1 to 'geo.Gadget.Flags' (number expected, got string)",
                                        "direct boom", "unknown native exception",
                                        "bad argument #2 to 'geo.Gadget.id' (number expected, got string)"}));
    // Profiled under their registered names, field accessors too.
    rt_->SetProfiling(true);
    // Flags(4) returns false and 4, and select(2, ...) takes the 4. The setter and the getter of
    // id each run once under the same name, hence "geo.Gadget.id#2", against one call each for the
    // constructor and Flags.
    Run(R"lua( local g = geo.Gadget(); g.id = select(2, geo.Gadget.Flags(4)); assert(g.id == 4) )lua");
    rt_->SetProfiling(false);
    std::vector<std::string> sampled;
    for (const ProfileEntry& e : rt_->ProfileReport()) sampled.push_back(e.name + "#" + std::to_string(e.calls));
    EXPECT_EQ(sampled, (std::vector<std::string>{"geo.Gadget#1", "geo.Gadget.Flags#1", "geo.Gadget.id#2"}));
}

// A class whose chain has no fields finds its methods through a plain table; a field added
// later, to it or to an ancestor, is found too, and the methods still are.
TEST_F(LuaRegistrarTest, MethodOnlyClassesSwitchLookupWhenAFieldAppears) {
    constexpr auto direct = CallStyle::Direct;
    ClassRegistrar reg = ClassRegistrar::OpenMembers<Gadget>(L(), "Gadget");
    reg.Function("Use", &Gadget_Use, false, direct);
    // Opened while neither class has a field, so the derived class starts with the method-only
    // lookup as well.
    ClassRegistrar::OpenMembers<GadgetPlus, Gadget>(L(), "GadgetPlus").End();  // derived, no members
    Push(L(), std::make_shared<Gadget>());
    lua_setglobal(L(), "gadget");
    Push(L(), std::make_shared<GadgetPlus>());
    lua_setglobal(L(), "plus");
    // Reading id gives nil at this point although the native member exists, because no field has
    // been registered for it. Use returns 1 + 10.
    Run(R"lua(assert(gadget:Use() == 11 and plus:Use() == 11 and gadget.nothing == nil and plus.id == nil))lua");
    // GadgetPlus is not touched here, yet its existing object must find the new field. The null
    // setter makes id read-only, which the failing write checks.
    reg.Field("id", &Gadget_get_id, nullptr, false, direct);  // on the ancestor, after the derived class
    Run(R"lua(
        assert(gadget.id == 1 and gadget:Use() == 11 and gadget.nothing == nil)
        assert(plus.id == 1 and plus:Use() == 11)
        local ok, err = pcall(function() gadget.id = 2 end)
        assert(not ok and err:find("field 'id' of Gadget is read-only", 1, true), err)
    )lua");
    reg.End();
}

TEST(LuaRegistrarPaths, AComponentThatIsNoTableFailsTheRegistration) {
    // Declared before the runtime and so destroyed after it, which lets it capture messages up to
    // the runtime's end.
    LogCapture log;
    luart::LuaRuntime rt;
    // The number occupies the first component of the path "taken.Thing", so no table can be opened
    // there.
    Push(rt.state(), 5);
    lua_setglobal(rt.state(), "taken");
    // The second registration is valid and is there to show that the first one's failure does not
    // stop the list.
    rt.AddBindList("bad", 0, {[](lua_State* L) { ClassRegistrar::Open<int>(L, "taken.Thing").End(); },
                              [](lua_State* L) { RegisterEnum(L, "fine.Enum", {{"A", 1}}); }});
    std::vector<std::size_t> progress;
    // Packs both numbers into one: done 1 of 2 gives 12, done 2 of 2 gives 22. The failed
    // registration still counts as a step.
    rt.Initialise([&](std::size_t done, std::size_t total) { progress.push_back(done * 10 + total); },
                  nullptr, 0);
    EXPECT_EQ(progress, (std::vector<std::size_t>{12, 22}));
    // Registrations are numbered from 1 in the message, and it names the component that blocked
    // the path, not the full path.
    EXPECT_TRUE(log.contains("registration 1 of bad failed: 'taken' exists and is no table"));
    // The failed registration must leave nothing behind on the stack.
    EXPECT_EQ(lua_gettop(rt.state()), 0);
    lua_getglobal(rt.state(), "fine");
    EXPECT_TRUE(lua_istable(rt.state(), -1));
}

}  // namespace
}  // namespace qor::test
