// Wrappers of the engine's objects: engine objects, scene objects, transforms and components.
#include <cstdint>
#include <string>

#include <glm/glm.hpp>

#include "binding/LuaRoutineBridge.h"
#include "binding/Lua_Engine.h"
#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Routine.h"
#include "platform/engine/SceneObject.h"
#include "platform/engine/Transform.h"
#include "platform/luart/LuaObject.h"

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
    return {Check<float>(L, first), Check<float>(L, first + 1), Check<float>(L, first + 2)};
}

int PushVec3(lua_State* L, const glm::vec3& v) {
    Push(L, v.x);
    Push(L, v.y);
    Push(L, v.z);
    return 3;
}

// An index counting from 0 that must be below `count`.
std::size_t CheckIndex(lua_State* L, int idx, std::size_t count) {
    const std::int64_t i = Check<std::int64_t>(L, idx);
    if (i < 0 || static_cast<std::uint64_t>(i) >= count)
        luart::detail::ThrowArg(L, idx, "index " + std::to_string(i) + " out of range (count " +
                                            std::to_string(count) + ")");
    return static_cast<std::size_t>(i);
}

// Whether the native type `rec` (or an ancestor) is the class named by the value at idx: a class
// table, or a class name.
bool IsClass(lua_State* L, const luart::TypeRecord* rec, int idx) {
    const bool byName = lua_type(L, idx) == LUA_TSTRING;
    for (const luart::TypeRecord* t = rec; t; t = t->base) {
        if (byName) {
            if (t->name == lua_tostring(L, idx)) return true;
        } else if (t->classTableRef != LUA_NOREF) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, t->classTableRef);
            const bool same = lua_rawequal(L, -1, idx) != 0;
            lua_pop(L, 1);
            if (same) return true;
        }
    }
    return false;
}

}  // namespace

// ============================================================================ engine.EngineObject

struct Lua_engine_EngineObject::Fns {
    static int IsAlive_s(lua_State* L) {
        return Call<&Fns::IsAlive_s>(L, [L] {
            ExpectArgs(L, 1);
            const luart::ObjectBox* box = luart::detail::ToBox(L, 1);
            if (!box || box->kind != luart::ObjectBox::Kind::Engine) luart::detail::ThrowType(L, 1, "engine.EngineObject");
            Push(L, luart::detail::BoxAlive(*box));
            return 1;
        });
    }
    static int get_id(lua_State* L) {
        return Call<&Fns::get_id>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, static_cast<lua_Integer>(Check<EngineObject>(L, 1).id()));
            return 1;
        });
    }
    static int get_destroyRequested(lua_State* L) {
        return Call<&Fns::get_destroyRequested>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<EngineObject>(L, 1).destroyRequested());
            return 1;
        });
    }
};

namespace {
using EO = Lua_engine_EngineObject::Fns;
constexpr MemberDesc kEngineObjectMembers[] = {
    Function<&EO::IsAlive_s>("IsAlive", kStatic, "(object) → boolean: false once the engine has destroyed it"),
    Property<&EO::get_id, nullptr>("id", kInstance, "integer, never reused"),
    Property<&EO::get_destroyRequested, nullptr>("destroyRequested", kInstance, "boolean"),
};
}  // namespace

const ClassDesc Lua_engine_EngineObject::desc = {
    "engine.EngineObject", "Lua_engine_EngineObject", &typeid(EngineObject), nullptr, nullptr, nullptr, nullptr,
    kEngineObjectMembers, "root of every engine object (scene objects, components)"};

void Lua_engine_EngineObject::reg(lua_State* L) { RegisterClass<EngineObject>(L, desc); }

// ============================================================================ engine.SceneObject

