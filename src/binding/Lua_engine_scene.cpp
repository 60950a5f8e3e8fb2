// Wrappers of the engine's scene: engine objects, scene objects (with the persistent-object
// member forms), transforms, components and their routines, wait instructions, time, the
// engine's quit and scene requests, and the scene classes (particle systems, animators, cameras,
// the rectangle layout and its scaler, materials with the scene's sky (engine.RenderSettings),
// the recorded camera shakes, the screen). Lua paths are the stand-in's own names under
// `engine.`. Indices of children and components count from 0, as the engine's do. Vectors pass
// as separate numbers (GetPivot/SetPivot).
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "binding/DeducedWrappers.h"
#include "binding/LuaRoutineBridge.h"
#include "binding/Lua_engine_physics.h"
#include "binding/Lua_startup.h"
#include "binding/Registry_private.h"
#include "binding/VectorMembers.h"
#include "platform/engine/scene/Animator.h"
#include "platform/engine/scene/Camera.h"
#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/ComponentTypes.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/ParticleSystem.h"
#include "platform/engine/scene/RectNode.h"
#include "platform/engine/scene/Rendering.h"
#include "platform/engine/scene/Routine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/scene/Transform.h"
#include "platform/luart/LuaObject.h"
#include "platform/luart/LuaStack.h"

