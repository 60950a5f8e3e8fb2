// Wrappers of the binding layer's own classes: the hot-patch table, the collection-binding test
// class, the component that calls a Lua function after one wait, the input module driven by the
// scripts, and the scripts' JSON module.
#include <any>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <lua.hpp>

#include "binding/CoCoroutineNative.h"
#include "binding/ComplexToLuaTypeTest.h"
#include "binding/DelegateAdapters.h"
#include "binding/HotPatch.h"
#include "binding/LuaJson.h"
#include "binding/QorStandaloneInputModule.h"
#include "binding/Registry_private.h"
#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor::binding {

// Exposes five native classes to the scripts, partly by binding C++ members directly and partly
// through hand-written Lua functions. Those functions share one pattern: check the argument count,
// read the arguments from fixed stack positions, push the results and return how many there are.
// Most run inside Call, which is given the function's own address; the HotPatch functions run
// inside Form, which is given none. Failures inside the bodies are mostly thrown as C++ exceptions
// from the lambda. Registering HotPatch also drops the patches already installed.
QOR_BINDING_WRAPPER(Lua_HotPatch);
QOR_BINDING_WRAPPER(Lua_ComplexToLuaTypeTest);
QOR_BINDING_WRAPPER(Lua_CoCoroutineNative);
QOR_BINDING_WRAPPER(Lua_QorStandaloneInputModule);
QOR_BINDING_WRAPPER(Lua_json);

using engine::SceneObject;
using luart::Check;
using luart::Push;

// ============================================================================ HotPatch

struct HotPatchTable {};  // the native side of the HotPatch class table: static members only

// These functions run under Form and have null slots in the table below, so an installed patch
// cannot take the place of Remove and lock itself in.
struct Lua_HotPatch::Fns {
    static int Install_s(lua_State* L) {
        return Form(L, [L] {
            ExpectArgs(L, 2);
            const std::string name = luart::Check<std::string>(L, 1);
            luart::LuaFunctionRef fn = luart::Check<luart::LuaFunctionRef>(L, 2);
            // Only the function reference is moved. The name is passed as it is because the error
            // message still needs it when Install returns false.
            if (!HotPatch::Install(name, std::move(fn)))
                luart::ThrowArgError(L, 1, "no native operation named '" + name + "'");
            return 0;
        });
    }
    // Hands the result of HotPatch::Remove to the script as a boolean. Unlike Install_s, it does
    // not turn false into an error.
    static int Remove_s(lua_State* L) {
        return Form(L, [L] {
            ExpectArgs(L, 1);
            luart::Push(L, HotPatch::Remove(luart::Check<std::string>(L, 1)));
            return 1;
        });
    }
    static int Installed_s(lua_State* L) {
        return Form(L, [L] {
            ExpectArgs(L, 1);
            luart::Push(L, HotPatch::Installed(luart::Check<std::string>(L, 1)));
            return 1;
        });
    }
};

namespace {
// The facility's own operations cannot be patched (they carry no slot).
constexpr MemberDesc Unpatchable(const char* name, lua_CFunction fn, const char* doc) {
    // The values are matched to the fields of MemberDesc by position, so a reordering of that
    // struct has to be repeated here. The four nulls include the patch slot.
    return {name, MemberKind::Function, kStatic, fn, nullptr, nullptr, nullptr, nullptr, doc};
}
constexpr MemberDesc kHotPatchMembers[] = {
    Unpatchable("Install", &Lua_HotPatch::Fns::Install_s, "(name: text, fn: function)"),
    Unpatchable("Remove", &Lua_HotPatch::Fns::Remove_s, "(name: text) → boolean"),
    Unpatchable("Installed", &Lua_HotPatch::Fns::Installed_s, "(name: text) → boolean"),
};
}  // namespace

const ClassDesc Lua_HotPatch::desc = {
    .path = "HotPatch", .wrapper = "Lua_HotPatch", .type = &typeid(HotPatchTable), .members = kHotPatchMembers,
    .summary = "replaces native operations by Lua functions (see the top of this page)",
};

void Lua_HotPatch::reg(lua_State* L) {
    // Patches hold references to Lua functions, so those from before this registration are dropped
    // before the table is set up. Calling reg again therefore also clears what scripts have
    // installed.
    HotPatch::RemoveAll();
    RegisterClass<HotPatchTable>(L, desc);
}

// ============================================================================ ComplexToLuaTypeTest

struct Lua_ComplexToLuaTypeTest::Fns {
    using Array = decltype(ComplexToLuaTypeTest::array);