struct Lua_engine_SceneObject::Fns {
    static int __call(lua_State* L) {
        if (const int patched = PatchPoint<&Fns::__call>(L); patched >= 0) return patched;
        const int n = lua_gettop(L);
        if (n == 1 && luart::Matches<std::string>(L, 1))
            return luart::BoundCall(L, [L] {
                Push(L, engine::Engine::Get().CreateObject(Check<std::string>(L, 1)));
                return 1;
            });
        if (n == 2 && luart::Matches<std::string, SceneObject*>(L, 1))
            return luart::BoundCall(L, [L] {
                SceneObject* parent = Check<SceneObject*>(L, 2);
                Push(L, engine::Engine::Get().CreateObject(Check<std::string>(L, 1), parent));
                return 1;
            });
        return luart::NoMatchedOverload(L, "SceneObject");
    }
    static int Find_s(lua_State* L) {
        return Call<&Fns::Find_s>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, engine::Engine::Get().FindActiveObject(Check<std::string_view>(L, 1)));
            return 1;
        });
    }
    static int get_name(lua_State* L) {
        return Call<&Fns::get_name>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<SceneObject>(L, 1).name());
            return 1;
        });
    }
    static int set_name(lua_State* L) {
        return Call<&Fns::set_name>(L, [L] {
            ExpectArgs(L, 2);
            Check<SceneObject>(L, 1).SetName(Check<std::string>(L, 2));
            return 0;
        });
    }
    static int get_activeSelf(lua_State* L) {
        return Call<&Fns::get_activeSelf>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<SceneObject>(L, 1).activeSelf());
            return 1;
        });
    }
    static int get_activeInHierarchy(lua_State* L) {
        return Call<&Fns::get_activeInHierarchy>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<SceneObject>(L, 1).activeInHierarchy());
            return 1;
        });
    }
    static int SetActive(lua_State* L) {
        return Call<&Fns::SetActive>(L, [L] {
            ExpectArgs(L, 2);
            Check<SceneObject>(L, 1).SetActive(Check<bool>(L, 2));
            return 0;
        });
    }
    static int get_transform(lua_State* L) {
        return Call<&Fns::get_transform>(L, [L] {
            ExpectArgs(L, 1);
            SceneObject& go = Check<SceneObject>(L, 1);
            luart::PushPart(L, go, go.transform());
            return 1;
        });
    }
    static int get_parent(lua_State* L) {
        return Call<&Fns::get_parent>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<SceneObject>(L, 1).parent());
            return 1;
        });
    }
    static int SetParent(lua_State* L) {
        if (const int patched = PatchPoint<&Fns::SetParent>(L); patched >= 0) return patched;
        const int n = lua_gettop(L);
        if (n == 2 && luart::Matches<SceneObject, SceneObject*>(L, 1))
            return luart::BoundCall(L, [L] {
                Check<SceneObject>(L, 1).SetParent(Check<SceneObject*>(L, 2));
                return 0;
            });
        if (n == 3 && luart::Matches<SceneObject, SceneObject*, bool>(L, 1))
            return luart::BoundCall(L, [L] {
                Check<SceneObject>(L, 1).SetParent(Check<SceneObject*>(L, 2), Check<bool>(L, 3));
                return 0;
            });
        return luart::NoMatchedOverload(L, "SetParent");
    }
    static int get_childCount(lua_State* L) {
        return Call<&Fns::get_childCount>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, static_cast<lua_Integer>(Check<SceneObject>(L, 1).childCount()));
            return 1;
        });
    }
    static int GetChild(lua_State* L) {
        return Call<&Fns::GetChild>(L, [L] {
            ExpectArgs(L, 2);
            SceneObject& go = Check<SceneObject>(L, 1);
            Push(L, go.child(CheckIndex(L, 2, go.childCount())));
            return 1;
        });
    }
    static int FindChild(lua_State* L) {
        return Call<&Fns::FindChild>(L, [L] {
            ExpectArgs(L, 2);
            Push(L, Check<SceneObject>(L, 1).FindChild(Check<std::string_view>(L, 2)));
            return 1;
        });
    }
    static int get_componentCount(lua_State* L) {
        return Call<&Fns::get_componentCount>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, static_cast<lua_Integer>(Check<SceneObject>(L, 1).componentCount()));
            return 1;
        });
    }
    static int GetComponentAt(lua_State* L) {
        return Call<&Fns::GetComponentAt>(L, [L] {
            ExpectArgs(L, 2);
            SceneObject& go = Check<SceneObject>(L, 1);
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
            const luart::TypeRecord& fallback = luart::detail::TypeOf(L, luart::KeyOf<Component>(), true);
            for (std::size_t i = 0; i < go.componentCount(); ++i) {
                Component& c = go.component(i);
                const luart::TypeRecord* rec = luart::detail::FindType(L, luart::TypeKey(typeid(c)));
                if (IsClass(L, rec ? rec : &fallback, 2)) {
                    Push(L, c);
                    return 1;
                }
            }
            lua_pushnil(L);
            return 1;
        });
    }
    static int Destroy(lua_State* L) {
        return Call<&Fns::Destroy>(L, [L] {
            ExpectArgs(L, 1);
            Check<SceneObject>(L, 1).Destroy();
            return 0;
        });
    }
    static int get_persistent(lua_State* L) {
        return Call<&Fns::get_persistent>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<SceneObject>(L, 1).persistent());
            return 1;
        });
    }
    static int DontDestroyOnLoad(lua_State* L) {
        if (const int patched = PatchPoint<&Fns::DontDestroyOnLoad>(L); patched >= 0) return patched;
        return DontDestroyOnLoadForms(L);
    }
};