namespace qor::binding {

// Exposes the engine's scene to Lua as tables of class descriptions. Each Lua class has a
// ClassDesc or EnumDesc that points at its member table, and a reg function that registers the
// description for a Lua state; functions the templates cannot deduce are written by hand in a
// nested Fns struct. Functions with one argument form run their body in Call, while overloaded
// ones ask PatchPoint first, then test argument count and types, run the fitting body in Form, and
// end in NoMatch. Component searches share a per-state cache from class value to component-type
// entry, kept in the Lua registry. EngineSceneEntries gathers the wrappers for the registry.
QOR_BINDING_WRAPPER(Lua_engine_EngineObject);
QOR_BINDING_WRAPPER(Lua_engine_SceneObject);
QOR_BINDING_WRAPPER(Lua_engine_Transform);
QOR_BINDING_WRAPPER(Lua_engine_Component);
QOR_BINDING_WRAPPER(Lua_engine_Routine);
QOR_BINDING_WRAPPER(Lua_engine_RoutineHandle);
QOR_BINDING_WRAPPER(Lua_engine_NextFrame);
QOR_BINDING_WRAPPER(Lua_engine_WaitGameTime);
QOR_BINDING_WRAPPER(Lua_engine_WaitRealTime);
QOR_BINDING_WRAPPER(Lua_engine_FrameEnd);
QOR_BINDING_WRAPPER(Lua_engine_Time);
QOR_BINDING_WRAPPER(Lua_engine_Engine);
QOR_BINDING_ENUM_WRAPPER(Lua_engine_ParticleScalingMode);
QOR_BINDING_WRAPPER(Lua_engine_ParticleSystem);
QOR_BINDING_WRAPPER(Lua_engine_Animator);
QOR_BINDING_WRAPPER(Lua_engine_Camera);
QOR_BINDING_WRAPPER(Lua_engine_CanvasScaler);
QOR_BINDING_ENUM_WRAPPER(Lua_engine_RectAxis);
QOR_BINDING_WRAPPER(Lua_engine_RectNode);
QOR_BINDING_WRAPPER(Lua_engine_Material);
QOR_BINDING_WRAPPER(Lua_engine_RenderSettings);
QOR_BINDING_WRAPPER(Lua_engine_CameraShake);
QOR_BINDING_WRAPPER(Lua_engine_Screen);

using engine::Animator;
using engine::Camera;
using engine::CanvasScaler;
using engine::Component;
using engine::EngineObject;
using engine::Material;
using engine::ParticleSystem;
using engine::RectNode;
using engine::SceneObject;
using engine::Transform;
using luart::Check;
using luart::Push;

namespace {

// x, y, z from positions first.. first+2.
glm::vec3 CheckVec3(lua_State* L, int first) {
    // A braced list is evaluated left to right, so of several bad arguments the lowest position is
    // checked first. With first = 2 the positions 2, 3 and 4 are read, which leaves 5 for a fourth
    // value, as SetLocalRotation uses it.
    return {Check<float>(L, first), Check<float>(L, first + 1), Check<float>(L, first + 2)};
}

// Whether the native type `rec` (or an ancestor) is the class named by the value at idx: a class
// table, or a class name.
bool IsClass(lua_State* L, const luart::TypeRecord* rec, int idx) {
    // lua_type is asked rather than lua_isstring because the latter also accepts numbers; a number
    // here is not taken for a class name.
    const bool byName = lua_type(L, idx) == LUA_TSTRING;
    // Goes from the most derived record towards the root, so a component also matches when the
    // value names one of its base classes. The loop ends at the record whose base is null.
    for (const luart::TypeRecord* t = rec; t; t = t->base) {
        if (byName) {
            if (t->name == lua_tostring(L, idx)) return true;
        } else if (t->classTableRef != LUA_NOREF) {
            // The stored class table is pushed, compared and popped before the next step, so the
            // stack does not grow with the depth of the ancestry. The push would shift a negative
            // idx, so callers pass a positive one. The raw comparison tests identity and runs no
            // __eq metamethod.
            lua_rawgeti(L, LUA_REGISTRYINDEX, t->classTableRef);
            const bool same = lua_rawequal(L, -1, idx) != 0;
            lua_pop(L, 1);
            if (same) return true;
        }
    }
    return false;
}

// Whether the registered class `rec` is the class given at idx (a class table, or a name).
bool NamesRecord(lua_State* L, const luart::TypeRecord& rec, int idx) {
    // Tests this one record and no ancestors, unlike IsClass. The early return also covers lookup
    // by name: a class without a class table in this state does not match even when its name is
    // equal.
    if (rec.classTableRef == LUA_NOREF) return false;  // not registered in this state
    if (lua_type(L, idx) == LUA_TSTRING) return rec.name == lua_tostring(L, idx);
    // idx must be positive or absolute here, since this push moves what a negative index refers
    // to; LookUpComponentClass makes it absolute first.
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
    // The pushes below would make a relative index point at another value, so it is fixed before
    // the first of them.
    idx = lua_absindex(L, idx);
    // Each way out has to leave the stack as high as it was: a hit pops the entry and the cache
    // table, a miss pops the nil at once and the cache table at the end.
    QOR_LUA_STACK_CHECK(L, 0);
    // The address of the constant is the registry key; its value plays no part. Being the address
    // of an object of this file, it cannot clash with another key taken the same way.
    luart::PushWeakKeyedTable(L, &kComponentClassCache);
    lua_pushvalue(L, idx);
    // lua_rawget replaces the pushed key with the value found and returns its type. A class not
    // seen before gives nil, which is not light userdata, so control goes on to the search.
    if (lua_rawget(L, -2) == LUA_TLIGHTUSERDATA) {
        const auto* known = static_cast<const engine::ComponentTypes::Entry*>(lua_touserdata(L, -1));
        lua_pop(L, 2);
        return known;
    }
    // Drops the nil and leaves the cache table on top, where the store below expects it.
    lua_pop(L, 1);
    const engine::ComponentTypes::Entry* found = nullptr;
    // A linear search over the registered component types; the first exact match wins. A type that
    // has no record in this state is passed over by the null test on rec.
    for (const engine::ComponentTypes::Entry* e : engine::ComponentTypes::All()) {
        const luart::TypeRecord* rec = luart::FindTypeRecord(L, e->type);
        if (rec && NamesRecord(L, *rec, idx)) {
            found = e;
            break;
        }
    }
    // Only hits are stored. A class that is not found now can therefore still be found after a
    // later registration, at the price of a full search on each failed lookup.
    if (found) {  // entries stay where they are
        // The stack becomes cache table, class value, entry, so the table is at -3 for the raw
        // store. Light userdata carries no const, hence the cast; the read above puts the const
        // back. A class table used as key may be collected, but Lua does not remove string keys
        // from weak tables, so names stay.
        lua_pushvalue(L, idx);
        lua_pushlightuserdata(L, const_cast<engine::ComponentTypes::Entry*>(found));
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    return found;
}

// The component class given at idx (a class table or a class name) of a call named `call`.
// Anything else raises "<call>: <name> is not a component class" (the class's name, or the
// value's type for a table that is no registered class).
const engine::ComponentTypes::Entry& CheckComponentClass(lua_State* L, int idx, const char* call) {
    // The argument's kind is checked before the lookup, so the value is not used as a cache key
    // until it has passed.
    CheckTypeArg(L, idx);
    if (const engine::ComponentTypes::Entry* e = LookUpComponentClass(L, idx)) return *e;
    // Prepares the name for the message: the text itself, or "a table" until the loop below finds
    // a registered class with that table.
    std::string name = lua_type(L, idx) == LUA_TSTRING ? lua_tostring(L, idx) : "a table";
    if (lua_type(L, idx) == LUA_TTABLE) {
        // Runs only when the call is about to fail, so walking the whole registry does not slow
        // down the normal path. It lets the message name a class that exists but is no component:
        // AddComponent given the engine.Material table reports "AddComponent: engine.Material is
        // not a component class".
        for (const RegEntry& r : RegistryEntries()) {
            // Enumerations have no class description, and a class may have no native type; neither
            // has a type record to compare with.
            if (!r.cls || !r.cls->type) continue;
            const luart::TypeRecord* rec = luart::FindTypeRecord(L, luart::TypeKey(*r.cls->type));
            if (rec && NamesRecord(L, *rec, idx)) {
                name = r.cls->path;
                break;
            }
        }
    }
    // Leaves as a C++ exception and not through lua_error, so the strings built here are destroyed
    // properly. The callers in this file run it inside the body given to Call.
    throw std::invalid_argument(std::string(call) + ": " + name + " is not a component class");
}

// The search calls take (object, class) or (object, class, includeInactive).
void ExpectSearchArgs(lua_State* L) {
    // The object itself counts as argument 1. The error names the nearer limit: 1 value is
    // reported against 2, and 5 values against 3.
    const int n = lua_gettop(L);
    if (n < 2 || n > 3) ThrowArgCount(L, n < 2 ? 2 : 3);
}
// Relies on ExpectSearchArgs having run. With two values the answer is false and position 3 is not
// touched; a nil passed explicitly counts as a third value and goes through Check.
bool IncludeInactive(lua_State* L) { return lua_gettop(L) == 3 && Check<bool>(L, 3); }

}  // namespace

// ============================================================================ engine.EngineObject

struct Lua_engine_EngineObject::Fns {
    static int IsAlive_s(lua_State* L) {
        return Call<&Fns::IsAlive_s>(L, [L] {
            // Looks at the box that Lua holds instead of fetching the object through Check,
            // because the question must be answerable after the object is gone.
            ExpectArgs(L, 1);
            const luart::ObjectBox* box = luart::ToBox(L, 1);
            // The null test has to come first, since kind is read through the pointer. A value
            // without a box and a box of some other kind end in the same type error; only a box of
            // kind Engine can answer true or false.
            if (!box || box->kind != luart::ObjectBox::Kind::Engine) luart::ThrowTypeError(L, 1, "engine.EngineObject");
            Push(L, luart::BoxAlive(*box));
            return 1;
        });
    }
};

namespace {
using EO = Lua_engine_EngineObject::Fns;
// id and destroyRequested name a getter and no setter, so Lua can read them but not assign them.
// SceneObject and Component name this class as their base.
constexpr MemberDesc kEngineObjectMembers[] = {
    Function<&EO::IsAlive_s>("IsAlive", kStatic, "(object) → boolean: false once the engine has destroyed it"),
    PropertyOf<&EngineObject::id>("id", "never reused"),
    PropertyOf<&EngineObject::destroyRequested>("destroyRequested", ""),
};
}  // namespace

const ClassDesc Lua_engine_EngineObject::desc = {
    .path = "engine.EngineObject", .wrapper = "Lua_engine_EngineObject", .type = &typeid(EngineObject),
    .members = kEngineObjectMembers, .summary = "root of every engine object (scene objects, components)",
};

// Registered without a base type: this is where the ancestry of scene objects and components ends,
// which is also where the walk in IsClass stops for them.
void Lua_engine_EngineObject::reg(lua_State* L) { RegisterClass<EngineObject>(L, desc); }

// ============================================================================ engine.SceneObject

struct Lua_engine_SceneObject::Fns {
    static int __call(lua_State* L) {
        // Zero or more is the number of results a patched replacement has left on the stack, and
        // is returned unchanged. A negative value means there is none, and the native forms are
        // tried. This has to come before the matching, so that a replacement may accept arguments
        // the native forms would refuse.
        if (const int patched = PatchPoint<&Fns::__call>(L); patched >= 0) return patched;
        const int n = lua_gettop(L);
        // Matches only tests the types, so a mismatch falls through to the next form instead of
        // raising. The name is at position 1: the constructor sees just the caller's arguments.
        if (n == 1 && luart::Matches<std::string>(L, 1))
            return Form(L, [L] {
                Push(L, engine::Engine::Get().CreateObject(Check<std::string>(L, 1)));
                return 1;
            });
        // The pointer type lets nil pass as a parent, whereas a reference type would not.
        // SceneObject("a") has one value and takes the form above; SceneObject("a", nil) has two
        // and comes here with a null parent.
        if (n == 2 && luart::Matches<std::string, SceneObject*>(L, 1))
            return Form(L, [L] {
                SceneObject* parent = Check<SceneObject*>(L, 2);
                Push(L, engine::Engine::Get().CreateObject(Check<std::string>(L, 1), parent));
                return 1;
            });
        // Reached when neither form fits; the name is the one to show in the error.
        return NoMatch(L, "SceneObject");
    }
    static int Find_s(lua_State* L) {
        return Call<&Fns::Find_s>(L, [L] {
            ExpectArgs(L, 1);
            // The string_view points into Lua's own string. That is sound for this call because
            // the string stays on the stack at position 1 while the search runs. A search without
            // a result comes back as a null pointer, which Lua sees as nil.
            Push(L, engine::Engine::Get().FindActiveObject(Check<std::string_view>(L, 1)));
            return 1;
        });
    }
    static int get_transform(lua_State* L) {
        return Call<&Fns::get_transform>(L, [L] {
            ExpectArgs(L, 1);
            SceneObject& go = Check<SceneObject>(L, 1);
            // A transform is a part of its object and is no engine object itself, so it is pushed
            // together with its owner. Transforms can be used only while that owner lives, and the
            // owner is what lets the wrapper tell.
            luart::PushPart(L, go, go.transform());
            return 1;
        });
    }
    static int SetParent(lua_State* L) {
        if (const int patched = PatchPoint<&Fns::SetParent>(L); patched >= 0) return patched;
        const int n = lua_gettop(L);
        // The argument count picks the overload. With two values the native default for keeping
        // the world pose applies, and the flag is passed on only when the caller gave it. The
        // object must be a real one, while the parent may be nil, which makes the object a root.
        if (n == 2 && luart::Matches<SceneObject, SceneObject*>(L, 1))
            return Form(L, [L] {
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
            // The count is read at the time of the call and bounds the index: with 3 children, 0,
            // 1 and 2 are accepted. The check must stay ahead of child(), which takes the index as
            // it is.
            Push(L, go.child(CheckIndex(L, 2, go.childCount())));
            return 1;
        });
    }
    static int GetComponentAt(lua_State* L) {
        return Call<&Fns::GetComponentAt>(L, [L] {
            ExpectArgs(L, 2);
            SceneObject& go = Check<SceneObject>(L, 1);
            // Same bound as in GetChild, taken from the number of components. The result has its
            // own class in Lua, not just Component, as far as that class is registered.
            Push(L, go.component(CheckIndex(L, 2, go.componentCount())));
            return 1;
        });
    }
    // The first component whose class is (or derives from) the class given as table or name.
    static int GetComponent(lua_State* L) {
        // Two ways to match. A class known to the component types is tested by its entry; any
        // other class value is compared along the type records of each component. Both go through
        // the components in index order and return the first that fits.
        return Call<&Fns::GetComponent>(L, [L] {
            ExpectArgs(L, 2);
            SceneObject& go = Check<SceneObject>(L, 1);
            CheckTypeArg(L, 2);
            // The cached lookup keeps repeated calls cheap. Null is no error here, unlike in
            // CheckComponentClass: it means the class has to be sought along the type records.
            if (const engine::ComponentTypes::Entry* cls = LookUpComponentClass(L, 2)) {
                for (std::size_t i = 0; i < go.componentCount(); ++i) {
                    Component& c = go.component(i);
                    if (cls->is(c)) {
                        Push(L, c);
                        return 1;
                    }
                }
                // For a known component class the entry's test is final, so nil is returned
                // without trying the second way.
                lua_pushnil(L);
                return 1;
            }
            // A class that is no component class (or its name): matched along the type records.
            const luart::TypeRecord& fallback = luart::TypeRecordOf(L, luart::KeyOf<Component>(), true);
            // Serves classes such as engine.EngineObject that components derive from without being
            // component classes themselves. Given that class, the walk from a component's record
            // reaches it through Component, so the first component is returned.
            for (std::size_t i = 0; i < go.componentCount(); ++i) {
                Component& c = go.component(i);
                // typeid on a reference to a polymorphic object gives its actual type. When that
                // type was not registered in this state there is no record, and the component is
                // then treated as a plain Component, so it still matches Component and its base.
                const luart::TypeRecord* rec = luart::FindTypeRecord(L, luart::TypeKey(typeid(c)));
                if (IsClass(L, rec ? rec : &fallback, 2)) {
                    Push(L, c);
                    return 1;
                }
            }
            // An object without components, or a class none of them has, gives nil rather than an
            // error.
            lua_pushnil(L);
            return 1;
        });
    }
    // A component of the class given as table or name, with the lifecycle of one added natively.
    static int AddComponent(lua_State* L) {
        return Call<&Fns::AddComponent>(L, [L] {
            ExpectArgs(L, 2);
            SceneObject& go = Check<SceneObject>(L, 1);
            // Raises for anything that is no component class, so nothing has been added to the
            // object when the call fails.
            const engine::ComponentTypes::Entry& cls = CheckComponentClass(L, 2, "AddComponent");
            // Some component classes have no factory because their constructor needs arguments.
            // They can be searched for but not added from Lua, and the refusal comes before Add is
            // reached.
            if (!cls.create)
                throw std::invalid_argument("AddComponent: " + cls.name + " cannot be made without constructor arguments");
            // The component is made from the type alone; Lua receives the one that now belongs to
            // the object, so dropping the Lua value does not remove it.
            Push(L, engine::ComponentTypes::Add(go, cls.type));
            return 1;
        });
    }
    static int GetComponentInChildren(lua_State* L) {
        return Call<&Fns::GetComponentInChildren>(L, [L] {
            // The count is checked first because IncludeInactive below tells its two cases apart
            // by the count alone.
            ExpectSearchArgs(L);
            SceneObject& go = Check<SceneObject>(L, 1);
            const auto& cls = CheckComponentClass(L, 2, "GetComponentInChildren");
            const bool includeInactive = IncludeInactive(L);
            // The search itself is the engine's; only the class value is translated here, from a
            // Lua table or name to a native type. A null result arrives in Lua as nil.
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
            // The whole result is collected before a Lua table is made, so the table can be
            // created with its final size.
            const std::vector<Component*> found = go.GetComponentsInChildren(cls.type, includeInactive);
            lua_createtable(L, static_cast<int>(found.size()), 0);
            for (std::size_t i = 0; i < found.size(); ++i) {
                Push(L, *found[i]);
                // Lua arrays start at 1, so found[0] is stored at 1 and # and ipairs work. This
                // differs from GetChild and GetComponentAt, which count from 0. When nothing is
                // found the caller gets an empty table, not nil.
                lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
            }
            return 1;
        });
    }
    static int set_layer(lua_State* L) {
        return Call<&Fns::set_layer>(L, [L] {
            ExpectArgs(L, 2);
            SceneObject& go = Check<SceneObject>(L, 1);
            // The argument may be a number or a layer name; CheckLayerArg turns either into the
            // layer before the object is changed, so a bad value leaves the old layer in place.
            go.SetLayer(CheckLayerArg(L, 2));
            return 0;
        });
    }
    static int get_layer(lua_State* L) {
        return Call<&Fns::get_layer>(L, [L] {
            ExpectArgs(L, 1);
            // Widened to a 32-bit integer so that Lua gets a plain number. A layer set by name
            // therefore reads back as its number.
            Push(L, static_cast<std::int32_t>(Check<SceneObject>(L, 1).layer()));
            return 1;
        });
    }
    static int DontDestroyOnLoad(lua_State* L) {
        // The patch lookup is keyed by this function, so it belongs here and not in the shared
        // DontDestroyOnLoadForms, which then sorts out the argument forms.
        if (const int patched = PatchPoint<&Fns::DontDestroyOnLoad>(L); patched >= 0) return patched;
        return DontDestroyOnLoadForms(L);
    }
};

namespace {
using SO = Lua_engine_SceneObject::Fns;
// Method and PropertyOf deduce their wrapper from a native member pointer; Function and Property
// name functions written in Fns. The latter are needed where a call has several forms, takes an
// index or a class value, or hands out a part of the object. A nullptr in place of the setter
// makes a property read-only, as with transform. The texts are documentation and do not affect the
// call.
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

// constructor, constructorSlot and the PatchPoint inside __call all name the same function. They
// have to change together, or a patch of the constructor would go to a slot the constructor does
// not read.
const ClassDesc Lua_engine_SceneObject::desc = {
    .path = "engine.SceneObject", .wrapper = "Lua_engine_SceneObject", .type = &typeid(SceneObject),
    .base = "engine.EngineObject", .constructor = &SO::__call, .constructorSlot = &PatchSlotOf<&SO::__call>,
    .constructorDoc = "(name: text) | (name, parent: scene object or nil)", .members = kSceneObjectMembers,
    .summary = "a node of the scene: name, active switch, transform, children, components",
};

// The base is stated twice, as text in the description and as a C++ type here, and the two must
// agree.
void Lua_engine_SceneObject::reg(lua_State* L) { RegisterClass<SceneObject, EngineObject>(L, desc); }

// ============================================================================ engine.Transform

struct Lua_engine_Transform::Fns {
    static int GetLocalRotation(lua_State* L) {
        return Call<&Fns::GetLocalRotation>(L, [L] {
            ExpectArgs(L, 1);
            // The four numbers are pushed as x, y, z, w, the order SetLocalRotation takes them in,
            // so the results can be passed straight back.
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
            // Five values: the transform and the four numbers of the rotation.
            ExpectArgs(L, 5);
            Transform& t = Check<Transform>(L, 1);
            const glm::vec3 xyz = CheckVec3(L, 2);
            // glm's quaternion constructor takes w first, while Lua passes it last. No rotation is
            // (0, 0, 0, 1) in Lua and becomes glm::quat(1, 0, 0, 0); passing the values in Lua
            // order would give a half turn about z instead.
            t.SetLocalRotation(glm::quat(Check<float>(L, 5), xyz.x, xyz.y, xyz.z));
            return 0;
        });
    }
    // The object's SetParent, with the parent's transform (nil: a root).
    static int SetParent(lua_State* L) {
        if (const int patched = PatchPoint<&Fns::SetParent>(L); patched >= 0) return patched;
        const int n = lua_gettop(L);
        // Turns the transform at position 2 into the object that owns it, since parenting is done
        // between objects. It is called only inside the forms, after the argument has been
        // matched, so its Check does not meet a wrong type.
        const auto parentAt2 = [L]() -> SceneObject* {
            return lua_isnil(L, 2) ? nullptr : &Check<Transform>(L, 2).object();
        };
        // Nil is tested on its own because Transform is matched as a value that must be there. An
        // absent argument is not nil to lua_isnil, and the count tests below keep a call without a
        // parent from matching.
        const bool parentArg = lua_isnil(L, 2) || luart::Matches<Transform>(L, 2);
        if (n == 2 && luart::Matches<Transform>(L, 1) && parentArg)
            return Form(L, [L, &parentAt2] {
                // Both ends go through their owners, so this has the same effect as the object's
                // own SetParent.
                Check<Transform>(L, 1).object().SetParent(parentAt2());
                return 0;
            });
        if (n == 3 && luart::Matches<Transform>(L, 1) && parentArg && luart::Matches<bool>(L, 3))
            return Form(L, [L, &parentAt2] {
                Check<Transform>(L, 1).object().SetParent(parentAt2(), Check<bool>(L, 3));
                return 0;
            });
        // Covers a wrong count as well as a wrong type in either position.
        return NoMatch(L, "SetParent");
    }
    static int get_parent(lua_State* L) {
        return Call<&Fns::get_parent>(L, [L] {
            ExpectArgs(L, 1);
            SceneObject* parent = Check<Transform>(L, 1).object().parent();
            // The owner passed along is the parent object, not the object asked: the transform
            // handed out is the parent's and lasts as long as the parent does. A root has no
            // parent and gives nil.
            if (parent) luart::PushPart(L, *parent, parent->transform()); else lua_pushnil(L);
            return 1;
        });
    }
};

namespace {
using TR = Lua_engine_Transform::Fns;
// Positions, angles and scales use deduced wrappers that pass a vector as three numbers. The
// rotation has hand-written functions, because the order of its four numbers has to be fixed on
// both sides.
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

// There is neither a constructor nor a base: Lua obtains a transform from an object, a component
// or another transform, and cannot make one alone.
const ClassDesc Lua_engine_Transform::desc = {
    .path = "engine.Transform", .wrapper = "Lua_engine_Transform", .type = &typeid(Transform),
    .members = kTransformMembers, .summary = "the pose of a scene object (usable while its object lives)",
};

void Lua_engine_Transform::reg(lua_State* L) { RegisterClass<Transform>(L, desc); }

// ============================================================================ engine.Component

struct Lua_engine_Component::Fns {
    static int get_transform(lua_State* L) {
        return Call<&Fns::get_transform>(L, [L] {
            ExpectArgs(L, 1);
            // The component holds no pose; its owner does. The owner is also what the transform is
            // tied to, so the result stays usable when just this component is destroyed.
            SceneObject& go = Check<Component>(L, 1).object();
            luart::PushPart(L, go, go.transform());
            return 1;
        });
    }
    // (function): the Lua function runs as a coroutine driven by the routine; (routine): a
    // native routine body handed out earlier (DontDestroyOnLoadManager.DestroyAll).
    static int StartRoutine(lua_State* L) {
        if (const int patched = PatchPoint<&Fns::StartRoutine>(L); patched >= 0) return patched;
        // The two forms have the same count and differ only in the type of argument 2: a Lua
        // function here, a native routine below.
        if (lua_gettop(L) == 2 && luart::Matches<Component, luart::LuaFunctionRef>(L, 1))
            return Form(L, [L] {
                Component& mb = Check<Component>(L, 1);
                // The state that makes the call is handed over too, since the bridge has to create
                // the coroutine for the function. The component runs the routine, and the handle
                // returned can be given to StopRoutine.
                Push(L, LuaRoutineBridge::StartLuaRoutine(mb, Check<luart::LuaFunctionRef>(L, 2), L));
                return 1;
            });
        if (lua_gettop(L) == 2 && luart::Matches<Component, engine::Routine>(L, 1))
            return Form(L, [L] {
                Component& mb = Check<Component>(L, 1);
                engine::Routine& body = Check<engine::Routine>(L, 2);
                // Has to come before the move. A body that has finished and one that was started
                // earlier both report done, so passing the same routine twice raises here on the
                // second call instead of starting an empty body.
                if (body.done()) luart::ThrowArgError(L, 2, "the routine has already run");
                // The body is moved out of the Lua value into the component. The script keeps a
                // value that is spent, while the running routine no longer depends on it.
                Push(L, mb.StartRoutine(std::move(body)));
                return 1;
            });
        return NoMatch(L, "StartRoutine");
    }
};

namespace {
using CO = Lua_engine_Component::Fns;
// object and transform are read-only; enabled has a setter. StopRoutine takes the handle that
// StartRoutine returned, not the function or routine that was started.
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
    .path = "engine.Component", .wrapper = "Lua_engine_Component", .type = &typeid(Component),
    .base = "engine.EngineObject", .members = kComponentMembers,
    .summary = "behaviour attached to a scene object; runs routines",
};

void Lua_engine_Component::reg(lua_State* L) { RegisterClass<Component, EngineObject>(L, desc); }

namespace {
// Native sides of classes that have static members only.
struct TimeStatics {};
// An empty type of its own for each such class gives registration a distinct type key. With one
// shared type, two classes would claim the same record.
struct EngineStatics {};
}  // namespace

// ============================================================================ engine.Routine

namespace {
// Only the state can be read. No constructor is described either, so a script can use a routine
// only when native code has handed it one.
constexpr MemberDesc kRoutineMembers[] = {
    PropertyOf<&engine::Routine::done>("done", "finished, or handed to StartRoutine"),
};
}  // namespace

const ClassDesc Lua_engine_Routine::desc = {
    .path = "engine.Routine", .wrapper = "Lua_engine_Routine", .type = &typeid(engine::Routine),
    .members = kRoutineMembers,
    .summary = "a routine body from native code, for Component:StartRoutine (runs once)",
};

void Lua_engine_Routine::reg(lua_State* L) { RegisterClass<engine::Routine>(L, desc); }

// ============================================================================ engine.RoutineHandle

namespace {
constexpr MemberDesc kRoutineHandleMembers[] = {
    PropertyOf<&engine::RoutineHandle::running>("running", "started and not yet ended"),
};
}  // namespace

// A handle is a separate value from the routine it names, so it can still be asked for running
// after the routine has ended.
const ClassDesc Lua_engine_RoutineHandle::desc = {
    .path = "engine.RoutineHandle", .wrapper = "Lua_engine_RoutineHandle", .type = &typeid(engine::RoutineHandle),
    .members = kRoutineHandleMembers,
    .summary = "names a started routine; yielding it from a coroutine waits until it has ended",
};

void Lua_engine_RoutineHandle::reg(lua_State* L) { RegisterClass<engine::RoutineHandle>(L, desc); }

// ============================================================================ wait instructions

namespace {
// One table per wait type, from the same text: the member pointer differs between WaitGameTime and
// WaitRealTime, so a single shared table would not do. The aliases below let constructor and
// constructorSlot name exactly the same instantiation.
template <class Wait>
constexpr MemberDesc kSecondsMembers[] = {FieldOf<&Wait::seconds>("seconds", "")};
using NextFrameNew = Constructor<engine::NextFrame>;
using FrameEndNew = Constructor<engine::FrameEnd>;
using WaitGameTimeNew = Constructor<engine::WaitGameTime, double>;
using WaitRealTimeNew = Constructor<engine::WaitRealTime, double>;
}  // namespace

// The constructor takes no arguments, and the value carries no data: its type alone says what to
// wait for when it is yielded.
const ClassDesc Lua_engine_NextFrame::desc = {
    .path = "engine.NextFrame", .wrapper = "Lua_engine_NextFrame", .type = &typeid(engine::NextFrame),
    .constructor = &NextFrameNew::fn, .constructorSlot = &PatchSlotOf<&NextFrameNew::fn>, .constructorDoc = "()",
    .summary = "wait instruction: the next frame",
};
const ClassDesc Lua_engine_FrameEnd::desc = {
    .path = "engine.FrameEnd", .wrapper = "Lua_engine_FrameEnd", .type = &typeid(engine::FrameEnd),
    .constructor = &FrameEndNew::fn, .constructorSlot = &PatchSlotOf<&FrameEndNew::fn>, .constructorDoc = "()",
    .summary = "wait instruction: the end of this frame",
};
// Game time runs at the engine's time scale: at a scale of 0.5 a wait of 1 second lasts 2 real
// seconds, and at 0 it does not end until the scale is raised.
const ClassDesc Lua_engine_WaitGameTime::desc = {
    .path = "engine.WaitGameTime", .wrapper = "Lua_engine_WaitGameTime", .type = &typeid(engine::WaitGameTime),
    .constructor = &WaitGameTimeNew::fn, .constructorSlot = &PatchSlotOf<&WaitGameTimeNew::fn>,
    .constructorDoc = "(seconds: number)", .members = kSecondsMembers<engine::WaitGameTime>,
    .summary = "wait instruction: seconds of game time (scaled)",
};
// Not affected by the time scale, so it also ends while game time is stopped at a scale of 0.
const ClassDesc Lua_engine_WaitRealTime::desc = {
    .path = "engine.WaitRealTime", .wrapper = "Lua_engine_WaitRealTime", .type = &typeid(engine::WaitRealTime),
    .constructor = &WaitRealTimeNew::fn, .constructorSlot = &PatchSlotOf<&WaitRealTimeNew::fn>,
    .constructorDoc = "(seconds: number)", .members = kSecondsMembers<engine::WaitRealTime>,
    .summary = "wait instruction: seconds of real time (unscaled)",
};

void Lua_engine_NextFrame::reg(lua_State* L) { RegisterClass<engine::NextFrame>(L, desc); }
void Lua_engine_FrameEnd::reg(lua_State* L) { RegisterClass<engine::FrameEnd>(L, desc); }
void Lua_engine_WaitGameTime::reg(lua_State* L) { RegisterClass<engine::WaitGameTime>(L, desc); }
void Lua_engine_WaitRealTime::reg(lua_State* L) { RegisterClass<engine::WaitRealTime>(L, desc); }

// ============================================================================ engine.Time

struct Lua_engine_Time::Fns {
// Writes one getter per clock value. A static property's getter still receives one argument, which
// is why it expects 1 although no object is involved, while static functions such as RequestQuit
// expect 0. The expression may use e, the engine. The macro is undefined right after its last use.
#define QOR_TIME_GETTER(name, expr)                          \
    static int get_##name(lua_State* L) {                    \
        return Call<&Fns::get_##name>(L, [L] {               \
            ExpectArgs(L, 1);                                \
            const engine::Engine& e = engine::Engine::Get(); \
            Push(L, expr);                                   \
            return 1;                                        \
        });                                                  \
    }
    // The values read through time() belong to the current frame, whereas RealTimeSinceStart() is
    // asked of the engine at the moment of the call. The casts to lua_Integer make counts arrive
    // as Lua integers.
    QOR_TIME_GETTER(frameCount, static_cast<lua_Integer>(e.time().frameCount))
    QOR_TIME_GETTER(gameSeconds, e.time().gameSeconds)
    QOR_TIME_GETTER(realSeconds, e.time().realSeconds)
    QOR_TIME_GETTER(gameDelta, e.time().gameDelta)
    QOR_TIME_GETTER(realDelta, e.time().realDelta)
    QOR_TIME_GETTER(realTimeSinceStart, e.RealTimeSinceStart())
    QOR_TIME_GETTER(timeScale, e.timeScale())
    QOR_TIME_GETTER(targetFrameRate, static_cast<lua_Integer>(e.targetFrameRate()))
#undef QOR_TIME_GETTER
    static int set_timeScale(lua_State* L) {
        return Call<&Fns::set_timeScale>(L, [L] {
            // A setter gets the receiver at position 1 and the new value at 2, for static
            // properties as well.
            ExpectArgs(L, 2);
            // Any range limit is the engine's business; the number is passed on as given. Reading
            // the property afterwards shows the value the engine has kept.
            engine::Engine::Get().SetTimeScale(Check<double>(L, 2));
            return 0;
        });
    }
    static int set_targetFrameRate(lua_State* L) {
        return Call<&Fns::set_targetFrameRate>(L, [L] {
            ExpectArgs(L, 2);
            engine::Engine::Get().SetTargetFrameRate(Check<std::int32_t>(L, 2));
            return 0;
        });
    }
};

namespace {
using TI = Lua_engine_Time::Fns;
// Only timeScale and targetFrameRate have setters. The rest pass nullptr and are read-only, since
// the engine advances them.
constexpr MemberDesc kTimeMembers[] = {
    Property<&TI::get_frameCount, nullptr>("frameCount", kStatic, "integer: frames begun"),
    Property<&TI::get_gameSeconds, nullptr>("gameSeconds", kStatic, "number: game time at the frame's start"),
    Property<&TI::get_realSeconds, nullptr>("realSeconds", kStatic, "number: real time at the frame's start"),
    Property<&TI::get_gameDelta, nullptr>("gameDelta", kStatic, "number: this frame's step of game time"),
    Property<&TI::get_realDelta, nullptr>("realDelta", kStatic, "number: this frame's step of real time"),
    Property<&TI::get_realTimeSinceStart, nullptr>("realTimeSinceStart", kStatic, "number: real time, read now"),
    Property<&TI::get_timeScale, &TI::set_timeScale>("timeScale", kStatic, "number: game time per real time (clamped to 0..100; NaN: 0)"),
    Property<&TI::get_targetFrameRate, &TI::set_targetFrameRate>("targetFrameRate", kStatic,
                                                                 "integer: frames per second; 0: unpaced"),
};
}  // namespace

const ClassDesc Lua_engine_Time::desc = {
    .path = "engine.Time", .wrapper = "Lua_engine_Time", .type = &typeid(TimeStatics), .members = kTimeMembers,
    .summary = "the engine's clock (seconds since the engine was created)",
};

void Lua_engine_Time::reg(lua_State* L) { RegisterClass<TimeStatics>(L, desc); }

// ============================================================================ engine.Engine

struct Lua_engine_Engine::Fns {
    static int RequestQuit_s(lua_State* L) {
        return Call<&Fns::RequestQuit_s>(L, [L] {
            ExpectArgs(L, 0);
            // This only files the request and returns at once, so the script goes on running after
            // the call; hasQuit tells whether the engine has quit.
            engine::Engine::Get().RequestQuit();
            return 0;
        });
    }
    static int get_hasQuit(lua_State* L) {
        return Call<&Fns::get_hasQuit>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, engine::Engine::Get().hasQuit());
            return 1;
        });
    }
    static int LoadScene_s(lua_State* L) {
        return Call<&Fns::LoadScene_s>(L, [L] {
            ExpectArgs(L, 1);
            // The boolean is the engine's answer to the request. The scene does not change inside
            // this call, so the caller's objects are still there when it returns.
            Push(L, engine::Engine::Get().LoadScene(Check<std::int32_t>(L, 1)));
            return 1;
        });
    }
    static int get_currentScene(lua_State* L) {
        return Call<&Fns::get_currentScene>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, engine::Engine::Get().currentScene());
            return 1;
        });
    }
};