    // The array as a table with keys 1..3; an empty (or gone) slot is nil.
    static int get_array(lua_State* L) {
        return Call<&Fns::get_array>(L, [L] {
            ExpectArgs(L, 1);
            // A reference is enough here, because the object stays at stack index 1 while its
            // slots are read.
            const Array& a = Check<ComplexToLuaTypeTest>(L, 1).array;
            lua_createtable(L, static_cast<int>(a.size()), 0);
            for (std::size_t i = 0; i < a.size(); ++i) {
                Push(L, a[i]);
                // Slot 0 becomes key 1. Storing nil leaves the key absent, so with only the middle
                // slot empty the table has keys 1 and 3, and Lua's length operator may give 1 or
                // 3. Scripts should index the keys and not rely on the length.
                lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
            }
            return 1;
        });
    }
    // A table whose keys 1..3 hold scene objects or nil; other keys are an error.
    static int set_array(lua_State* L) {
        return Call<&Fns::set_array>(L, [L] {
            ExpectArgs(L, 2);
            ComplexToLuaTypeTest& self = Check<ComplexToLuaTypeTest>(L, 1);
            if (!lua_istable(L, 2)) luart::ThrowTypeError(L, 2, "table");
            // The new content is collected in a separate array and assigned only after the whole
            // table has passed. A bad entry therefore leaves the object's old array untouched.
            // Keys the table lacks stay empty: {[2] = obj} fills slot 1 and clears slots 0 and 2.
            Array next{};
            // lua_next takes the previous key from the top of the stack, and nil asks for the
            // first pair. It then leaves the key at -2 and the value at -1.
            lua_pushnil(L);
            while (lua_next(L, 2)) {
                int isInt = 0;
                // The type is tested first because lua_tointegerx would also convert a text key
                // such as "1". A key of 2.5 leaves isInt at 0 and is refused below.
                const lua_Integer k = lua_type(L, -2) == LUA_TNUMBER ? lua_tointegerx(L, -2, &isInt) : 0;
                // The range test comes before k is used as an index. Keys 0 and 4 both fail, since
                // next has three slots.
                if (!isInt || k < 1 || k > static_cast<lua_Integer>(next.size()) ||
                    !luart::Is<SceneObject>(L, -1)) {
                    // Removes the key and the value, so that only the two arguments are on the
                    // stack when the error is raised.
                    lua_pop(L, 2);
                    luart::ThrowArgError(L, 2, "array of 3 scene objects expected");
                }
                // Lua keys start at 1, so key 3 goes to slot 2. The subtraction cannot go below
                // zero because k was checked above.
                next[static_cast<std::size_t>(k - 1)] = engine::Ref<SceneObject>(&Check<SceneObject>(L, -1));
                // Only the value is removed; the key must stay on top for the next lua_next.
                lua_pop(L, 1);
            }
            self.array = next;
            return 0;
        });
    }
};

namespace {
using CT = Lua_ComplexToLuaTypeTest::Fns;
constexpr MemberDesc kComplexMembers[] = {
    FieldOf<&ComplexToLuaTypeTest::map>("map", "integer → scene object (a copy; assign to replace)"),
    FieldOf<&ComplexToLuaTypeTest::list>("list", "scene objects (a copy; assign to replace)"),
    Field<&CT::get_array, &CT::set_array>("array", kInstance, "table with keys 1..3 (a copy; assign to replace)"),
};
}  // namespace

const ClassDesc Lua_ComplexToLuaTypeTest::desc = {
    .path = "ComplexToLuaTypeTest", .wrapper = "Lua_ComplexToLuaTypeTest", .type = &typeid(ComplexToLuaTypeTest),
    .constructor = &Constructor<ComplexToLuaTypeTest>::fn,
    .constructorSlot = &PatchSlotOf<&Constructor<ComplexToLuaTypeTest>::fn>, .constructorDoc = "()",
    .members = kComplexMembers,
    .summary = "no behaviour: exercises the binding of collections (dictionary, list, array of 3)",
};

void Lua_ComplexToLuaTypeTest::reg(lua_State* L) { RegisterClass<ComplexToLuaTypeTest>(L, desc); }

// ============================================================================ CoCoroutineNative