namespace {
using SO = Lua_engine_SceneObject::Fns;
constexpr MemberDesc kSceneObjectMembers[] = {
    Function<&SO::Find_s>("Find", kStatic, "(name: text) → scene object or nil: the first active one of that name"),
    Property<&SO::get_name, &SO::set_name>("name", kInstance, "text"),
    Property<&SO::get_activeSelf, nullptr>("activeSelf", kInstance, "boolean"),
    Property<&SO::get_activeInHierarchy, nullptr>("activeInHierarchy", kInstance, "boolean"),
    Function<&SO::SetActive>("SetActive", kInstance, "(active: boolean)"),
    Property<&SO::get_transform, nullptr>("transform", kInstance, "engine.Transform"),
    Property<&SO::get_parent, nullptr>("parent", kInstance, "scene object or nil"),
    Function<&SO::SetParent>("SetParent", kInstance, "(parent: scene object or nil) | (parent, keepWorldPose: boolean)"),
    Property<&SO::get_childCount, nullptr>("childCount", kInstance, "integer"),
    Function<&SO::GetChild>("GetChild", kInstance, "(index: integer from 0) → scene object"),
    Function<&SO::FindChild>("FindChild", kInstance, "(name: text) → scene object or nil: a direct child"),
    Property<&SO::get_componentCount, nullptr>("componentCount", kInstance, "integer"),
    Function<&SO::GetComponentAt>("GetComponentAt", kInstance, "(index: integer from 0) → component"),
    Function<&SO::GetComponent>("GetComponent", kInstance, "(class: class table or name) → component or nil"),
    Function<&SO::Destroy>("Destroy", kInstance, "(): at the end of the frame"),
    Property<&SO::get_persistent, nullptr>("persistent", kInstance, "boolean: kept across scene loads"),
    Function<&SO::DontDestroyOnLoad>("DontDestroyOnLoad", kInstance,
                                     "() | (priority: integer) | (on_destory: function) | (priority, on_destory)"),
};
}  // namespace

const ClassDesc Lua_engine_SceneObject::desc = {
    "engine.SceneObject", "Lua_engine_SceneObject", &typeid(SceneObject), "engine.EngineObject", &SO::__call,
    &PatchSlotOf<&SO::__call>, "(name: text) | (name, parent: scene object or nil)", kSceneObjectMembers,
    "a node of the scene: name, active switch, transform, children, components"};

void Lua_engine_SceneObject::reg(lua_State* L) { RegisterClass<SceneObject, EngineObject>(L, desc); }

// ============================================================================ engine.Transform

struct Lua_engine_Transform::Fns {
    static int get_object(lua_State* L) {
        return Call<&Fns::get_object>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<Transform>(L, 1).object());
            return 1;
        });
    }
