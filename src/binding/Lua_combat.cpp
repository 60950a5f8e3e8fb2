// Wrappers of the combat classes: AttackBox (with its hand-written GetLastHitted), HitBox,
// BaseBehaviour and Effect, GoUtil.
#include <cstdint>
#include <exception>

#include "binding/DeducedWrappers.h"
#include "binding/Registry_private.h"
#include "combat/AttackBox.h"
#include "combat/Effect.h"
#include "combat/GoUtil.h"
#include "platform/engine/scene/Camera.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/physics/Physics.h"
#include "platform/engine/scene/RectNode.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/scene/Transform.h"
#include "platform/luart/LuaObject.h"

namespace qor::binding {

// Binds the combat classes mostly by listing their methods and fields in tables, with two
// hand-written functions where a native list must become a Lua array. GetLastHitted reads the hits
// an attack box has gathered and empties them in the same call, so each read consumes them.
// GetLoopParticleSystems copies the living entries of a kept list and changes nothing. Effect
// builds on BaseBehaviour, both in its C++ type and in the path its descriptor names.
// CombatEntries gives the registry the five wrappers.
QOR_BINDING_WRAPPER(Lua_AttackBox);
QOR_BINDING_WRAPPER(Lua_HitBox);
QOR_BINDING_WRAPPER(Lua_BaseBehaviour);
QOR_BINDING_WRAPPER(Lua_Effect);
QOR_BINDING_WRAPPER(Lua_GoUtil);

using engine::Log;

// ============================================================================ AttackBox

struct Lua_AttackBox::Fns {
    // Checked style: `true, false` without new hits (no table made), else `true, {ids...}` in
    // hit order. Something other than an attack box: the exception log and `true, false`. The
    // new hits are emptied however the filling ends (also by a Lua error while filling).
    static int GetLastHitted(lua_State* L) {
        // Declared outside the try block so that it can be used after it. Only the argument check
        // is guarded; an error while the table is filled is not caught here.
        AttackBox* box = nullptr;
        try {
            box = &luart::Check<AttackBox>(L, 1);
        } catch (const std::exception& e) {
            Log::Exception("AttackBox.GetLastHitted: {}", e.what());
            // Clears the arguments and anything the failed check left behind, so the stack holds
            // just the two results.
            lua_settop(L, 0);
            lua_pushboolean(L, 1);
            lua_pushboolean(L, 0);
            return 2;
        }
        // This is a reference to the box's own list, not a copy, so the list must not be emptied
        // until the loop below has read it.
        const std::vector<std::int32_t>& hits = box->NewHits();
        lua_pushboolean(L, 1);
        // Returns before the table and the clearing guard exist, so a poll without hits costs no
        // allocation in Lua.
        if (hits.empty()) {
            lua_pushboolean(L, 0);
            return 2;
        }
        // The destructor empties the list when the scope is left, after the return value has been
        // settled. With hits 7 and 9 the script gets true and {7, 9}; a second call with no hit in
        // between gets true and false. Clearing before the loop would leave nothing to copy.
        struct Clear {
            AttackBox* box;
            ~Clear() { box->ClearNewHits(); }
        } clear{box};
        // Reserves room for every hit, so the table need not grow during the loop.
        lua_createtable(L, static_cast<int>(hits.size()), 0);
        for (std::size_t i = 0; i < hits.size(); ++i) {
            lua_pushinteger(L, hits[i]);
            // The first hit, at index 0, goes to key 1, which keeps hit order and makes a gapless
            // Lua array.
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
        // The two results are the true pushed before the emptiness test and the table above it.
        return 2;
    }
};

namespace {
// GetLastHitted is listed with RawFunction because it handles its own errors and does not run
// inside Call. Its text describes the second result, the one after the leading true. AddMaskRule
// is static, so a script calls it without a box.
constexpr MemberDesc kAttackBoxMembers[] = {
    Method<&AttackBox::Init>("Init", "roleForce, instantID: layer \"AtkBox\", a trigger box and a frozen kinematic body; disabled"),
    Method<&AttackBox::SetEnable>("SetEnable", "enable: the object's active switch; a real disable forgets the period's hits"),
    RawFunction("GetLastHitted", kInstance, &Lua_AttackBox::Fns::GetLastHitted,
                "() → false, or an array of the target InstantIDs hit since the last call, in hit order"),
    Static<&AttackBox::AddMaskRule>("AddMaskRule", "mask, enable: the faction rule for the forces in mask (k1 | k2); "
                                                   "a mask already known clears the whole table first"),
    FieldOf<&AttackBox::RoleForce>("RoleForce", "faction bit of the attacker"),
    FieldOf<&AttackBox::InstantID>("InstantID", "identity of the attacker"),
};
}  // namespace

const ClassDesc Lua_AttackBox::desc = {
    .path = "AttackBox", .wrapper = "Lua_AttackBox", .type = &typeid(AttackBox), .base = "engine.Component",
    .members = kAttackBoxMembers,
    .summary = "an attack volume: records each target it hits once per enabled period",
};

void Lua_AttackBox::reg(lua_State* L) { RegisterClass<AttackBox, engine::Component>(L, desc); }

// ============================================================================ HitBox

namespace {
// RoleForce and InstantID are bound as plain data members, so a script can change them on a living
// box without running Init again.
constexpr MemberDesc kHitBoxMembers[] = {
    Method<&HitBox::SetEnable>("SetEnable", "enable: the object's active switch"),
    Method<&HitBox::Init>("Init", "roleForce, instantID: layer \"HitBox\", a solid box and a frozen kinematic body; disabled"),
    FieldOf<&HitBox::RoleForce>("RoleForce", "faction bit of the role"),
    FieldOf<&HitBox::InstantID>("InstantID", "identity of the role"),
};
}  // namespace

const ClassDesc Lua_HitBox::desc = {
    .path = "HitBox", .wrapper = "Lua_HitBox", .type = &typeid(HitBox), .base = "engine.Component",
    .members = kHitBoxMembers, .summary = "a hurt volume of a role",
};

void Lua_HitBox::reg(lua_State* L) { RegisterClass<HitBox, engine::Component>(L, desc); }

// ============================================================================ BaseBehaviour

struct Lua_BaseBehaviour::Fns {
    // → array table of the looping particle systems (still alive), computed once.
    static int GetLoopParticleSystems(lua_State* L) {
        return Call<&Fns::GetLoopParticleSystems>(L, [L] {
            ExpectArgs(L, 1);
            const BaseBehaviour::ParticleList& list = luart::Check<BaseBehaviour>(L, 1).GetLoopParticleSystems();
            // Sized for the whole list. Skipped entries only leave some of the reserved room
            // unused.
            lua_createtable(L, static_cast<int>(list.size()), 0);
            // The keys have their own counter, so a destroyed particle system leaves no gap. A
            // list of first, gone, third becomes {first, third} with keys 1 and 2; keys taken from
            // the list position would leave a hole at 2.
            lua_Integer n = 0;
            for (const auto& ps : list) {
                if (!ps) continue;
                // The particle system is handed over as a reference to its base engine::Component,
                // which decides the Push that is used.
                luart::Push(L, static_cast<engine::Component&>(*ps.get()));
                // The counter is raised before it is used, so the first stored key is 1.
                lua_rawseti(L, -2, ++n);
            }
            return 1;
        });
    }
};

namespace {
// GetLoopParticleSystems goes through the hand-written function above because its list has to be
// filtered and converted. The other three rows bind the C++ methods directly.
constexpr MemberDesc kBaseBehaviourMembers[] = {
    Method<&BaseBehaviour::Init>("Init", ": gathers the animators and particle systems again"),
    Function<&Lua_BaseBehaviour::Fns::GetLoopParticleSystems>(
        "GetLoopParticleSystems", kInstance,
        "() → array table of engine.ParticleSystem: those that looped at the first call (kept); an error without "
        "a particle root"),
    Method<&BaseBehaviour::StopAll>("StopAll", ": animators frozen at their end, particles stop emitting"),
    Method<&BaseBehaviour::RestartAll>("RestartAll", "forceStart: speeds, looping and animators back; the root "
                                                     "plays again when it plays on awake or forceStart"),
};
}  // namespace

const ClassDesc Lua_BaseBehaviour::desc = {
    .path = "BaseBehaviour", .wrapper = "Lua_BaseBehaviour", .type = &typeid(BaseBehaviour),
    .base = "engine.Component", .members = kBaseBehaviourMembers,
    .summary = "an effect's animators and particle systems, gathered once, stopped and restarted whole",
};

void Lua_BaseBehaviour::reg(lua_State* L) { RegisterClass<BaseBehaviour, engine::Component>(L, desc); }

// ============================================================================ Effect

namespace {
// Holds only what Effect brings itself. Init is listed here and in the BaseBehaviour table, each
// with its own class's function, while StopAll, RestartAll and GetLoopParticleSystems are listed
// only for the base.
constexpr MemberDesc kEffectMembers[] = {
    Method<&Effect::Init>("Init", ": gathers again, then the length (starting from the previous one)"),
    Method<&Effect::IsStop>("IsStop", "→ finished: a natural stop that ended, or the root animator at its end and "
                                      "the root particle system stopped"),
    Method<&Effect::getLength>("getLength", "→ seconds: +inf when it loops, -inf with nothing to time"),
    Method<&Effect::StopByNature>("StopByNature", ": looping off, the particles die out (at most 5 s)"),
    Method<&Effect::IsLoop>("IsLoop", "→ looping"),
    Method<&Effect::SetSpeed>("SetSpeed", "speed: of every animator and particle system"),
};
}  // namespace

const ClassDesc Lua_Effect::desc = {
    .path = "Effect", .wrapper = "Lua_Effect", .type = &typeid(Effect), .base = "BaseBehaviour",
    .members = kEffectMembers, .summary = "a visual effect: its length, looping, speed and end",
};

// The second template argument must match the base path in desc, here BaseBehaviour and not
// engine.Component as for the other components in this group.
void Lua_Effect::reg(lua_State* L) { RegisterClass<Effect, BaseBehaviour>(L, desc); }

// ============================================================================ GoUtil

namespace {
using G = GoUtil;
// Argument and result order matters, since scripts pass and receive bare numbers. By its text,
// GetSpaceCellParam returns eight, with axes rearranged: position (1, 2, 3) arrives as 1, 3, 2 and
// local scale (1, 2, 3) as 3, 1, 2. For IsFaceTo, forwards (0, 1) and (0, -1) in x and z give -1
// and count as facing, while a right angle gives 0 and does not.
constexpr MemberDesc kGoUtilMembers[] = {
    Static<&G::SetTransformPosition3>("SetTransformPosition3", "transform, x, y, z: world position"),
    Static<&G::SetTransformFrowardNotNormalize>("SetTransformFrowardNotNormalize",
                                                "transform, x, y, z: forward along (x, y, z), normalised here"),
    Static<&G::SetTransformEulerAngles>("SetTransformEulerAngles", "transform, x, y, z: world Euler angles"),
    Static<&G::SetTransformLocalEulerAngles>("SetTransformLocalEulerAngles", "transform, x, y, z"),
    Static<&G::SetTransformLocalPosition3>("SetTransformLocalPosition3", "transform, x, y, z"),
    Static<&G::SetTransformLocalRotation>("SetTransformLocalRotation", "transform, x, y, z, w: the quaternion"),
    Static<&G::SetTransformLocalScale>("SetTransformLocalScale", "transform, x, y, z"),
    Static<&G::SetTransformLocalPosEulerScale>("SetTransformLocalPosEulerScale",
                                               "transform, px, py, pz, rx, ry, rz, sx, sy, sz"),
    Static<&G::SetTransformLocalPosScale>("SetTransformLocalPosScale", "transform, px, py, pz, sx, sy, sz"),
    Static<&G::GetSpaceCellParam>("GetSpaceCellParam",
                                  "transform → px, py, pz, fx, fz, sx, sy, sz: position as x, z, y; forward x, z; "
                                  "local scale as z, x, y"),
    Static<&G::SetNotFollowEffectTransform>(
        "SetNotFollowEffectTransform",
        "transform, setting_transform, px, py, pz, rx, ry, rz, sx, sy, sz: placed once in the reference's frame"),
    Static<&G::ControlVecStep>("ControlVecStep", "transform, x, y, z, step: turns toward (x, 0, z) by at most step radians"),
    Static<&G::ForwardAttacker>("ForwardAttacker", "atk_transform, self_transform: faces the attacker"),
    Static<&G::AimAt>("AimAt", "self_transform, aim: faces the target about the vertical axis"),
    Static<&G::SetFlyTransform>("SetFlyTransform", "owner_transform, obj_transform, is_follow, ox, oy, oz, ex, ey"),
    Static<&G::ShakeSimple>("ShakeSimple", "numberOfShakes, distance, speed, multiplyByTimeScale"),
    Static<&G::AddBlockRigid>("AddBlockRigid", "role_root: an immovable blocker (gravity off, all frozen)"),
    Static<&G::InitBodyConstraints>("InitBodyConstraints", "body, is_2d: rotation frozen; z too when is_2d"),
    Static<&G::RayCastGridCapsule>("RayCastGridCapsule",
                                   "go, cap → ground height under the capsule on \"2DDungeonGrid\", or -inf"),
    Static<&G::CapsuleControllerMove>("CapsuleControllerMove", "body, x, y, z: moved at the next physics step"),
    Static<&G::CapsuleControllerMoveLocal>("CapsuleControllerMoveLocal", "body, x, y, z: relative to its facing"),
    Static<&G::IsFaceTo>("IsFaceTo", "self, other → the two face opposite ways (f.x·g.x + f.z·g.z < 0)"),
    Static<&G::WorldToGuiPoint>("WorldToGuiPoint", "main, cs, wx, wy, wz → sx, sy: design units from the screen centre"),
};
}  // namespace

// A constructor is offered although every row of the member table is static, so scripts can use
// the functions with or without creating an object.
const ClassDesc Lua_GoUtil::desc = {
    .path = "GoUtil", .wrapper = "Lua_GoUtil", .type = &typeid(GoUtil), .constructor = &Constructor<GoUtil>::fn,
    .constructorSlot = &PatchSlotOf<&Constructor<GoUtil>::fn>, .constructorDoc = "()", .members = kGoUtilMembers,
    .summary = "place, turn and move scene objects; bodies, ground, screen points, camera shake",
};

// With no base path in desc, the class is the only template argument.
void Lua_GoUtil::reg(lua_State* L) { RegisterClass<GoUtil>(L, desc); }

// BaseBehaviour stands ahead of Effect, whose descriptor names it as base. Keep a base before the
// classes built on it when adding entries.
std::vector<RegEntry> CombatEntries() {
    return {
        ClassEntry<Lua_AttackBox>(kBindCustom),
        ClassEntry<Lua_BaseBehaviour>(kBindCustom),
        ClassEntry<Lua_Effect>(kBindCustom),
        ClassEntry<Lua_GoUtil>(kBindCustom),
        ClassEntry<Lua_HitBox>(kBindCustom),
    };
}

}  // namespace qor::binding