struct Lua_CoCoroutineNative::Fns {
    // Takes four arguments, counting the component itself. All of them are read into locals before
    // the component is called, so a wrong param raises its error before any wait has started.
    static int ExecuteWhen(lua_State* L) {
        return Call<&Fns::ExecuteWhen>(L, [L] {
            ExpectArgs(L, 4);
            CoCoroutineNative& self = Check<CoCoroutineNative>(L, 1);
            std::any instruction = Check<std::any>(L, 2);
            // Wraps the Lua function as a native callable taking one 32-bit integer, which is the
            // form the component is given.
            auto func = LuaDelegation<void(std::int32_t)>::Bind(Check<luart::LuaFunctionRef>(L, 3));
            const auto param = Check<std::int32_t>(L, 4);
            // The instruction and the callable are moved into the component and must not be used
            // after this line. The returned handle goes back to the script.
            Push(L, self.ExecuteWhen(std::move(instruction), std::move(func), param));
            return 1;
        });
    }
};

namespace {
using CC = Lua_CoCoroutineNative::Fns;
constexpr MemberDesc kMembers[] = {
    Function<&CC::ExecuteWhen>("ExecuteWhen", kInstance,
                               "(instruction: any value, func: function, param: integer) → engine.RoutineHandle: "
                               "func(param) once the instruction's wait is over"),
};
}  // namespace

const ClassDesc Lua_CoCoroutineNative::desc = {
    .path = "CoCoroutineNative", .wrapper = "Lua_CoCoroutineNative", .type = &typeid(CoCoroutineNative),
    .base = "engine.Component", .members = kMembers,
    .summary = "component that calls a Lua function once one wait instruction is over",
};

// The base is stated twice, as the path "engine.Component" in desc and as the template argument
// here. The two must name the same class.
void Lua_CoCoroutineNative::reg(lua_State* L) { RegisterClass<CoCoroutineNative, engine::Component>(L, desc); }

// ============================================================================ QorStandaloneInputModule

namespace {
using Module = QorStandaloneInputModule;
// The three settings pair a getter with a setter, so a script's assignment goes through the
// module's Set function and does not write the variable directly. The other rows bind the module's
// methods as they are.
constexpr MemberDesc kModuleMembers[] = {
    Method<&Module::UpdateModule>("UpdateModule", ": remembers the mouse positions"),
    Method<&Module::IsModuleSupported>("IsModuleSupported", "→ forced, a mouse present or touch supported"),
    Method<&Module::ShouldActivateModule>(
        "ShouldActivateModule", "→ forced, a pending press, an axis off 0, the mouse moved or pressed, or a touch"),
    Method<&Module::ActivateModule>("ActivateModule", ": selects the selection, else the first selected object"),
    Method<&Module::DeactivateModule>("DeactivateModule", ": pointers released, selection cleared, navigation reset"),
    Method<&Module::Process>("Process",
                             ": update, move, submit and cancel to the selection, then touches or the mouse"),
    Method<&Module::onLuaInputEvent>("onLuaInputEvent", "horizontalAxisVal, verticalAxisVal, submitKeyDown, "
                                                        "cancelKeyDown: the navigation for the next processed frame"),
    PropertyOf<&Module::forceModuleActive, &Module::SetForceModuleActive>(
        "forceModuleActive", "supported and active whatever the devices"),
    PropertyOf<&Module::inputActionsPerSecond, &Module::SetInputActionsPerSecond>(
        "inputActionsPerSecond", "move events per second (default 10)"),
    PropertyOf<&Module::repeatDelay, &Module::SetRepeatDelay>(
        "repeatDelay", "seconds before the second move in one direction (default 0.5)"),
};
}  // namespace

const ClassDesc Lua_QorStandaloneInputModule::desc = {
    .path = "QorStandaloneInputModule", .wrapper = "Lua_QorStandaloneInputModule", .type = &typeid(Module),
    .base = "engine.Component", .members = kModuleMembers,
    .summary = "the UI input module whose navigation comes from the scripts (onLuaInputEvent)",
};

void Lua_QorStandaloneInputModule::reg(lua_State* L) { RegisterClass<Module, engine::Component>(L, desc); }

// ============================================================================ json

struct JsonModule {};  // the native side of `json`: nothing but its functions