#define QOR_VEC3_ACCESSORS(Get, Set, read, write)                 \
    static int Get(lua_State* L) {                                 \
        return Call<&Fns::Get>(L, [L] {                            \
            ExpectArgs(L, 1);                                      \
            return PushVec3(L, Check<Transform>(L, 1).read());     \
        });                                                        \
    }                                                              \
    static int Set(lua_State* L) {                                 \
        return Call<&Fns::Set>(L, [L] {                            \
            ExpectArgs(L, 4);                                      \
            Transform& t = Check<Transform>(L, 1);                 \
            t.write(CheckVec3(L, 2));                              \
            return 0;                                              \
        });                                                        \
    }
    QOR_VEC3_ACCESSORS(GetLocalPosition, SetLocalPosition, localPosition, SetLocalPosition)
    QOR_VEC3_ACCESSORS(GetWorldPosition, SetWorldPosition, worldPosition, SetWorldPosition)
    QOR_VEC3_ACCESSORS(GetLocalEuler, SetLocalEuler, localEuler, SetLocalEuler)
    QOR_VEC3_ACCESSORS(GetWorldEuler, SetWorldEuler, worldEuler, SetWorldEuler)
    QOR_VEC3_ACCESSORS(GetLocalScale, SetLocalScale, localScale, SetLocalScale)
    QOR_VEC3_ACCESSORS(GetForward, SetForward, forward, SetForward)
#undef QOR_VEC3_ACCESSORS
    static int GetLocalRotation(lua_State* L) {
        return Call<&Fns::GetLocalRotation>(L, [L] {
            ExpectArgs(L, 1);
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
            t.SetLocalRotation(glm::quat(Check<float>(L, 5), xyz.x, xyz.y, xyz.z));
            return 0;
        });
    }
};

namespace {
using TR = Lua_engine_Transform::Fns;
constexpr MemberDesc kTransformMembers[] = {
    Property<&TR::get_object, nullptr>("object", kInstance, "scene object: the owner"),
    Function<&TR::GetLocalPosition>("GetLocalPosition", kInstance, "() → x, y, z"),
    Function<&TR::SetLocalPosition>("SetLocalPosition", kInstance, "(x, y, z)"),
    Function<&TR::GetWorldPosition>("GetWorldPosition", kInstance, "() → x, y, z"),
    Function<&TR::SetWorldPosition>("SetWorldPosition", kInstance, "(x, y, z)"),
    Function<&TR::GetLocalEuler>("GetLocalEuler", kInstance, "() → x, y, z: degrees"),
    Function<&TR::SetLocalEuler>("SetLocalEuler", kInstance, "(x, y, z)"),
    Function<&TR::GetWorldEuler>("GetWorldEuler", kInstance, "() → x, y, z: degrees"),
    Function<&TR::SetWorldEuler>("SetWorldEuler", kInstance, "(x, y, z)"),
    Function<&TR::GetLocalScale>("GetLocalScale", kInstance, "() → x, y, z"),
    Function<&TR::SetLocalScale>("SetLocalScale", kInstance, "(x, y, z)"),
    Function<&TR::GetLocalRotation>("GetLocalRotation", kInstance, "() → x, y, z, w"),
    Function<&TR::SetLocalRotation>("SetLocalRotation", kInstance, "(x, y, z, w)"),
    Function<&TR::GetForward>("GetForward", kInstance, "() → x, y, z: world direction"),
    Function<&TR::SetForward>("SetForward", kInstance, "(x, y, z): turns forward along it, no roll"),
};
}  // namespace

const ClassDesc Lua_engine_Transform::desc = {
    "engine.Transform", "Lua_engine_Transform", &typeid(Transform), nullptr, nullptr, nullptr, nullptr,
    kTransformMembers, "the pose of a scene object (usable while its object lives)"};

void Lua_engine_Transform::reg(lua_State* L) { RegisterClass<Transform>(L, desc); }

// ============================================================================ engine.Component

