// Wrappers of the pack reader (QorFilePacker), the persistent-object registry
// (DontDestroyOnLoadManager) and the collection-binding test class (ComplexToLuaTypeTest).
#include <string>

#include "binding/ComplexToLuaTypeTest.h"
#include "binding/DelegateAdapters.h"
#include "binding/Lua_Engine.h"
#include "binding/Lua_Own.h"
#include "pack/QorFilePacker.h"
#include "platform/engine/scene/Routine.h"
#include "platform/engine/scene/SceneObject.h"
#include "startup/DontDestroyOnLoadManager.h"

namespace qor::binding {

using engine::SceneObject;
using luart::Check;
using luart::Push;
using Text = std::string;

// ============================================================================ QorFilePacker

struct Lua_QorFilePacker::Fns {
    // The reader's GetFile (a static GetFile lists a folder).
    static constexpr std::optional<luart::Bytes> (QorFilePacker::*kGetFile)(const std::string&) = &QorFilePacker::GetFile;
};

namespace {
using QP = Lua_QorFilePacker::Fns;
// GetFile is bound through kGetFile because the name is overloaded: the typed pointer picks the
// member that reads a file, where a bare &QorFilePacker::GetFile would be ambiguous. Absence shows
// differently in the two lookups: GetFile gives an empty optional, getFileOffset gives -1.
constexpr MemberDesc kQorFilePackerMembers[] = {
    Static<&QorFilePacker::FromFile>("FromFile", "_fn: cached by path"),
    Method<&QorFilePacker::GetExtData>("GetExtData", ""),
    Method<QP::kGetFile>("GetFile", "infn"),
    Method<&QorFilePacker::getFileOffset>("getFileOffset", "_fn: -1 when absent"),
};
}  // namespace

// No constructor is offered; scripts get a pack through FromFile, which caches by path, so two
// requests for one path can end up with the same reader.
const ClassDesc Lua_QorFilePacker::desc = {
    "QorFilePacker", "Lua_QorFilePacker", &typeid(QorFilePacker), nullptr, nullptr, nullptr, nullptr,
    kQorFilePackerMembers, "a pack file: named files in one, read on request"};

void Lua_QorFilePacker::reg(lua_State* L) { RegisterClass<QorFilePacker>(L, desc); }

// ============================================================================ ComplexToLuaTypeTest

struct Lua_ComplexToLuaTypeTest::Fns {
    using Array = decltype(ComplexToLuaTypeTest::array);

