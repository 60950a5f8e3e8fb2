// Wrappers of the engine's physics: colliders, rigid bodies, their enumerations, and the layer
// and ray-cast queries under engine.Physics. Vectors pass as three numbers (GetCenter/SetCenter).
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <glm/glm.hpp>

#include "binding/DeducedWrappers.h"
#include "binding/Lua_engine_physics.h"
#include "binding/Registry_private.h"
#include "binding/VectorMembers.h"
#include "platform/engine/physics/Physics.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaObject.h"

namespace qor::binding {

// Makes colliders, rigid bodies, two enumerations and the static engine.Physics queries available
// to Lua. Plain fields are bound by template, vectors go through VectorMember as three numbers,
// and hand-written functions in Fns cover what needs argument checks or several results. Layer
// arguments of the collision matrix functions pass through CheckLayer, which CheckLayerArg also
// offers to other wrappers. EnginePhysicsEntries lists all seven wrappers for the registry.
QOR_BINDING_WRAPPER(Lua_engine_Collider);
QOR_BINDING_WRAPPER(Lua_engine_BoxCollider);
QOR_BINDING_WRAPPER(Lua_engine_CapsuleCollider);
QOR_BINDING_WRAPPER(Lua_engine_RigidBody);
// The enumerations use their own macro and an EnumDesc, which holds named values in place of a C++
// type and base.
QOR_BINDING_ENUM_WRAPPER(Lua_engine_RigidBodyConstraints);
QOR_BINDING_ENUM_WRAPPER(Lua_engine_CollisionDetectionMode);
QOR_BINDING_WRAPPER(Lua_engine_Physics);

using engine::BoxCollider;
using engine::CapsuleCollider;
using engine::Collider;
using engine::RigidBody;
using luart::Check;
using luart::Push;

namespace {

// A layer given as a number 0..31 or as a name defined in the project settings.
int CheckLayer(lua_State* L, int idx) {
    // Tests the actual type, because lua_isstring is also true for numbers and would send layer 8
    // to the name lookup. The reverse holds too: the text "8" is treated as a name, not as a
    // number.
    if (lua_type(L, idx) == LUA_TSTRING) {
        const std::string name = lua_tostring(L, idx);
        const int layer = engine::NameToLayer(name);
        // A negative result means the name is not defined. It is stopped here so that callers can
        // use the returned value as a layer without testing it again.
        if (layer < 0) luart::ThrowArgError(L, idx, "no layer named \"" + name + "\"");
        return layer;
    }
    // Read as 64 bits so that the range test sees the whole value: 4294967296 cut to 32 bits would
    // become 0 and pass as a valid layer.
    const std::int64_t n = Check<std::int64_t>(L, idx);
    // The bound comes from kLayerCount but the message spells out 0..31, so a change of the count
    // needs the text changed too.
    if (n < 0 || n >= engine::kLayerCount)
        luart::ThrowArgError(L, idx, "layer " + std::to_string(n) + " out of range (0..31)");
    return static_cast<int>(n);
}

}  // namespace

// ============================================================================ engine.Collider

namespace {
// The box and capsule classes name engine.Collider as their base and do not list isTrigger again
// in their own tables.
constexpr MemberDesc kColliderMembers[] = {
    FieldOf<&Collider::isTrigger>("isTrigger", "reports entries instead of being solid"),
};
}  // namespace

const ClassDesc Lua_engine_Collider::desc = {
    .path = "engine.Collider", .wrapper = "Lua_engine_Collider", .type = &typeid(Collider),
    .base = "engine.Component", .members = kColliderMembers, .summary = "base of the colliders",
};

void Lua_engine_Collider::reg(lua_State* L) { RegisterClass<Collider, engine::Component>(L, desc); }

// ============================================================================ engine.BoxCollider

namespace {
using BoxCenter = VectorMember<&BoxCollider::center>;
using BoxSize = VectorMember<&BoxCollider::size>;
// Center and size are get and set functions taking or giving three numbers, so a script changes
// one axis by reading all three and writing all three back.
constexpr MemberDesc kBoxColliderMembers[] = {
    Function<&BoxCenter::Get>("GetCenter", kInstance, "() → x, y, z: local to the object"),
    Function<&BoxCenter::Set>("SetCenter", kInstance, "(x, y, z)"),
    Function<&BoxSize::Get>("GetSize", kInstance, "() → x, y, z: full edge lengths, local"),
    Function<&BoxSize::Set>("SetSize", kInstance, "(x, y, z)"),
};
}  // namespace

const ClassDesc Lua_engine_BoxCollider::desc = {
    .path = "engine.BoxCollider", .wrapper = "Lua_engine_BoxCollider", .type = &typeid(BoxCollider),
    .base = "engine.Collider", .members = kBoxColliderMembers, .summary = "an oriented box volume",
};

// The base is Collider, not engine::Component; this is what places the box below engine.Collider,
// which in turn sits below engine.Component.
void Lua_engine_BoxCollider::reg(lua_State* L) { RegisterClass<BoxCollider, Collider>(L, desc); }

// ============================================================================ engine.CapsuleCollider

namespace {
using CapsuleCenter = VectorMember<&CapsuleCollider::center>;
// Height includes both caps, so radius 0.5 with height 2 leaves a straight part of 2 - 2 × 0.5 =
// 1. At height 1 or less nothing straight remains and the shape is a sphere.
constexpr MemberDesc kCapsuleColliderMembers[] = {
    Function<&CapsuleCenter::Get>("GetCenter", kInstance, "() → x, y, z: local to the object"),
    Function<&CapsuleCenter::Set>("SetCenter", kInstance, "(x, y, z)"),
    FieldOf<&CapsuleCollider::radius>("radius", "local"),
    FieldOf<&CapsuleCollider::height>("height", "end to end, caps included"),
    FieldOf<&CapsuleCollider::direction>("direction", "the local axis along the height: 0 x, 1 y, 2 z"),
};
}  // namespace

const ClassDesc Lua_engine_CapsuleCollider::desc = {
    .path = "engine.CapsuleCollider", .wrapper = "Lua_engine_CapsuleCollider", .type = &typeid(CapsuleCollider),
    .base = "engine.Collider", .members = kCapsuleColliderMembers,
    .summary = "a capsule volume (a sphere when height ≤ 2 × radius)",
};

void Lua_engine_CapsuleCollider::reg(lua_State* L) { RegisterClass<CapsuleCollider, Collider>(L, desc); }

// ============================================================================ engine.RigidBody

template <>
struct EnumWrapperOf<engine::CollisionDetectionMode> {
    using type = Lua_engine_CollisionDetectionMode;
};

// The constraints accessors are written by hand because a mask has to be checked before it is
// stored; the other scalar fields are bound through templates.
struct Lua_engine_RigidBody::Fns {
    static int set_constraints(lua_State* L) {
        return Call<&Fns::set_constraints>(L, [L] {
            ExpectArgs(L, 2);
            RigidBody& body = Check<RigidBody>(L, 1);
            const std::int32_t mask = Check<std::int32_t>(L, 2);
            // Any bit outside FreezeAll makes the result non-zero. With the mask 126 named in the
            // message, 6 gives 0 and is accepted, 1 gives 1 and is refused, and -1 is refused
            // because its high bits are set. Zero passes and clears all constraints.
            if (mask & ~engine::RigidBodyConstraints::FreezeAll)
                luart::ThrowArgError(L, 2, "constraint bits " + std::to_string(mask) + " outside 126");
            // Reached only with a checked mask, so a refused value leaves the body's constraints
            // as they were.
            body.constraints = mask;
            return 0;
        });
    }
    static int get_constraints(lua_State* L) {
        return Call<&Fns::get_constraints>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, static_cast<std::int32_t>(Check<RigidBody>(L, 1).constraints));
            return 1;
        });
    }
};