namespace {
using EN = Lua_engine_Engine::Fns;
constexpr MemberDesc kEngineMembers[] = {
    Function<&EN::RequestQuit_s>("RequestQuit", kStatic, "(): quit at the end of the frame, if every handler agrees"),
    Property<&EN::get_hasQuit, nullptr>("hasQuit", kStatic, "boolean"),
    Function<&EN::LoadScene_s>("LoadScene", kStatic, "(buildIndex: integer) → boolean: at the next frame's start"),
    Property<&EN::get_currentScene, nullptr>("currentScene", kStatic, "integer: -1 before the first load"),
};
}  // namespace

// Uses EngineStatics as its native type and not the engine itself, because scripts hold no engine
// object; each function fetches the engine when it is called.
const ClassDesc Lua_engine_Engine::desc = {
    .path = "engine.Engine", .wrapper = "Lua_engine_Engine", .type = &typeid(EngineStatics),
    .members = kEngineMembers, .summary = "the quit request and scene loading",
};

void Lua_engine_Engine::reg(lua_State* L) { RegisterClass<EngineStatics>(L, desc); }

namespace {

// An optional trailing integer argument at idx (absent when the call has fewer values).
int OptionalInt(lua_State* L, int idx, int absent) {
    // Decided by the number of values, not by nil: a nil passed explicitly counts as present and
    // goes through Check. In AddState idx is 5, so a call with 4 values gets the default and one
    // with 5 gets its own.
    return lua_gettop(L) >= idx ? Check<std::int32_t>(L, idx) : absent;
}

}  // namespace

