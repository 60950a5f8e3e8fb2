// Wrappers of the engine's objects: engine objects, scene objects, transforms and components.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "binding/LuaRoutineBridge.h"
#include "binding/Lua_Engine.h"
#include "binding/Registry.h"
#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/ComponentTypes.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/Routine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/scene/Transform.h"
#include "platform/luart/LuaObject.h"
#include "platform/luart/LuaStack.h"

namespace qor::binding {

using engine::Component;
using engine::EngineObject;
using engine::SceneObject;
using engine::Transform;
using luart::Check;
using luart::Push;

namespace {

// x, y, z from positions first.. first+2.
glm::vec3 CheckVec3(lua_State* L, int first) {
    // Braces evaluate their parts from left to right, so the first bad number is the one reported.
    // With first = 2 the positions read are 2, 3 and 4.
    return {Check<float>(L, first), Check<float>(L, first + 1), Check<float>(L, first + 2)};
}

// Whether the native type `rec` (or an ancestor) is the class named by the value at idx: a class
// table, or a class name.
bool IsClass(lua_State* L, const luart::TypeRecord* rec, int idx) {
    // The kind of argument is settled once, before the walk up the base classes: a name is
    // compared as text, a table by identity.
    const bool byName = lua_type(L, idx) == LUA_TSTRING;
    for (const luart::TypeRecord* t = rec; t; t = t->base) {
        if (byName) {
            if (t->name == lua_tostring(L, idx)) return true;
        } else if (t->classTableRef != LUA_NOREF) {
            // The push moves the stack top, so idx must be a positive position; a relative one
            // would now point at another value. A type without a class table is passed over, but
            // the walk goes on to its base.
            lua_rawgeti(L, LUA_REGISTRYINDEX, t->classTableRef);
            const bool same = lua_rawequal(L, -1, idx) != 0;
            lua_pop(L, 1);
            if (same) return true;
        }
    }
    // Also reached for a name that no class bears, so an unknown name is simply no match here and
    // raises nothing.
    return false;
}

// Whether the registered class `rec` is the class given at idx (a class table, or a name).
bool NamesRecord(lua_State* L, const luart::TypeRecord& rec, int idx) {
    // Unlike IsClass, this compares a single record and never looks at its bases. The registration
    // test comes first, so it applies to names as well as to tables.
    if (rec.classTableRef == LUA_NOREF) return false;  // not registered in this state
    if (lua_type(L, idx) == LUA_TSTRING) return rec.name == lua_tostring(L, idx);
    lua_rawgeti(L, LUA_REGISTRYINDEX, rec.classTableRef);
    const bool same = lua_rawequal(L, -1, idx) != 0;
    lua_pop(L, 1);
    return same;
}

// The registry key of the table that remembers, per class value (a class table or a name), its
// component-type entry; weak keys, so a class table can still go.
const char kComponentClassCache = 0;

// The component-type entry of the class at idx (a class table or a class name), or null. Found
// once per class value, then remembered: the searches run every frame.
const engine::ComponentTypes::Entry* LookUpComponentClass(lua_State* L, int idx) {
    // Made absolute before anything is pushed: an index of -1 would otherwise mean the cache table
    // after the next push.
    idx = lua_absindex(L, idx);
    // The function must leave the stack as it found it, so each way out below pops whatever it has
    // pushed.
    QOR_LUA_STACK_CHECK(L, 0);
    luart::PushWeakKeyedTable(L, &kComponentClassCache);
    lua_pushvalue(L, idx);
    // lua_rawget replaces the key with the stored value and returns that value's type. A hit is a
    // light userdata, while a class not seen before gives nil.
    if (lua_rawget(L, -2) == LUA_TLIGHTUSERDATA) {
        const auto* known = static_cast<const engine::ComponentTypes::Entry*>(lua_touserdata(L, -1));
        // Removes the stored value and the cache table. The pointer stays usable because it refers
        // to the native entry, not to anything Lua owns.
        lua_pop(L, 2);
        return known;
    }
    // Drops only the nil. The cache table stays on the stack for the store further down.
    lua_pop(L, 1);
    const engine::ComponentTypes::Entry* found = nullptr;
    for (const engine::ComponentTypes::Entry* e : engine::ComponentTypes::All()) {
        // A component type may have no record in this Lua state, in which case it is skipped.
        const luart::TypeRecord* rec = luart::detail::FindType(L, e->type);
        if (rec && NamesRecord(L, *rec, idx)) {
            found = e;
            break;
        }
    }
    // Only a hit is stored. A class that was not found is searched for again next time, so it can
    // still be found if it is registered later; the price is a full scan for each failed lookup.
    if (found) {  // entries stay where they are
        lua_pushvalue(L, idx);
        // lua_pushlightuserdata takes a non-const pointer, hence the cast. The entry is never
        // written through it, and the read above restores the const.
        lua_pushlightuserdata(L, const_cast<engine::ComponentTypes::Entry*>(found));
        // Key and value lie on top of the cache table, which puts the table at -3. lua_rawset pops
        // both.
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    return found;
}

// The component class given at idx (a class table or a class name) of a call named `call`.
// Anything else raises "<call>: <name> is not a component class" (the class's name, or the
// value's type for a table that is no registered class).
const engine::ComponentTypes::Entry& CheckComponentClass(lua_State* L, int idx, const char* call) {
    // The kind of argument is checked first, so the lookup below deals with a class table or a
    // name only.
    CheckTypeArg(L, idx);
    if (const engine::ComponentTypes::Entry* e = LookUpComponentClass(L, idx)) return *e;
    // The starting text serves for the cases where no class is recognised: a string is quoted as
    // given, and an unregistered table passed to AddComponent gives "AddComponent: a table is not
    // a component class".
    std::string name = lua_type(L, idx) == LUA_TSTRING ? lua_tostring(L, idx) : "a table";
    if (lua_type(L, idx) == LUA_TTABLE) {
        // This second search runs only on the way to the error, to turn a class table into a
        // readable path. Its cost therefore doesn't matter to successful calls.
        for (const RegEntry& r : RegistryEntries()) {
            // Registry entries without a class descriptor or without a native type have no type
            // record to compare with.
            if (!r.cls || !r.cls->type) continue;
            const luart::TypeRecord* rec = luart::detail::FindType(L, luart::TypeKey(*r.cls->type));
            if (rec && NamesRecord(L, *rec, idx)) {
                name = r.cls->path;
                break;
            }
        }
    }
    throw std::invalid_argument(std::string(call) + ": " + name + " is not a component class");
}

// The search calls take (object, class) or (object, class, includeInactive).
void ExpectSearchArgs(lua_State* L) {
    const int n = lua_gettop(L);
    // Names the nearest valid count: one argument is reported against 2, four arguments against 3.
    if (n < 2 || n > 3) ThrowArgCount(L, n < 2 ? 2 : 3);
}
// The third argument is read only if it was passed, so leaving it out means false. An explicit nil
// counts as passed and goes through the boolean check.
bool IncludeInactive(lua_State* L) { return lua_gettop(L) == 3 && Check<bool>(L, 3); }

}  // namespace

// ============================================================================ engine.EngineObject

struct Lua_engine_EngineObject::Fns {
    static int IsAlive_s(lua_State* L) {
        return Call<&Fns::IsAlive_s>(L, [L] {
            ExpectArgs(L, 1);
            // Looks at the box around the object instead of asking Check for the object, because
            // the question must have an answer for an object that is already destroyed.
            const luart::ObjectBox* box = luart::detail::ToBox(L, 1);
            // Values without a box, and boxes around something other than an engine object, raise
            // a type error. False thus means a destroyed engine object and never a wrong argument.
            if (!box || box->kind != luart::ObjectBox::Kind::Engine) luart::detail::ThrowType(L, 1, "engine.EngineObject");
            Push(L, luart::detail::BoxAlive(*box));
            return 1;
        });
    }
};

namespace {
using EO = Lua_engine_EngineObject::Fns;
// Entries with a single member pointer have no setter, so both id and destroyRequested are
// read-only for scripts.
constexpr MemberDesc kEngineObjectMembers[] = {
    Function<&EO::IsAlive_s>("IsAlive", kStatic, "(object) → boolean: false once the engine has destroyed it"),
    PropertyOf<&EngineObject::id>("id", "never reused"),
    PropertyOf<&EngineObject::destroyRequested>("destroyRequested", ""),
};
}  // namespace

const ClassDesc Lua_engine_EngineObject::desc = {
    "engine.EngineObject", "Lua_engine_EngineObject", &typeid(EngineObject), nullptr, nullptr, nullptr, nullptr,
    kEngineObjectMembers, "root of every engine object (scene objects, components)"};

void Lua_engine_EngineObject::reg(lua_State* L) { RegisterClass<EngineObject>(L, desc); }

// ============================================================================ engine.SceneObject

struct Lua_engine_SceneObject::Fns {
    static int __call(lua_State* L) {
        // The patch is asked before any argument is looked at, so a replacement can accept forms
        // that the native code would refuse. A negative result means that there is none; zero or
        // more is the number of results the replacement left.
        if (const int patched = PatchPoint<&Fns::__call>(L); patched >= 0) return patched;
        const int n = lua_gettop(L);
        // The form is chosen by the argument count and then by type, and conversion happens only
        // inside Form. A call that fits neither form ends in NoMatch without having created an
        // object.
        if (n == 1 && luart::Matches<std::string>(L, 1))
            return Form(L, [L] {
                Push(L, engine::Engine::Get().CreateObject(Check<std::string>(L, 1)));
                return 1;
            });
        if (n == 2 && luart::Matches<std::string, SceneObject*>(L, 1))
            return Form(L, [L] {
                // A nil parent matches the pointer type and arrives as a null pointer, so
                // SceneObject("a", nil) is a valid call.
                SceneObject* parent = Check<SceneObject*>(L, 2);
                Push(L, engine::Engine::Get().CreateObject(Check<std::string>(L, 1), parent));
                return 1;
            });
        return NoMatch(L, "SceneObject");
    }
    static int Find_s(lua_State* L) {
        return Call<&Fns::Find_s>(L, [L] {
            ExpectArgs(L, 1);
            // The string_view points into Lua's own string and copies nothing. It holds as long as
            // the argument stays on the stack, which covers this call.
            Push(L, engine::Engine::Get().FindActiveObject(Check<std::string_view>(L, 1)));
            return 1;
        });
    }
    static int get_transform(lua_State* L) {
        return Call<&Fns::get_transform>(L, [L] {
            ExpectArgs(L, 1);
            SceneObject& go = Check<SceneObject>(L, 1);
            // The transform is part of its scene object, so it is pushed together with that owner.
            // This ties its use to the object's life.
            luart::PushPart(L, go, go.transform());
            return 1;
        });
    }
    static int SetParent(lua_State* L) {
        // Two native forms share one Lua name, so this function does the steps of __call by hand:
        // patch first, then count and types, then NoMatch.
        if (const int patched = PatchPoint<&Fns::SetParent>(L); patched >= 0) return patched;
        const int n = lua_gettop(L);
        if (n == 2 && luart::Matches<SceneObject, SceneObject*>(L, 1))
            return Form(L, [L] {
                // Leaves the pose argument to the native default. A null parent makes the object a
                // root.
                Check<SceneObject>(L, 1).SetParent(Check<SceneObject*>(L, 2));
                return 0;
            });
        if (n == 3 && luart::Matches<SceneObject, SceneObject*, bool>(L, 1))
            return Form(L, [L] {
                Check<SceneObject>(L, 1).SetParent(Check<SceneObject*>(L, 2), Check<bool>(L, 3));
                return 0;
            });
        return NoMatch(L, "SetParent");
    }
    static int GetChild(lua_State* L) {
        return Call<&Fns::GetChild>(L, [L] {
            ExpectArgs(L, 2);
            SceneObject& go = Check<SceneObject>(L, 1);
            // The index is checked against the current number of children before it is used: with
            // three children, 0 to 2 are valid. On an object without children no index is.
            Push(L, go.child(CheckIndex(L, 2, go.childCount())));
            return 1;
        });
    }
    static int GetComponentAt(lua_State* L) {
        return Call<&Fns::GetComponentAt>(L, [L] {
            ExpectArgs(L, 2);
            SceneObject& go = Check<SceneObject>(L, 1);
            // Uses the same zero-based check as GetChild, here against the number of components.
            Push(L, go.component(CheckIndex(L, 2, go.componentCount())));
            return 1;
        });
    }
    // The first component whose class is (or derives from) the class given as table or name.
    static int GetComponent(lua_State* L) {
        return Call<&Fns::GetComponent>(L, [L] {
            ExpectArgs(L, 2);
            SceneObject& go = Check<SceneObject>(L, 1);
            CheckTypeArg(L, 2);
            // The quick way: a known component class has a native test, which also accepts derived
            // classes, so no type records need to be walked.
            if (const engine::ComponentTypes::Entry* cls = LookUpComponentClass(L, 2)) {
                for (std::size_t i = 0; i < go.componentCount(); ++i) {
                    Component& c = go.component(i);
                    if (cls->is(c)) {
                        Push(L, c);
                        return 1;
                    }
                }
                // No match for a known component class is a final answer, so the slower search
                // below is not tried.
                lua_pushnil(L);
                return 1;
            }
            // A class that is no component class (or its name): matched along the type records.
            const luart::TypeRecord& fallback = luart::detail::TypeOf(L, luart::KeyOf<Component>(), true);
            for (std::size_t i = 0; i < go.componentCount(); ++i) {
                Component& c = go.component(i);
                // typeid on the reference yields the component's actual class, not Component. A
                // class without a record of its own is treated as a plain engine.Component by way
                // of the fallback.
                const luart::TypeRecord* rec = luart::detail::FindType(L, luart::TypeKey(typeid(c)));
                // An argument that names no class at all ends in nil after the loop, whereas
                // AddComponent and the two child searches raise an error for it.
                if (IsClass(L, rec ? rec : &fallback, 2)) {
                    Push(L, c);
                    return 1;
                }
            }
            lua_pushnil(L);
            return 1;
        });
    }
    // A component of the class given as table or name, with the lifecycle of one added natively.
    static int AddComponent(lua_State* L) {
        return Call<&Fns::AddComponent>(L, [L] {
            ExpectArgs(L, 2);
            SceneObject& go = Check<SceneObject>(L, 1);
            const engine::ComponentTypes::Entry& cls = CheckComponentClass(L, 2, "AddComponent");
            // Entries without a create function belong to classes that need constructor arguments.
            // Testing here stops the call before anything is added to the object.
            if (!cls.create)
                throw std::invalid_argument("AddComponent: " + cls.name + " cannot be made without constructor arguments");
            Push(L, engine::ComponentTypes::Add(go, cls.type));
            return 1;
        });
    }
    static int GetComponentInChildren(lua_State* L) {
        return Call<&Fns::GetComponentInChildren>(L, [L] {
            ExpectSearchArgs(L);
            SceneObject& go = Check<SceneObject>(L, 1);
            const auto& cls = CheckComponentClass(L, 2, "GetComponentInChildren");
            const bool includeInactive = IncludeInactive(L);
            // The native search gives a pointer, and finding nothing reaches the script as nil.
            Push(L, go.GetComponentInChildren(cls.type, includeInactive));
            return 1;
        });
    }
    static int GetComponentsInChildren(lua_State* L) {
        return Call<&Fns::GetComponentsInChildren>(L, [L] {
            ExpectSearchArgs(L);
            SceneObject& go = Check<SceneObject>(L, 1);
            const auto& cls = CheckComponentClass(L, 2, "GetComponentsInChildren");
            const bool includeInactive = IncludeInactive(L);
            // The result is a list of its own, so pushing the components one by one doesn't depend
            // on the scene's child lists.
            const std::vector<Component*> found = go.GetComponentsInChildren(cls.type, includeInactive);
            // If nothing is found the script gets an empty table, not nil, and can loop over it
            // without a test.
            lua_createtable(L, static_cast<int>(found.size()), 0);
            for (std::size_t i = 0; i < found.size(); ++i) {
                Push(L, *found[i]);
                // found[0] goes to t[1]. The array follows Lua's counting from 1, unlike the
                // indices of GetChild and GetComponentAt, which start at 0.
                lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
            }
            return 1;
        });
    }
    static int set_layer(lua_State* L) {
        return Call<&Fns::set_layer>(L, [L] {
            ExpectArgs(L, 2);
            SceneObject& go = Check<SceneObject>(L, 1);
            // CheckLayerArg turns a number or a layer name into the layer. If it raises, the
            // object keeps its old layer.
            go.SetLayer(CheckLayerArg(L, 2));
            return 0;
        });
    }
    static int get_layer(lua_State* L) {
        return Call<&Fns::get_layer>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, static_cast<std::int32_t>(Check<SceneObject>(L, 1).layer()));
            return 1;
        });
    }
    static int DontDestroyOnLoad(lua_State* L) {
        // The shared function below has no patch point, so the member form needs this one, under
        // its own address.
        if (const int patched = PatchPoint<&Fns::DontDestroyOnLoad>(L); patched >= 0) return patched;
        return DontDestroyOnLoadForms(L);
    }
};