struct Lua_engine_Component::Fns {
    static int get_object(lua_State* L) {
        return Call<&Fns::get_object>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<Component>(L, 1).object());
            return 1;
        });
    }
    static int get_transform(lua_State* L) {
        return Call<&Fns::get_transform>(L, [L] {
            ExpectArgs(L, 1);
            SceneObject& go = Check<Component>(L, 1).object();
            luart::PushPart(L, go, go.transform());
            return 1;
        });
    }
    static int get_enabled(lua_State* L) {
        return Call<&Fns::get_enabled>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<Component>(L, 1).enabled());
            return 1;
        });
    }
    static int set_enabled(lua_State* L) {
        return Call<&Fns::set_enabled>(L, [L] {
            ExpectArgs(L, 2);
            Check<Component>(L, 1).SetEnabled(Check<bool>(L, 2));
            return 0;
        });
    }
    static int get_activeAndEnabled(lua_State* L) {
        return Call<&Fns::get_activeAndEnabled>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<Component>(L, 1).activeAndEnabled());
            return 1;
        });
    }
    static int Destroy(lua_State* L) {
        return Call<&Fns::Destroy>(L, [L] {
            ExpectArgs(L, 1);
            Check<Component>(L, 1).Destroy();
            return 0;
        });
    }
    // (function): the Lua function runs as a coroutine driven by the routine; (routine): a
    // native routine body handed out earlier (DontDestroyOnLoadManager.DestroyAll).
    static int StartRoutine(lua_State* L) {
        if (const int patched = PatchPoint<&Fns::StartRoutine>(L); patched >= 0) return patched;
        if (lua_gettop(L) == 2 && luart::Matches<Component, luart::LuaFunctionRef>(L, 1))
            return luart::BoundCall(L, [L] {
                Component& mb = Check<Component>(L, 1);
                Push(L, LuaRoutineBridge::StartLuaRoutine(mb, Check<luart::LuaFunctionRef>(L, 2), L));
                return 1;
            });
        if (lua_gettop(L) == 2 && luart::Matches<Component, engine::Routine>(L, 1))
            return luart::BoundCall(L, [L] {
                Component& mb = Check<Component>(L, 1);
                engine::Routine& body = Check<engine::Routine>(L, 2);
                if (body.done()) luart::detail::ThrowArg(L, 2, "the routine has already run");
                Push(L, mb.StartRoutine(std::move(body)));
                return 1;
            });
        return luart::NoMatchedOverload(L, "StartRoutine");
    }
    static int StopRoutine(lua_State* L) {
        return Call<&Fns::StopRoutine>(L, [L] {
            ExpectArgs(L, 2);
            Component& mb = Check<Component>(L, 1);
            mb.StopRoutine(Check<engine::RoutineHandle>(L, 2));
            return 0;
        });
    }
    static int StopAllRoutines(lua_State* L) {
        return Call<&Fns::StopAllRoutines>(L, [L] {
            ExpectArgs(L, 1);
            Check<Component>(L, 1).StopAllRoutines();
            return 0;
        });
    }
};

namespace {
using CO = Lua_engine_Component::Fns;
constexpr MemberDesc kComponentMembers[] = {
    Property<&CO::get_object, nullptr>("object", kInstance, "scene object: the owner"),
    Property<&CO::get_transform, nullptr>("transform", kInstance, "engine.Transform of the owner"),
    Property<&CO::get_enabled, &CO::set_enabled>("enabled", kInstance, "boolean"),
    Property<&CO::get_activeAndEnabled, nullptr>("activeAndEnabled", kInstance, "boolean"),
    Function<&CO::Destroy>("Destroy", kInstance, "(): at the end of the frame"),
    Function<&CO::StartRoutine>("StartRoutine", kInstance,
                                "(fn: function) | (routine: engine.Routine) → engine.RoutineHandle"),
    Function<&CO::StopRoutine>("StopRoutine", kInstance, "(handle: engine.RoutineHandle)"),
    Function<&CO::StopAllRoutines>("StopAllRoutines", kInstance, "()"),
};
}  // namespace

const ClassDesc Lua_engine_Component::desc = {
    "engine.Component", "Lua_engine_Component", &typeid(Component), "engine.EngineObject", nullptr, nullptr,
    nullptr, kComponentMembers, "behaviour attached to a scene object; runs routines"};

void Lua_engine_Component::reg(lua_State* L) { RegisterClass<Component, EngineObject>(L, desc); }

}  // namespace qor::binding