namespace {
using RB = Lua_engine_RigidBody::Fns;
using BodyVelocity = VectorMember<&RigidBody::velocity>;
// The constraints row must keep its explicit getter and setter: binding it with FieldOf like mass
// would bypass the bit check in set_constraints. Velocity follows the three-number form of the
// collider vectors.
constexpr MemberDesc kRigidBodyMembers[] = {
    FieldOf<&RigidBody::mass>("mass", ""),
    FieldOf<&RigidBody::isKinematic>("isKinematic", "moved only by MovePosition"),
    FieldOf<&RigidBody::useGravity>("useGravity", ""),
    FieldOf<&RigidBody::angularDrag>("angularDrag", ""),
    Property<&MemberField<&RigidBody::collisionDetectionMode>::get, &MemberField<&RigidBody::collisionDetectionMode>::set>(
        "collisionDetectionMode", kInstance, "integer: engine.CollisionDetectionMode"),
    Property<&RB::get_constraints, &RB::set_constraints>("constraints", kInstance,
                                                         "integer: a mask of engine.RigidBodyConstraints bits"),
    Function<&BodyVelocity::Get>("GetVelocity", kInstance, "() → x, y, z: world units per second"),
    Function<&BodyVelocity::Set>("SetVelocity", kInstance, "(x, y, z)"),
    Method<&RigidBody::MovePosition>("MovePosition", "x, y, z: the world position at the next physics step"),
};
}  // namespace