namespace {
using SO = Lua_engine_SceneObject::Fns;
// Members whose native signature can be translated directly use Method or PropertyOf. Those with
// several forms, class arguments, index checks or layer names go through the Fns functions.
constexpr MemberDesc kSceneObjectMembers[] = {
    Function<&SO::Find_s>("Find", kStatic, "(name: text) → scene object or nil: the first active one of that name"),
    PropertyOf<&SceneObject::name, &SceneObject::SetName>("name", ""),
    PropertyOf<&SceneObject::activeSelf>("activeSelf", ""),
    PropertyOf<&SceneObject::activeInHierarchy>("activeInHierarchy", ""),
    Property<&SO::get_layer, &SO::set_layer>("layer", kInstance,
                                             "integer: the physics layer 0..31; set by number or by name (\"HitBox\")"),
    Method<&SceneObject::SetActive>("SetActive", "active"),
    Property<&SO::get_transform, nullptr>("transform", kInstance, "engine.Transform"),
    PropertyOf<&SceneObject::parent>("parent", ""),
    Function<&SO::SetParent>("SetParent", kInstance, "(parent: scene object or nil) | (parent, keepWorldPose: boolean)"),
    PropertyOf<&SceneObject::childCount>("childCount", ""),
    Function<&SO::GetChild>("GetChild", kInstance, "(index: integer from 0) → scene object"),
    Method<&SceneObject::FindChild>("FindChild", "name: a direct child"),
    PropertyOf<&SceneObject::componentCount>("componentCount", ""),
    Function<&SO::GetComponentAt>("GetComponentAt", kInstance, "(index: integer from 0) → component"),
    Function<&SO::GetComponent>("GetComponent", kInstance, "(class: class table or name) → component or nil"),
    Function<&SO::AddComponent>("AddComponent", kInstance,
                                "(class: component class table or name) → component: OnCreated at once, OnStarted in the next frame"),
    Function<&SO::GetComponentInChildren>(
        "GetComponentInChildren", kInstance,
        "(class) | (class, includeInactive: boolean) → component or nil: this object first, then the children depth "
        "first; inactive objects skipped unless includeInactive"),
    Function<&SO::GetComponentsInChildren>("GetComponentsInChildren", kInstance,
                                           "(class) | (class, includeInactive: boolean) → array table of components, "
                                           "in the order of GetComponentInChildren"),
    Method<&SceneObject::Destroy>("Destroy", ": at the end of the frame"),
    PropertyOf<&SceneObject::persistent>("persistent", "kept across scene loads"),
    Function<&SO::DontDestroyOnLoad>("DontDestroyOnLoad", kInstance,
                                     "() | (priority: integer) | (on_destory: function) | (priority, on_destory)"),
};
}  // namespace