// ============================================================================ enumerations

namespace {
// The numbers are what Lua sees and what is cast to the native enumeration, so they must equal the
// native values.
constexpr EnumMember kScalingModeMembers[] = {{"Hierarchy", 0}, {"Local", 1}, {"Shape", 2}};
// Ties the table to the native enumeration at its last entry: a value inserted ahead of Shape
// would move it off 2 and stop the build here.
static_assert(static_cast<int>(engine::ParticleScalingMode::Shape) == 2);
constexpr EnumMember kAxisMembers[] = {{"Horizontal", 0}, {"Vertical", 1}};
// The same guard for the axis, whose checked number is cast straight to engine::Axis in
// SetSizeWithCurrentAnchors.
static_assert(static_cast<int>(engine::Axis::Vertical) == 1);
}  // namespace

const EnumDesc Lua_engine_ParticleScalingMode::desc = {
    .path = "engine.ParticleScalingMode", .wrapper = "Lua_engine_ParticleScalingMode",
    .members = kScalingModeMembers, .summary = "ParticleSystem.scalingMode",
};
const EnumDesc Lua_engine_RectAxis::desc = {
    .path = "engine.RectAxis", .wrapper = "Lua_engine_RectAxis", .members = kAxisMembers,
    .summary = "the axis of RectNode.SetSizeWithCurrentAnchors",
};