const ClassDesc Lua_engine_RigidBody::desc = {
    .path = "engine.RigidBody", .wrapper = "Lua_engine_RigidBody", .type = &typeid(RigidBody),
    .base = "engine.Component", .members = kRigidBodyMembers,
    .summary = "moves its object at the physics step (no collision response)",
};

void Lua_engine_RigidBody::reg(lua_State* L) { RegisterClass<RigidBody, engine::Component>(L, desc); }

// ============================================================================ enumerations

namespace {
// The values are the engine's own constants, so a mask that a script combines from them uses the
// same bits that set_constraints tests against FreezeAll.
constexpr EnumMember kConstraintMembers[] = {
    {"None", engine::RigidBodyConstraints::None},
    {"FreezePositionX", engine::RigidBodyConstraints::FreezePositionX},
    {"FreezePositionY", engine::RigidBodyConstraints::FreezePositionY},
    {"FreezePositionZ", engine::RigidBodyConstraints::FreezePositionZ},
    {"FreezeRotationX", engine::RigidBodyConstraints::FreezeRotationX},
    {"FreezeRotationY", engine::RigidBodyConstraints::FreezeRotationY},
    {"FreezeRotationZ", engine::RigidBodyConstraints::FreezeRotationZ},
    {"FreezePosition", engine::RigidBodyConstraints::FreezePosition},
    {"FreezeRotation", engine::RigidBodyConstraints::FreezeRotation},
    {"FreezeAll", engine::RigidBodyConstraints::FreezeAll},
};
// These values are written as literals, so they must be kept equal to
// engine::CollisionDetectionMode by hand.
constexpr EnumMember kDetectionMembers[] = {
    {"Discrete", 0}, {"Continuous", 1}, {"ContinuousDynamic", 2}, {"ContinuousSpeculative", 3}};
// Ties the last literal to the engine's enum: if that enumerator's value moves, for example to 4
// after an insertion before it, the build stops here.
static_assert(static_cast<int>(engine::CollisionDetectionMode::ContinuousSpeculative) == 3);
}  // namespace

const EnumDesc Lua_engine_RigidBodyConstraints::desc = {
    .path = "engine.RigidBodyConstraints", .wrapper = "Lua_engine_RigidBodyConstraints",
    .members = kConstraintMembers, .summary = "bits of RigidBody.constraints",
};
const EnumDesc Lua_engine_CollisionDetectionMode::desc = {
    .path = "engine.CollisionDetectionMode", .wrapper = "Lua_engine_CollisionDetectionMode",
    .members = kDetectionMembers, .summary = "RigidBody.collisionDetectionMode",
};

void Lua_engine_RigidBodyConstraints::reg(lua_State* L) { RegisterEnum(L, desc); }
void Lua_engine_CollisionDetectionMode::reg(lua_State* L) { RegisterEnum(L, desc); }

// ============================================================================ engine.Physics

struct PhysicsStatics {};