// The constructor entry and the patch slot must both refer to __call. The signature text beside
// them lists its two forms and has to follow them.
const ClassDesc Lua_engine_SceneObject::desc = {
    "engine.SceneObject", "Lua_engine_SceneObject", &typeid(SceneObject), "engine.EngineObject", &SO::__call,
    &PatchSlotOf<&SO::__call>, "(name: text) | (name, parent: scene object or nil)", kSceneObjectMembers,
    "a node of the scene: name, active switch, transform, children, components"};

void Lua_engine_SceneObject::reg(lua_State* L) { RegisterClass<SceneObject, EngineObject>(L, desc); }

// ============================================================================ engine.Transform

struct Lua_engine_Transform::Fns {
    static int GetLocalRotation(lua_State* L) {
        return Call<&Fns::GetLocalRotation>(L, [L] {
            ExpectArgs(L, 1);
            // The four parts are pushed in the order x, y, z, w, the same order SetLocalRotation
            // takes, so a script can pass the results straight on.
            const glm::quat& q = Check<Transform>(L, 1).localRotation();
            Push(L, q.x);
            Push(L, q.y);
            Push(L, q.z);
            Push(L, q.w);
            return 4;
        });
    }
    static int SetLocalRotation(lua_State* L) {
        return Call<&Fns::SetLocalRotation>(L, [L] {
            ExpectArgs(L, 5);
            Transform& t = Check<Transform>(L, 1);
            const glm::vec3 xyz = CheckVec3(L, 2);
            // glm's quaternion constructor takes w first, while Lua passes it last, at position 5.
            // The call (0, 0, 0, 1) thus becomes quat(1, 0, 0, 0), which is no rotation. The
            // values are passed on as given, without being normalised here.
            t.SetLocalRotation(glm::quat(Check<float>(L, 5), xyz.x, xyz.y, xyz.z));
            return 0;
        });
    }
    // The object's SetParent, with the parent's transform (nil: a root).
    static int SetParent(lua_State* L) {
        if (const int patched = PatchPoint<&Fns::SetParent>(L); patched >= 0) return patched;
        const int n = lua_gettop(L);
        const auto parentAt2 = [L]() -> SceneObject* {
            // Parenting is done on scene objects, so the transform argument is replaced by its
            // owner, and nil by a null pointer.
            return lua_isnil(L, 2) ? nullptr : &Check<Transform>(L, 2).object();
        };
        // Transform is matched as a reference, so nil needs a test of its own. A missing argument
        // is not nil for lua_isnil, and the count tests below keep such a call out of both forms.
        const bool parentArg = lua_isnil(L, 2) || luart::Matches<Transform>(L, 2);
        if (n == 2 && luart::Matches<Transform>(L, 1) && parentArg)
            return Form(L, [L, &parentAt2] {
                // The helper is captured by reference, so the lambda may only run while this
                // function is active. It converts argument 2 only after the form has been
                // accepted.
                Check<Transform>(L, 1).object().SetParent(parentAt2());
                return 0;
            });
        if (n == 3 && luart::Matches<Transform>(L, 1) && parentArg && luart::Matches<bool>(L, 3))
            return Form(L, [L, &parentAt2] {
                // The third argument says whether the world pose is kept; the shorter form leaves
                // that to the native default.
                Check<Transform>(L, 1).object().SetParent(parentAt2(), Check<bool>(L, 3));
                return 0;
            });
        return NoMatch(L, "SetParent");
    }
    static int get_parent(lua_State* L) {
        return Call<&Fns::get_parent>(L, [L] {
            ExpectArgs(L, 1);
            SceneObject* parent = Check<Transform>(L, 1).object().parent();
            // The parent's transform is pushed with the parent as its owner, not with the object
            // that was asked, because its life depends on the parent. A root gives nil.
            if (parent) luart::PushPart(L, *parent, parent->transform()); else lua_pushnil(L);
            return 1;
        });
    }
};

