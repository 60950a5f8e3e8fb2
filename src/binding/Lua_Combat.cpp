// Wrappers of the combat volumes: AttackBox (with its hand-written GetLastHitted) and HitBox.
#include <cstdint>
#include <exception>

#include "binding/DeducedWrappers.h"
#include "binding/Lua_Own.h"
#include "combat/AttackBox.h"
#include "platform/engine/Log.h"
#include "platform/luart/LuaObject.h"

namespace qor::binding {

using engine::Log;

// ============================================================================ AttackBox

struct Lua_AttackBox::Fns {
    // Checked style: `true, false` without new hits (no table made), else `true, {ids...}` in
    // hit order. Something other than an attack box: the exception log and `true, false`. The
    // new hits are emptied however the filling ends (also by a Lua error while filling).
    static int GetLastHitted(lua_State* L) {
        AttackBox* box = nullptr;
        try {
            // The pointer is set only if the check succeeds. Past the try block it is therefore
            // never null.
            box = &luart::Check<AttackBox>(L, 1);
        } catch (const std::exception& e) {
            Log::Exception("AttackBox.GetLastHitted: {}", e.what());
            // The arguments are dropped, which leaves exactly the two results on the stack.
            lua_settop(L, 0);
            lua_pushboolean(L, 1);
            lua_pushboolean(L, 0);
            return 2;
        }
        // This is a reference to the box's own list, not a copy, so the list must not be emptied
        // before the loop has read it.
        const std::vector<std::int32_t>& hits = box->NewHits();
        lua_pushboolean(L, 1);
        // Leaves before the guard below exists, as there is nothing to empty.
        if (hits.empty()) {
            lua_pushboolean(L, 0);
            return 2;
        }
        // The destructor empties the list after the return value is set. By then the table holds
        // its own copies of the numbers. The guard must stand before the table is created, because
        // that allocation can already raise a Lua error.
        struct Clear {
            AttackBox* box;
            ~Clear() { box->ClearNewHits(); }
        } clear{box};
        lua_createtable(L, static_cast<int>(hits.size()), 0);
        for (std::size_t i = 0; i < hits.size(); ++i) {
            lua_pushinteger(L, hits[i]);
            // lua_rawseti takes the number off the stack, so the table is on top again for the
            // next round. Lua arrays start at 1: hits {7, 9} become t[1] = 7 and t[2] = 9.
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
        return 2;
    }
};

namespace {
// GetLastHitted is entered with RawFunction because it doesn't go through Call: it checks its
// argument, logs and builds its results itself. The other entries are derived from the member
// pointers, so their arguments follow the native signatures.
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
    "AttackBox", "Lua_AttackBox", &typeid(AttackBox), "engine.Component", nullptr, nullptr, nullptr,
    kAttackBoxMembers, "an attack volume: records each target it hits once per enabled period"};

// The template's base class and the path "engine.Component" in the descriptor state the same
// relation and must change together.
void Lua_AttackBox::reg(lua_State* L) { RegisterClass<AttackBox, engine::Component>(L, desc); }

// ============================================================================ HitBox

namespace {
// Each entry is generated from a member pointer, so HitBox needs no Fns struct. A changed native
// signature changes the Lua arguments, while the description beside it has to be edited by hand.
constexpr MemberDesc kHitBoxMembers[] = {
    Method<&HitBox::SetEnable>("SetEnable", "enable: the object's active switch"),
    Method<&HitBox::Init>("Init", "roleForce, instantID: layer \"HitBox\", a solid box and a frozen kinematic body; disabled"),
    FieldOf<&HitBox::RoleForce>("RoleForce", "faction bit of the role"),
    FieldOf<&HitBox::InstantID>("InstantID", "identity of the role"),
};
}  // namespace

const ClassDesc Lua_HitBox::desc = {
    "HitBox", "Lua_HitBox", &typeid(HitBox), "engine.Component", nullptr, nullptr, nullptr, kHitBoxMembers,
    "a hurt volume of a role"};

void Lua_HitBox::reg(lua_State* L) { RegisterClass<HitBox, engine::Component>(L, desc); }

}  // namespace qor::binding