// Static functions for scripts, so argument 1 is the first real argument and not an object, unlike
// in the RigidBody accessors above.
struct Lua_engine_Physics::Fns {
    static int NameToLayer_s(lua_State* L) {
        return Call<&Fns::NameToLayer_s>(L, [L] {
            ExpectArgs(L, 1);
            // Does not use CheckLayer, since an unknown name is an ordinary answer here: the
            // script gets -1 and can test for it, where the collision functions raise an error.
            Push(L, static_cast<std::int32_t>(engine::NameToLayer(Check<std::string_view>(L, 1))));
            return 1;
        });
    }
    static int LayerToName_s(lua_State* L) {
        return Call<&Fns::LayerToName_s>(L, [L] {
            ExpectArgs(L, 1);
            const std::string_view name = engine::LayerToName(Check<std::int32_t>(L, 1));
            Push(L, name);
            return 1;
        });
    }
    static int GetLayerCollision_s(lua_State* L) {
        return Call<&Fns::GetLayerCollision_s>(L, [L] {
            ExpectArgs(L, 2);
            // Each layer is resolved separately, so a script may give one as a number and the
            // other as a name.
            Push(L, engine::LayersCollide(CheckLayer(L, 1), CheckLayer(L, 2)));
            return 1;
        });
    }
    static int SetLayerCollision_s(lua_State* L) {
        return Call<&Fns::SetLayerCollision_s>(L, [L] {
            ExpectArgs(L, 3);
            // Separate statements fix the order of the checks: when both layers are bad, the error
            // is about argument 1.
            const int a = CheckLayer(L, 1);
            const int b = CheckLayer(L, 2);
            // The boolean is checked before SetLayersCollide runs, so a call with a bad third
            // argument changes nothing in the matrix.
            engine::SetLayersCollide(a, b, Check<bool>(L, 3));
            return 0;
        });
    }
    // (ox, oy, oz, dx, dy, dz[, maxDistance[, layerMask]]) → collider, px, py, pz, distance | nil
    static int Raycast_s(lua_State* L) {
        return Call<&Fns::Raycast_s>(L, [L] {
            const int n = lua_gettop(L);
            // Reports the nearer limit: 5 arguments are answered with an expected count of 6, and
            // 9 arguments with 8.
            if (n < 6 || n > 8) ThrowArgCount(L, n < 6 ? 6 : 8);
            // Brace initialization evaluates from left to right, so the first bad coordinate is
            // the one reported.
            const glm::vec3 origin{Check<float>(L, 1), Check<float>(L, 2), Check<float>(L, 3)};
            const glm::vec3 direction{Check<float>(L, 4), Check<float>(L, 5), Check<float>(L, 6)};
            // Presence is judged by the argument count, not by nil. A script that wants to give a
            // layer mask must therefore give a distance as well; with six arguments the ray has no
            // length limit.
            const float maxDistance = n >= 7 ? Check<float>(L, 7) : std::numeric_limits<float>::infinity();
            // Read as 64 bits because a mask with bit 31 set, 2147483648, does not fit a signed
            // 32-bit integer. The cast keeps the low 32 bits, so -1 becomes a mask with all of
            // them set.
            const std::uint32_t mask =
                n >= 8 ? static_cast<std::uint32_t>(Check<std::int64_t>(L, 8)) : engine::kAllLayers;
            const auto hit = engine::Raycast(origin, direction, maxDistance, mask);
            // A miss returns one nil. In a script that assigns five variables the remaining four
            // become nil too, so testing the collider is enough.
            if (!hit) {
                lua_pushnil(L);
                return 1;
            }
            // The cast to the base makes Push work on an engine::Component, whichever collider
            // class was hit.
            Push(L, static_cast<engine::Component&>(*hit->collider));
            Push(L, hit->point.x);
            Push(L, hit->point.y);
            Push(L, hit->point.z);
            Push(L, hit->distance);
            // Must equal the number of pushes above, whose order is the order of the script's
            // results.
            return 5;
        });
    }
};

namespace {
using PH = Lua_engine_Physics::Fns;
constexpr MemberDesc kPhysicsMembers[] = {
    Function<&PH::NameToLayer_s>("NameToLayer", kStatic, "(name: text) → integer: the layer, or -1"),
    Function<&PH::LayerToName_s>("LayerToName", kStatic, "(layer: integer) → text: its name, or \"\""),
    Function<&PH::GetLayerCollision_s>("GetLayerCollision", kStatic,
                                       "(a, b: layer number or name) → boolean: volumes of the two layers interact"),
    Function<&PH::SetLayerCollision_s>("SetLayerCollision", kStatic, "(a, b: layer number or name, collide: boolean)"),
    Function<&PH::Raycast_s>("Raycast", kStatic,
                             "(ox, oy, oz, dx, dy, dz[, maxDistance[, layerMask: integer]]) → collider, px, py, pz, "
                             "distance: the nearest volume entered, or nil"),
};
}  // namespace

const ClassDesc Lua_engine_Physics::desc = {
    .path = "engine.Physics", .wrapper = "Lua_engine_Physics", .type = &typeid(PhysicsStatics),
    .members = kPhysicsMembers, .summary = "layers (0..31, by name or number), their collision matrix, ray casts",
};

// No base type is given, because PhysicsStatics only stands in for a class that has static members
// alone.
void Lua_engine_Physics::reg(lua_State* L) { RegisterClass<PhysicsStatics>(L, desc); }

// CheckLayer is local to this source, so this function with external linkage lets other wrappers
// apply the same layer rules and raise the same errors.
int CheckLayerArg(lua_State* L, int idx) { return CheckLayer(L, idx); }

// engine.Collider stands ahead of the box and capsule classes that name it as their base; keep a
// base before its derived classes when adding entries.
std::vector<RegEntry> EnginePhysicsEntries() {
    return {
        ClassEntry<Lua_engine_Collider>(kBindEngine),
        ClassEntry<Lua_engine_BoxCollider>(kBindEngine),
        ClassEntry<Lua_engine_CapsuleCollider>(kBindEngine),
        ClassEntry<Lua_engine_RigidBody>(kBindEngine),
        EnumEntry<Lua_engine_RigidBodyConstraints>(kBindEngine),
        EnumEntry<Lua_engine_CollisionDetectionMode>(kBindEngine),
        ClassEntry<Lua_engine_Physics>(kBindEngine),
    };
}

}  // namespace qor::binding