namespace {
using TR = Lua_engine_Transform::Fns;
// The native getters have no prefix, so they are given Get names here to form pairs with the
// setters. Their descriptions have to state the order of the numbers, since vectors don't arrive
// as one value.
constexpr MemberDesc kTransformMembers[] = {
    PropertyOf<&Transform::object>("object", "the owner"),
    Property<&TR::get_parent, nullptr>("parent", kInstance, "engine.Transform of the owner's parent, or nil"),
    Function<&TR::SetParent>("SetParent", kInstance,
                             "(parent: engine.Transform or nil) | (parent, keepWorldPose: boolean): as the "
                             "object's SetParent; the world pose is kept unless keepWorldPose is false"),
    Method<&Transform::localPosition>("GetLocalPosition", "→ x, y, z"),
    Method<&Transform::SetLocalPosition>("SetLocalPosition", "x, y, z"),
    Method<&Transform::worldPosition>("GetWorldPosition", "→ x, y, z"),
    Method<&Transform::SetWorldPosition>("SetWorldPosition", "x, y, z"),
    Method<&Transform::localEuler>("GetLocalEuler", "→ x, y, z: degrees"),
    Method<&Transform::SetLocalEuler>("SetLocalEuler", "x, y, z"),
    Method<&Transform::worldEuler>("GetWorldEuler", "→ x, y, z: degrees"),
    Method<&Transform::SetWorldEuler>("SetWorldEuler", "x, y, z"),
    Method<&Transform::localScale>("GetLocalScale", "→ x, y, z"),
    Method<&Transform::SetLocalScale>("SetLocalScale", "x, y, z"),
    Function<&TR::GetLocalRotation>("GetLocalRotation", kInstance, "() → x, y, z, w"),
    Function<&TR::SetLocalRotation>("SetLocalRotation", kInstance, "(x, y, z, w)"),
    Method<&Transform::forward>("GetForward", "→ x, y, z: world direction"),
    Method<&Transform::SetForward>("SetForward", "x, y, z: turns forward along it, no roll"),
};
}  // namespace