void Lua_engine_ParticleScalingMode::reg(lua_State* L) { RegisterEnum(L, desc); }
void Lua_engine_RectAxis::reg(lua_State* L) { RegisterEnum(L, desc); }

// ============================================================================ engine.ParticleSystem

template <>
struct EnumWrapperOf<engine::ParticleScalingMode> {
    using type = Lua_engine_ParticleScalingMode;
};

namespace {

// Play, Stop and Clear: () | (withChildren: boolean); without the flag the children are included.
template <void (ParticleSystem::*F)(bool)>
struct Playback {
    static int fn(lua_State* L) {
        // Each member function given as F makes its own instantiation with its own fn, so Play,
        // Stop and Clear are patched separately though they share this text.
        if (const int patched = PatchPoint<&Playback::fn>(L); patched >= 0) return patched;
        const int n = lua_gettop(L);
        // Without the flag, true is passed explicitly, because a call through a member pointer
        // cannot use a default argument.
        if (n == 1 && luart::Matches<ParticleSystem>(L, 1))
            return Form(L, [L] {
                (Check<ParticleSystem>(L, 1).*F)(true);
                return 0;
            });
        if (n == 2 && luart::Matches<ParticleSystem, bool>(L, 1))
            return Form(L, [L] {
                (Check<ParticleSystem>(L, 1).*F)(Check<bool>(L, 2));
                return 0;
            });
        // The name for the error is worked out from F. Clear is the fallback, so a fourth function
        // passed through this template would need a branch of its own.
        return NoMatch(L, F == &ParticleSystem::Play ? "Play" : F == &ParticleSystem::Stop ? "Stop" : "Clear");
    }
};

// The enumeration field is written out as a Property around MemberField, with its own text. The
// EnumWrapperOf specialisation must stay above this table, as it has to be visible before the
// field's accessors are instantiated.
constexpr MemberDesc kParticleSystemMembers[] = {
    FieldOf<&ParticleSystem::loop>("loop", "a cycle follows the one that ends"),
    FieldOf<&ParticleSystem::duration>("duration", "seconds of one cycle"),
    FieldOf<&ParticleSystem::startDelayMultiplier>("startDelayMultiplier", "seconds before the first cycle of a Play"),
    Property<&MemberField<&ParticleSystem::scalingMode>::get, &MemberField<&ParticleSystem::scalingMode>::set>(
        "scalingMode", kInstance,
                                                         "integer: engine.ParticleScalingMode"),
    FieldOf<&ParticleSystem::simulationSpeed>("simulationSpeed", "simulation time per game time"),
    FieldOf<&ParticleSystem::playOnAwake>("playOnAwake", "plays when it starts"),
    FieldOf<&ParticleSystem::emissionRateOverTime>("emissionRateOverTime", "particles per second of simulation"),
    FieldOf<&ParticleSystem::startLifetime>("startLifetime", "seconds a particle lives"),
    FieldOf<&ParticleSystem::maxParticles>("maxParticles", "most live particles at once"),
    PropertyOf<&ParticleSystem::isPlaying>("isPlaying", ""),
    PropertyOf<&ParticleSystem::isStopped>("isStopped", "not playing and no particle alive"),
    PropertyOf<&ParticleSystem::isEmitting>("isEmitting", ""),
    PropertyOf<&ParticleSystem::particleCount>("particleCount", "live particles"),
    PropertyOf<&ParticleSystem::time>("time", "seconds into the current cycle"),
    Function<&Playback<&ParticleSystem::Play>::fn>(
        "Play", kInstance, "() | (withChildren: boolean): starts a cycle unless one is in progress; children by default"),
    Function<&Playback<&ParticleSystem::Stop>::fn>(
        "Stop", kInstance, "() | (withChildren: boolean): ends emission; live particles finish their lifetime"),
    Function<&Playback<&ParticleSystem::Clear>::fn>("Clear", kInstance,
                                                    "() | (withChildren: boolean): removes every live particle"),
};
}  // namespace