struct Lua_json::Fns {
    static int decode_s(lua_State* L) {
        return Call<&Fns::decode_s>(L, [L] {
            ExpectArgs(L, 1);
            // The view points into the Lua string at index 1, which stays alive because it remains
            // on the stack during the call. The text is therefore not copied before it is parsed.
            PushJsonValue(L, luart::Check<std::string_view>(L, 1));
            return 1;
        });
    }
    static int encode_s(lua_State* L) {
        return Call<&Fns::encode_s>(L, [L] {
            const int n = lua_gettop(L);
            // The error names the nearer limit: a call without arguments is told that 1 is
            // expected, a call with three that 2 is.
            if (n < 1 || n > 2) ThrowArgCount(L, n < 1 ? 1 : 2);
            // Stays -1 when the options are missing or nil. That lies outside the accepted 0..16,
            // so "no indent given" remains distinct from an indent of 0.
            int indent = -1;
            if (n == 2 && !lua_isnil(L, 2)) {
                luaL_checktype(L, 2, LUA_TTABLE);
                lua_pushnil(L);
                // This pass only checks names, so that a misspelt option is reported and not
                // ignored. The value is read afterwards.
                while (lua_next(L, 2) != 0) {
                    // The value is dropped at once, which leaves the key on top both for the test
                    // below and for the next step of lua_next.
                    lua_pop(L, 1);
                    // The type test must come first: lua_tostring changes a number key into text
                    // in place, and lua_next would then lose its position in the table.
                    if (lua_type(L, -1) != LUA_TSTRING || std::string_view(lua_tostring(L, -1)) != "indent")
                        throw std::runtime_error(fmt::format("json.encode: unknown option '{}' (known: indent)",
                                                             luaL_tolstring(L, -1, nullptr)));
                }
                // An empty options table passes the loop and arrives here too. The lookup then
                // gives nil, which the next test refuses, so a caller who wants no indent leaves
                // the argument out.
                lua_getfield(L, 2, "indent");
                // lua_isinteger looks at the stored type, so 2 passes while 2.0 and "2" do not.
                // Both ends, 0 and 16, are accepted, and the range makes the later cast to int
                // lossless.
                if (!lua_isinteger(L, -1) || lua_tointeger(L, -1) < 0 || lua_tointeger(L, -1) > 16)
                    throw std::runtime_error("json.encode: option indent must be an integer 0..16 (spaces a level)");
                indent = static_cast<int>(lua_tointeger(L, -1));
                lua_pop(L, 1);
            }
            // The value to encode is still at index 1, as the option handling worked above the
            // arguments and removed what it pushed.
            luart::Push(L, EncodeJsonValue(L, 1, indent));
            return 1;
        });
    }
    // One argument is expected even though the member is static; its value is not used.
    static int get_null(lua_State* L) {
        return Call<&Fns::get_null>(L, [L] {
            ExpectArgs(L, 1);
            PushJsonNull(L);
            return 1;
        });
    }
    // Gives the script the metatable itself, not a new table, so it can be passed straight to
    // setmetatable.
    static int get_array(lua_State* L) {
        return Call<&Fns::get_array>(L, [L] {
            ExpectArgs(L, 1);
            PushJsonArrayMeta(L);
            return 1;
        });
    }
};

namespace {
using JS = Lua_json::Fns;
// null and array have nullptr in the setter's place, so the table provides no function for
// assigning them.
constexpr MemberDesc kJsonMembers[] = {
    Function<&JS::decode_s>("decode", kStatic,
                            "(text) → the value: objects and arrays as tables, null as json.null; an error names "
                            "the line and column"),
    Function<&JS::encode_s>("encode", kStatic,
                            "(value[, options: {indent = spaces}]) → text: tables with keys 1..n as arrays, with "
                            "string keys as objects (members sorted); an error names the value's place ($.a[2])"),
    Property<&JS::get_null, nullptr>("null", kStatic, "JSON's null (a light userdata): compare with =="),
    Property<&JS::get_array, nullptr>("array", kStatic,
                                      "metatable marking a table as an array: setmetatable({}, json.array) "
                                      "encodes as []"),
};
}  // namespace

const ClassDesc Lua_json::desc = {
    .path = "json", .wrapper = "Lua_json", .type = &typeid(JsonModule), .members = kJsonMembers,
    .summary = "JSON text to Lua values and back",
};

void Lua_json::reg(lua_State* L) { RegisterClass<JsonModule>(L, desc); }

// HotPatch is the one entry marked kBindEngine; the other four carry kBindCustom.
std::vector<RegEntry> BindingEntries() {
    return {
        ClassEntry<Lua_HotPatch>(kBindEngine),
        ClassEntry<Lua_ComplexToLuaTypeTest>(kBindCustom),
        ClassEntry<Lua_CoCoroutineNative>(kBindCustom),
        ClassEntry<Lua_QorStandaloneInputModule>(kBindCustom),
        ClassEntry<Lua_json>(kBindCustom),
    };
}

}  // namespace qor::binding