// No base path is given and reg names no base class either, so transforms don't inherit members
// such as id or destroyRequested from engine.EngineObject.
const ClassDesc Lua_engine_Transform::desc = {
    "engine.Transform", "Lua_engine_Transform", &typeid(Transform), nullptr, nullptr, nullptr, nullptr,
    kTransformMembers, "the pose of a scene object (usable while its object lives)"};

void Lua_engine_Transform::reg(lua_State* L) { RegisterClass<Transform>(L, desc); }

// ============================================================================ engine.Component

struct Lua_engine_Component::Fns {
    static int get_transform(lua_State* L) {
        return Call<&Fns::get_transform>(L, [L] {
            ExpectArgs(L, 1);
            // The component leads to its scene object, which owns the transform and is therefore
            // the owner passed on with it.
            SceneObject& go = Check<Component>(L, 1).object();
            luart::PushPart(L, go, go.transform());
            return 1;
        });
    }
    // (function): the Lua function runs as a coroutine driven by the routine; (routine): a
    // native routine body handed out earlier (DontDestroyOnLoadManager.DestroyAll).
    static int StartRoutine(lua_State* L) {
        if (const int patched = PatchPoint<&Fns::StartRoutine>(L); patched >= 0) return patched;
        // A Lua function and a native routine both take two arguments, so here the type of the
        // second alone decides which form runs.
        if (lua_gettop(L) == 2 && luart::Matches<Component, luart::LuaFunctionRef>(L, 1))
            return Form(L, [L] {
                Component& mb = Check<Component>(L, 1);
                // The bridge receives this Lua state along with the component and the function, as
                // it has to run the function as a coroutine.
                Push(L, LuaRoutineBridge::StartLuaRoutine(mb, Check<luart::LuaFunctionRef>(L, 2), L));
                return 1;
            });
        if (lua_gettop(L) == 2 && luart::Matches<Component, engine::Routine>(L, 1))
            return Form(L, [L] {
                Component& mb = Check<Component>(L, 1);
                engine::Routine& body = Check<engine::Routine>(L, 2);
                // Must come before the move below, while the Lua object still holds the body. A
                // finished routine is refused as an argument error on position 2.
                if (body.done()) luart::detail::ThrowArg(L, 2, "the routine has already run");
                // The body is moved out of the Lua object and into the component's routine, which
                // makes the component its owner. From here on the script works with the returned
                // handle.
                Push(L, mb.StartRoutine(std::move(body)));
                return 1;
            });
        return NoMatch(L, "StartRoutine");
    }
};