const ClassDesc Lua_engine_ParticleSystem::desc = {
    .path = "engine.ParticleSystem", .wrapper = "Lua_engine_ParticleSystem", .type = &typeid(ParticleSystem),
    .base = "engine.Component", .members = kParticleSystemMembers,
    .summary = "emission cycles over game time; particles are only counted",
};

void Lua_engine_ParticleSystem::reg(lua_State* L) { RegisterClass<ParticleSystem, engine::Component>(L, desc); }

// ============================================================================ engine.Animator

struct Lua_engine_Animator::Fns {
    // (name, length, loop[, layer]) → hash
    static int AddState(lua_State* L) {
        return Call<&Fns::AddState>(L, [L] {
            const int n = lua_gettop(L);
            // The animator is argument 1, so a script passes three or four values. As in the
            // searches, the error names the nearer limit.
            if (n < 4 || n > 5) ThrowArgCount(L, n < 4 ? 4 : 5);
            Animator& a = Check<Animator>(L, 1);
            const std::string name = Check<std::string>(L, 2);
            const float length = Check<float>(L, 3);
            const bool loop = Check<bool>(L, 4);
            // Without a layer the state goes to layer 0. The hash returned is what Play expects,
            // so a script can keep it and need not hash the name again.
            Push(L, a.AddState(name, length, loop, OptionalInt(L, 5, 0)));
            return 1;
        });
    }
    // (hash[, layer[, normalizedTime]]) → boolean
    static int Play(lua_State* L) {
        return Call<&Fns::Play>(L, [L] {
            const int n = lua_gettop(L);
            // Counts the animator, so the script passes one to three values.
            if (n < 2 || n > 4) ThrowArgCount(L, n < 2 ? 2 : 4);
            Animator& a = Check<Animator>(L, 1);
            const std::int32_t hash = Check<std::int32_t>(L, 2);
            // -1 stands for every layer that has the state, not for a layer of that number.
            const int layer = OptionalInt(L, 3, -1);
            // kKeepTime marks that no time was given, which is different from passing 0. Arguments
            // go by position, so a time needs a layer before it: Play(hash, -1, 0.5) has four
            // values with the animator and reads the time at 4.
            const float time = n >= 4 ? Check<float>(L, 4) : Animator::kKeepTime;
            Push(L, a.Play(hash, layer, time));
            return 1;
        });
    }
    // (layer) → hash, loop, length, normalizedTime, speed
    static int GetCurrentStateInfo(lua_State* L) {
        return Call<&Fns::GetCurrentStateInfo>(L, [L] {
            ExpectArgs(L, 2);
            const Animator& a = Check<Animator>(L, 1);
            // A copy taken at the time of the call; the numbers a script has received do not
            // follow the animation.
            const engine::AnimatorStateInfo info = a.GetCurrentStateInfo(Check<std::int32_t>(L, 2));
            Push(L, info.shortNameHash);
            Push(L, info.loop);
            Push(L, info.length);
            Push(L, info.normalizedTime);
            Push(L, info.speed);
            // Has to equal the number of pushes above, and their order is the one the member table
            // documents. Lua takes the topmost values as results, so a wrong count would shift
            // them all.
            return 5;
        });
    }
};

namespace {
using AN = Lua_engine_Animator::Fns;
// The hash connects the members: AddState returns it, StringToHash computes it from a name, Play
// takes it and GetCurrentStateInfo gives it back first, so states can be compared without their
// names.
constexpr MemberDesc kAnimatorMembers[] = {
    FieldOf<&Animator::speed>("speed", "game seconds to state seconds; 0 freezes, negative plays backwards"),
    Function<&AN::AddState>("AddState", kInstance,
                            "(name: text, length: number, loop: boolean[, layer: integer]) → integer: the state's "
                            "hash; layer 0 unless given"),
    Method<&Animator::AddLayer>("AddLayer", "→ index: a new empty layer"),
    PropertyOf<&Animator::layerCount>("layerCount", "at least 1"),
    Function<&AN::Play>("Play", kInstance,
                        "(hash: integer[, layer: integer[, normalizedTime: number]]) → boolean: false when no layer "
                        "asked has the state; layer -1 (the default): every layer that has it; without a time, a "
                        "state already current keeps its own"),
    Function<&AN::GetCurrentStateInfo>("GetCurrentStateInfo", kInstance,
                                       "(layer: integer) → hash: integer, loop: boolean, length, normalizedTime, "
                                       "speed: number"),
    Static<&Animator::StringToHash>("StringToHash", "name → hash"),
};
}  // namespace

const ClassDesc Lua_engine_Animator::desc = {
    .path = "engine.Animator", .wrapper = "Lua_engine_Animator", .type = &typeid(Animator),
    .base = "engine.Component", .members = kAnimatorMembers,
    .summary = "layers of named states played over game time × speed",
};