    // The array as a table with keys 1..3; an empty (or gone) slot is nil.
    static int get_array(lua_State* L) {
        return Call<&Fns::get_array>(L, [L] {
            ExpectArgs(L, 1);
            // A reference to the live array, not a copy. The copy the script gets is the table
            // built below, so changing that table does not touch the object.
            const Array& a = Check<ComplexToLuaTypeTest>(L, 1).array;
            lua_createtable(L, static_cast<int>(a.size()), 0);
            for (std::size_t i = 0; i < a.size(); ++i) {
                // The value is pushed above the table, which is why the table is at -2;
                // lua_rawseti then pops the value. Slot 0 becomes key 1. An empty slot leaves a
                // hole, so scripts should loop over 1..3 and not trust the # operator.
                Push(L, a[i]);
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
            if (!lua_istable(L, 2)) luart::detail::ThrowType(L, 2, "table");
            // Starts with every slot empty and is filled by the loop, so keys missing from the
            // table clear their slots: {[2] = go} gives empty, go, empty.
            Array next{};
            // lua_next takes a key from the top of the stack and starts from nil. The table is
            // addressed by its absolute index 2, which stays right while keys and values are
            // pushed.
            lua_pushnil(L);
            while (lua_next(L, 2)) {
                int isInt = 0;
                // The type is tested first because lua_tointegerx also converts strings, and a key
                // "2" would otherwise pass as 2. A key such as 1.5 is a number but leaves isInt at
                // 0.
                const lua_Integer k = lua_type(L, -2) == LUA_TNUMBER ? lua_tointegerx(L, -2, &isInt) : 0;
                // The range test comes before the cast to size_t below; a key of 0 would otherwise
                // turn into a huge index. Nil values never get here, since lua_next skips absent
                // entries.
                if (!isInt || k < 1 || k > static_cast<lua_Integer>(next.size()) ||
                    !luart::Is<SceneObject>(L, -1)) {
                    // Drops the key and the value so that the stack holds just the two arguments
                    // again when the error is raised.
                    lua_pop(L, 2);
                    luart::detail::ThrowArg(L, 2, "array of 3 scene objects expected");
                }
                // Lua's keys start at 1 and the array at 0, so key 3 fills next[2], the last slot.
                next[static_cast<std::size_t>(k - 1)] = engine::Ref<SceneObject>(&Check<SceneObject>(L, -1));
                // Pops the value and leaves the key, which the following lua_next needs to find
                // its place.
                lua_pop(L, 1);
            }
            // Assigned after the whole table has passed, so a bad entry anywhere leaves the
            // object's array unchanged.
            self.array = next;
            return 0;
        });
    }
};

namespace {
using CT = Lua_ComplexToLuaTypeTest::Fns;
// map and list use the deduced conversion, while array goes through the hand-written pair above,
// which enforces the keys 1..3.
constexpr MemberDesc kComplexMembers[] = {
    FieldOf<&ComplexToLuaTypeTest::map>("map", "integer → scene object (a copy; assign to replace)"),
    FieldOf<&ComplexToLuaTypeTest::list>("list", "scene objects (a copy; assign to replace)"),
    Field<&CT::get_array, &CT::set_array>("array", kInstance, "table with keys 1..3 (a copy; assign to replace)"),
};
}  // namespace

const ClassDesc Lua_ComplexToLuaTypeTest::desc = {
    "ComplexToLuaTypeTest", "Lua_ComplexToLuaTypeTest", &typeid(ComplexToLuaTypeTest), nullptr, &Constructor<ComplexToLuaTypeTest>::fn,
    &PatchSlotOf<&Constructor<ComplexToLuaTypeTest>::fn>, "()", kComplexMembers,
    "no behaviour: exercises the binding of collections (dictionary, list, array of 3)"};

void Lua_ComplexToLuaTypeTest::reg(lua_State* L) { RegisterClass<ComplexToLuaTypeTest>(L, desc); }

// ============================================================================ DontDestroyOnLoadManager

int DontDestroyOnLoadForms(lua_State* L) {
    using M = DontDestroyOnLoadManager;
    using Callback = M::Callback;
    // Chooses the form by argument count first and by types second. A count that fits with types
    // that do not breaks out of the switch and ends in NoMatch, as do zero arguments or more than
    // three.
    switch (lua_gettop(L)) {
        case 1:
            if (luart::Matches<SceneObject>(L, 1))
                return Form(L, [L] {
                    M::DontDestroyOnLoad(Check<SceneObject>(L, 1));
                    return 0;
                });
            break;
        case 2:
            // With two arguments the second may be a priority or a callback, so both forms are
            // tried in turn before giving up.
            if (luart::Matches<SceneObject, std::int32_t>(L, 1))
                return Form(L, [L] {
                    M::DontDestroyOnLoad(Check<SceneObject>(L, 1), Check<std::int32_t>(L, 2));
                    return 0;
                });
            if (luart::Matches<SceneObject, Callback>(L, 1))
                return Form(L, [L] {
                    SceneObject& go = Check<SceneObject>(L, 1);
                    // The function at index 2 is wrapped as a native delegate after the object has
                    // been checked, so nothing is wrapped for a bad object.
                    M::DontDestroyOnLoad(go, ToDelegate<void()>(L, 2));
                    return 0;
                });
            break;
        case 3:
            if (luart::Matches<SceneObject, std::int32_t, Callback>(L, 1))
                return Form(L, [L] {
                    SceneObject& go = Check<SceneObject>(L, 1);
                    const std::int32_t priority = Check<std::int32_t>(L, 2);
                    M::DontDestroyOnLoad(go, priority, ToDelegate<void()>(L, 3));
                    return 0;
                });
            break;
        default: break;
    }
    return NoMatch(L, "DontDestroyOnLoad");
}

struct Lua_DontDestroyOnLoadManager::Fns {
    static int DontDestroyOnLoad_s(lua_State* L) {
        // A negative result means that no patch took the call. Otherwise the number is the patch's
        // result count and goes straight back to Lua; 0 is a valid count, hence the test for >= 0.
        // The check is written out here because the forms are run through Form and not through
        // Call.
        if (const int patched = PatchPoint<&Fns::DontDestroyOnLoad_s>(L); patched >= 0) return patched;
        return DontDestroyOnLoadForms(L);
    }
    // The routine body goes to the script, which starts it (Component:StartRoutine).
    static int DestroyAll_s(lua_State* L) {
        return Call<&Fns::DestroyAll_s>(L, [L] {
            ExpectArgs(L, 0);
            // The routine is moved into a shared_ptr so that it outlives this call while the
            // script holds it. Nothing here starts it: a script that drops the result without
            // StartRoutine has not run the clean-up.
            Push(L, std::make_shared<engine::Routine>(DontDestroyOnLoadManager::DestroyAll()));
            return 1;
        });
    }
};

namespace {
using DD = Lua_DontDestroyOnLoadManager::Fns;
// Lua has no overloading, so one entry covers the four forms, and its text has to be kept in step
// with the cases in DontDestroyOnLoadForms.
constexpr MemberDesc kDontDestroyOnLoadManagerMembers[] = {
    Function<&DD::DontDestroyOnLoad_s>(
        "DontDestroyOnLoad", kStatic,
        "(go: scene object) | (go, priority: integer) | (go, on_destory: function) | (go, priority, on_destory)"),
    Function<&DD::DestroyAll_s>("DestroyAll", kStatic, "() → engine.Routine: the clean-up, run it with StartRoutine"),
};
}  // namespace

const ClassDesc Lua_DontDestroyOnLoadManager::desc = {
    "DontDestroyOnLoadManager", "Lua_DontDestroyOnLoadManager", &typeid(DontDestroyOnLoadManager), nullptr,
    nullptr, nullptr, nullptr, kDontDestroyOnLoadManagerMembers,
    "objects that outlive scene loads, destroyed together by DestroyAll"};

void Lua_DontDestroyOnLoadManager::reg(lua_State* L) { RegisterClass<DontDestroyOnLoadManager>(L, desc); }

}  // namespace qor::binding