namespace {
using CO = Lua_engine_Component::Fns;
// StartRoutine needs a hand-written wrapper for its two forms, while the stop calls map directly
// to native methods. The enabled property has a setter, but activeAndEnabled has none.
constexpr MemberDesc kComponentMembers[] = {
    PropertyOf<&Component::object>("object", "the owner"),
    Property<&CO::get_transform, nullptr>("transform", kInstance, "engine.Transform of the owner"),
    PropertyOf<&Component::enabled, &Component::SetEnabled>("enabled", ""),
    PropertyOf<&Component::activeAndEnabled>("activeAndEnabled", ""),
    Method<&Component::Destroy>("Destroy", ": at the end of the frame"),
    Function<&CO::StartRoutine>("StartRoutine", kInstance,
                                "(fn: function) | (routine: engine.Routine) → engine.RoutineHandle"),
    Method<&Component::StopRoutine>("StopRoutine", "handle"),
    Method<&Component::StopAllRoutines>("StopAllRoutines", ""),
};
}  // namespace

const ClassDesc Lua_engine_Component::desc = {
    "engine.Component", "Lua_engine_Component", &typeid(Component), "engine.EngineObject", nullptr, nullptr,
    nullptr, kComponentMembers, "behaviour attached to a scene object; runs routines"};

// The base appears twice, as the template argument EngineObject and as the path in the descriptor.
// Both must name the same class.
void Lua_engine_Component::reg(lua_State* L) { RegisterClass<Component, EngineObject>(L, desc); }

}  // namespace qor::binding