void Lua_engine_Animator::reg(lua_State* L) { RegisterClass<Animator, engine::Component>(L, desc); }

// ============================================================================ engine.Camera

namespace {
// Camera::Main wants an engine; this supplies the running one, so that Lua can call Main without
// arguments. A null pointer, when no camera qualifies, becomes nil in Lua.
Camera* MainCamera() { return Camera::Main(engine::Engine::Get()); }

// The settings are plain fields that Lua writes directly, while aspect is computed and read-only.
// Main is static and is called on the class, not on a camera.
constexpr MemberDesc kCameraMembers[] = {
    FieldOf<&Camera::fieldOfView>("fieldOfView", "the vertical angle of view in degrees (perspective)"),
    FieldOf<&Camera::nearClip>("nearClip", ""),
    FieldOf<&Camera::farClip>("farClip", ""),
    FieldOf<&Camera::orthographic>("orthographic", "true: orthographic, false: perspective"),
    FieldOf<&Camera::orthographicSize>("orthographicSize", "half the view's height, world units"),
    FieldOf<&Camera::isMain>("isMain", "a candidate for Main"),
    Method<&Camera::WorldToScreenPoint>(
        "WorldToScreenPoint", "x, y, z → x, y, z: pixels from the bottom-left corner, z the distance in front"),
    PropertyOf<&Camera::aspect>("aspect", "screen width over height"),
    Static<&MainCamera>("Main", "→ camera: the first enabled, active camera with isMain set"),
};
}  // namespace

const ClassDesc Lua_engine_Camera::desc = {
    .path = "engine.Camera", .wrapper = "Lua_engine_Camera", .type = &typeid(Camera), .base = "engine.Component",
    .members = kCameraMembers, .summary = "projects world points onto the screen (nothing is drawn)",
};

void Lua_engine_Camera::reg(lua_State* L) { RegisterClass<Camera, engine::Component>(L, desc); }

// ============================================================================ engine.CanvasScaler

namespace {
using ScalerResolution = VectorMember<&CanvasScaler::referenceResolution>;
// The resolution is a two-part vector, so it is exposed as a pair of functions that pass width and
// height as separate numbers; the other two members are single numbers. scaleFactor has no setter,
// since it follows from the rest.
constexpr MemberDesc kCanvasScalerMembers[] = {
    Function<&ScalerResolution::Get>("GetReferenceResolution", kInstance, "() → width, height: the layout's design size"),
    Function<&ScalerResolution::Set>("SetReferenceResolution", kInstance, "(width, height)"),
    FieldOf<&CanvasScaler::matchWidthOrHeight>("matchWidthOrHeight", "0: the width fills the screen, 1: the height"),
    PropertyOf<&CanvasScaler::scaleFactor>("scaleFactor", "screen pixels per layout unit"),
};
}  // namespace

const ClassDesc Lua_engine_CanvasScaler::desc = {
    .path = "engine.CanvasScaler", .wrapper = "Lua_engine_CanvasScaler", .type = &typeid(CanvasScaler),
    .base = "engine.Component", .members = kCanvasScalerMembers,
    .summary = "fits a layout root's reference resolution to the screen",
};

void Lua_engine_CanvasScaler::reg(lua_State* L) { RegisterClass<CanvasScaler, engine::Component>(L, desc); }

// ============================================================================ engine.RectNode

struct Lua_engine_RectNode::Fns {
    static int GetRect(lua_State* L) {
        return Call<&Fns::GetRect>(L, [L] {
            ExpectArgs(L, 1);
            // Taken by value, so the four numbers belong to one state of the layout and do not
            // change when the node is resized later.
            const engine::Rect r = Check<RectNode>(L, 1).rect();
            Push(L, r.x);
            Push(L, r.y);
            Push(L, r.width);
            Push(L, r.height);
            return 4;
        });
    }
    static int SetSizeWithCurrentAnchors(lua_State* L) {
        return Call<&Fns::SetSizeWithCurrentAnchors>(L, [L] {
            ExpectArgs(L, 3);
            RectNode& node = Check<RectNode>(L, 1);
            // The number is checked against the members of RectAxis before the cast, so only 0 and
            // 1 reach the engine as an axis.
            const auto axis = static_cast<engine::Axis>(CheckEnumValue(L, 2, Lua_engine_RectAxis::desc));
            // The size is checked last, after node and axis; a bad argument raises before the node
            // is touched.
            node.SetSizeWithCurrentAnchors(axis, Check<float>(L, 3));
            return 0;
        });
    }
};

namespace {
using RN = Lua_engine_RectNode::Fns;
using NodeAnchorMin = VectorMember<&RectNode::anchorMin>;
using NodeAnchorMax = VectorMember<&RectNode::anchorMax>;
using NodePosition = VectorMember<&RectNode::anchoredPosition>;
using NodeSizeDelta = VectorMember<&RectNode::sizeDelta>;
using NodePivot = VectorMember<&RectNode::pivot>;
// Each vector has a Get and a Set made from the same member pointer, so the two cannot drift
// apart. The rectangle is derived from these values and has only a getter.
constexpr MemberDesc kRectNodeMembers[] = {
    Function<&NodeAnchorMin::Get>("GetAnchorMin", kInstance, "() → x, y: fractions of the parent's size"),
    Function<&NodeAnchorMin::Set>("SetAnchorMin", kInstance, "(x, y)"),
    Function<&NodeAnchorMax::Get>("GetAnchorMax", kInstance, "() → x, y: fractions of the parent's size"),
    Function<&NodeAnchorMax::Set>("SetAnchorMax", kInstance, "(x, y)"),
    Function<&NodePosition::Get>("GetAnchoredPosition", kInstance, "() → x, y: the pivot's offset from the anchors"),
    Function<&NodePosition::Set>("SetAnchoredPosition", kInstance, "(x, y)"),
    Function<&NodeSizeDelta::Get>("GetSizeDelta", kInstance, "() → width, height: beyond the anchors' span"),
    Function<&NodeSizeDelta::Set>("SetSizeDelta", kInstance, "(width, height)"),
    Function<&NodePivot::Get>("GetPivot", kInstance, "() → x, y: fractions of the node's own size"),
    Function<&NodePivot::Set>("SetPivot", kInstance, "(x, y)"),
    Function<&RN::GetRect>("GetRect", kInstance,
                           "() → x, y, width, height: the lower-left corner relative to the pivot, and the size"),
    Function<&RN::SetSizeWithCurrentAnchors>("SetSizeWithCurrentAnchors", kInstance,
                                             "(axis: engine.RectAxis, size: number): sets sizeDelta on that axis"),
};
}  // namespace

const ClassDesc Lua_engine_RectNode::desc = {
    .path = "engine.RectNode", .wrapper = "Lua_engine_RectNode", .type = &typeid(RectNode),
    .base = "engine.Component", .members = kRectNodeMembers,
    .summary = "a rectangle of the screen layout, sized through anchors from its parent's",
};

void Lua_engine_RectNode::reg(lua_State* L) { RegisterClass<RectNode, engine::Component>(L, desc); }

// ============================================================================ engine.Material

namespace {
constexpr MemberDesc kMaterialMembers[] = {
    PropertyOf<&Material::name, &Material::SetName>("name", ""),
    Method<&Material::HasProperty>("HasProperty", "property"),
    Method<&Material::GetFloat>("GetFloat", "property: 0 when the material does not have it"),
    Method<&Material::SetFloat>("SetFloat", "property, value: added when missing"),
};
}  // namespace

// The constructor and its slot must spell out the same Constructor instantiation, for the same
// reason as in SceneObject. There is no base: a material is no engine object, and its life is
// governed by shared ownership.
const ClassDesc Lua_engine_Material::desc = {
    .path = "engine.Material", .wrapper = "Lua_engine_Material", .type = &typeid(Material),
    .constructor = &Constructor<Material, std::string>::fn,
    .constructorSlot = &PatchSlotOf<&Constructor<Material, std::string>::fn>, .constructorDoc = "(name: text)",
    .members = kMaterialMembers, .summary = "a name and float properties, shared by everything that holds it",
};

void Lua_engine_Material::reg(lua_State* L) { RegisterClass<Material>(L, desc); }

// ============================================================================ engine.RenderSettings

struct RenderSettingsStatics {};

struct Lua_engine_RenderSettings::Fns {
    static int get_skybox(lua_State* L) {
        return Call<&Fns::get_skybox>(L, [L] {
            ExpectArgs(L, 1);
            // The shared pointer is pushed, so Lua becomes a further owner of the material and
            // does not get a copy. Without a sky the property is nil.
            Push(L, engine::Engine::Get().skyMaterial());
            return 1;
        });
    }
    static int set_skybox(lua_State* L) {
        return Call<&Fns::set_skybox>(L, [L] {
            ExpectArgs(L, 2);
            // The engine takes a share in the same material. A later SetFloat by the script
            // therefore changes the sky that is in use, and the material outlives the script's own
            // reference to it.
            engine::Engine::Get().SetSkyMaterial(Check<std::shared_ptr<Material>>(L, 2));
            return 0;
        });
    }
};

namespace {
using RS = Lua_engine_RenderSettings::Fns;
// A scene load drops the engine's share, so a script that wants the same sky in the next scene has
// to keep the material and set it again.
constexpr MemberDesc kRenderSettingsMembers[] = {
    Property<&RS::get_skybox, &RS::set_skybox>(
        "skybox", kStatic, "engine.Material or nil: the scene's sky, shared; a scene load drops it"),
};
}  // namespace

const ClassDesc Lua_engine_RenderSettings::desc = {
    .path = "engine.RenderSettings", .wrapper = "Lua_engine_RenderSettings", .type = &typeid(RenderSettingsStatics),
    .members = kRenderSettingsMembers, .summary = "the scene's rendering state",
};

void Lua_engine_RenderSettings::reg(lua_State* L) { RegisterClass<RenderSettingsStatics>(L, desc); }

// ============================================================================ engine.CameraShake

struct CameraShakeStatics {};

struct Lua_engine_CameraShake::Fns {
    static int get_requestCount(lua_State* L) {
        return Call<&Fns::get_requestCount>(L, [L] {
            ExpectArgs(L, 1);
            // The size is unsigned in C++ and is cast to Lua's integer type, so that Lua gets an
            // integer.
            Push(L, static_cast<lua_Integer>(engine::Engine::Get().cameraShake().requests().size()));
            return 1;
        });
    }
    static int GetRequest_s(lua_State* L) {
        return Call<&Fns::GetRequest_s>(L, [L] {
            ExpectArgs(L, 1);
            // A reference to the engine's own list; nothing is copied, and the list is not changed
            // while this body reads it.
            const auto& requests = engine::Engine::Get().cameraShake().requests();
            const std::int64_t i = Check<std::int64_t>(L, 1);
            // Read as a signed 64-bit number, so that a negative index is seen as such before the
            // cast to unsigned. With 3 shakes recorded, 0 to 2 pass and 3 raises "request 3 out of
            // range (3 recorded)".
            if (i < 0 || static_cast<std::uint64_t>(i) >= requests.size())
                luart::ThrowArgError(L, 1, "request " + std::to_string(i) + " out of range (" +
                                               std::to_string(requests.size()) + " recorded)");
            const engine::ShakeRequest& r = requests[static_cast<std::size_t>(i)];
            Push(L, static_cast<std::int32_t>(r.numberOfShakes));
            // Going over pointers avoids copying the vectors. The position amplitude comes first,
            // then the rotation amplitude, which gives px, py, pz, rx, ry, rz.
            for (const glm::vec3* v : {&r.positionAmplitude, &r.rotationAmplitude}) {
                Push(L, v->x);
                Push(L, v->y);
                Push(L, v->z);
            }
            Push(L, r.distance);
            Push(L, r.speed);
            Push(L, r.decay);
            Push(L, r.uiShakeFactor);
            Push(L, r.multiplyByTimeScale);
            // One count of shakes, six amplitudes and five further values make 12. A field added
            // to the pushes must be added here and in the member table's text.
            return 12;
        });
    }
    static int Clear_s(lua_State* L) {
        return Call<&Fns::Clear_s>(L, [L] {
            ExpectArgs(L, 0);
            engine::Engine::Get().cameraShake().ClearRequests();
            return 0;
        });
    }
};

namespace {
using CS = Lua_engine_CameraShake::Fns;
// Indices count from the oldest shake still kept. Once old ones are dropped or Clear is called,
// the same index means another shake, so a script should read requestCount right before it walks
// the list.
constexpr MemberDesc kCameraShakeMembers[] = {
    Property<&CS::get_requestCount, nullptr>("requestCount", kStatic, "integer: shakes recorded (the latest 1024)"),
    Function<&CS::GetRequest_s>("GetRequest", kStatic,
                                "(index: integer from 0, oldest first) → numberOfShakes, px, py, pz: position "
                                "amplitude, rx, ry, rz: rotation amplitude (degrees), distance, speed, decay, "
                                "uiShakeFactor, multiplyByTimeScale: boolean"),
    Function<&CS::Clear_s>("Clear", kStatic, "(): forgets every recorded shake"),
};
}  // namespace

const ClassDesc Lua_engine_CameraShake::desc = {
    .path = "engine.CameraShake", .wrapper = "Lua_engine_CameraShake", .type = &typeid(CameraShakeStatics),
    .members = kCameraShakeMembers,
    .summary = "the shakes asked of the cameras, in order (the cameras are not moved)",
};

void Lua_engine_CameraShake::reg(lua_State* L) { RegisterClass<CameraShakeStatics>(L, desc); }

// ============================================================================ engine.Screen

struct ScreenStatics {};

namespace {
// A free function without arguments is what StaticPropertyOf can wrap. The engine is asked on each
// read, so Lua sees the current size and not one stored at registration.
std::int32_t ScreenWidth() { return engine::Engine::Get().screenWidth(); }
std::int32_t ScreenHeight() { return engine::Engine::Get().screenHeight(); }

// Both properties are read-only: no setter is named.
constexpr MemberDesc kScreenMembers[] = {
    StaticPropertyOf<&ScreenWidth>("width", "pixels"),
    StaticPropertyOf<&ScreenHeight>("height", "pixels"),
};
}  // namespace

const ClassDesc Lua_engine_Screen::desc = {
    .path = "engine.Screen", .wrapper = "Lua_engine_Screen", .type = &typeid(ScreenStatics),
    .members = kScreenMembers, .summary = "the engine's screen",
};

void Lua_engine_Screen::reg(lua_State* L) { RegisterClass<ScreenStatics>(L, desc); }

// Each wrapper declared at the top appears here once, 21 classes and 2 enumerations, all under
// kBindEngine. Enumerations need EnumEntry, as they have an EnumDesc and no class description.
// Base classes stand ahead of those that name them: EngineObject before SceneObject and Component,
// and Component before ParticleSystem, Animator, Camera, CanvasScaler and RectNode. A new wrapper
// needs its declaration, its description, its reg and a line here.
std::vector<RegEntry> EngineSceneEntries() {
    return {
        ClassEntry<Lua_engine_EngineObject>(kBindEngine),
        ClassEntry<Lua_engine_SceneObject>(kBindEngine),
        ClassEntry<Lua_engine_Transform>(kBindEngine),
        ClassEntry<Lua_engine_Component>(kBindEngine),
        ClassEntry<Lua_engine_Routine>(kBindEngine),
        ClassEntry<Lua_engine_RoutineHandle>(kBindEngine),
        ClassEntry<Lua_engine_NextFrame>(kBindEngine),
        ClassEntry<Lua_engine_WaitGameTime>(kBindEngine),
        ClassEntry<Lua_engine_WaitRealTime>(kBindEngine),
        ClassEntry<Lua_engine_FrameEnd>(kBindEngine),
        ClassEntry<Lua_engine_Time>(kBindEngine),
        ClassEntry<Lua_engine_Engine>(kBindEngine),
        EnumEntry<Lua_engine_ParticleScalingMode>(kBindEngine),
        ClassEntry<Lua_engine_ParticleSystem>(kBindEngine),
        ClassEntry<Lua_engine_Animator>(kBindEngine),
        ClassEntry<Lua_engine_Camera>(kBindEngine),
        ClassEntry<Lua_engine_CanvasScaler>(kBindEngine),
        EnumEntry<Lua_engine_RectAxis>(kBindEngine),
        ClassEntry<Lua_engine_RectNode>(kBindEngine),
        ClassEntry<Lua_engine_Material>(kBindEngine),
        ClassEntry<Lua_engine_RenderSettings>(kBindEngine),
        ClassEntry<Lua_engine_CameraShake>(kBindEngine),
        ClassEntry<Lua_engine_Screen>(kBindEngine),
    };
}

}  // namespace qor::binding
