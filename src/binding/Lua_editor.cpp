// Wrappers of the scene gizmos the scripts know as types: the three barrier gizmos without
// members of their own, and BarrierTriggerGizmos with its shape (IsSphere, Size).
#include <lua.hpp>

#include "binding/DeducedWrappers.h"
#include "binding/Registry_private.h"
#include "editor/Gizmos.h"
#include "platform/luart/LuaObject.h"

namespace qor::binding {

// Exposes four editor gizmo components to Lua. Each has a descriptor giving its script path, C++
// type, base and summary, and a reg function that passes that descriptor to RegisterClass. The
// trigger gizmo also has a member table: IsSphere is bound straight to the C++ field, while Size
// goes through the hand-written accessors in Fns, which turn a vector into a Lua table and back.
// EditorEntries hands the four wrappers to the registry as kBindCustom entries.
QOR_BINDING_WRAPPER(Lua_EditorSupport_BarrierCharacterGeneratorGizmos);
QOR_BINDING_WRAPPER(Lua_EditorSupport_BarrierGateGizmos);
QOR_BINDING_WRAPPER(Lua_EditorSupport_BarrierGateGround);
QOR_BINDING_WRAPPER(Lua_EditorSupport_BarrierTriggerGizmos);

using EditorSupport::BarrierTriggerGizmos;
using luart::Check;
using luart::Push;

// ============================================================================ the barrier types

const ClassDesc Lua_EditorSupport_BarrierCharacterGeneratorGizmos::desc = {
    .path = "EditorSupport.BarrierCharacterGeneratorGizmos",
    .wrapper = "Lua_EditorSupport_BarrierCharacterGeneratorGizmos",
    .type = &typeid(EditorSupport::BarrierCharacterGeneratorGizmos), .base = "engine.Component",
    .summary = "marks a barrier's character generator in the editor view; removes itself in the game",
};

// The parent is given twice, as the template argument here and as the .base text in desc; change
// both together.
void Lua_EditorSupport_BarrierCharacterGeneratorGizmos::reg(lua_State* L) {
    RegisterClass<EditorSupport::BarrierCharacterGeneratorGizmos, engine::Component>(L, desc);
}

const ClassDesc Lua_EditorSupport_BarrierGateGizmos::desc = {
    .path = "EditorSupport.BarrierGateGizmos", .wrapper = "Lua_EditorSupport_BarrierGateGizmos",
    .type = &typeid(EditorSupport::BarrierGateGizmos), .base = "engine.Component",
    .summary = "marks a barrier gate in the editor view; removes itself in the game",
};

void Lua_EditorSupport_BarrierGateGizmos::reg(lua_State* L) {
    RegisterClass<EditorSupport::BarrierGateGizmos, engine::Component>(L, desc);
}

const ClassDesc Lua_EditorSupport_BarrierGateGround::desc = {
    .path = "EditorSupport.BarrierGateGround", .wrapper = "Lua_EditorSupport_BarrierGateGround",
    .type = &typeid(EditorSupport::BarrierGateGround), .base = "engine.Component",
    .summary = "marks a barrier gate's ground in the editor view; removes itself in the game",
};

void Lua_EditorSupport_BarrierGateGround::reg(lua_State* L) {
    RegisterClass<EditorSupport::BarrierGateGround, engine::Component>(L, desc);
}

// ============================================================================ BarrierTriggerGizmos

struct Lua_EditorSupport_BarrierTriggerGizmos::Fns {
    // Size as one value: a table {x = , y = , z = } both ways.
    static int get_Size(lua_State* L) {
        // The function passes itself as Call's template argument, so a wrapper copied from this
        // one needs that name changed as well.
        return Call<&Fns::get_Size>(L, [L] {
            ExpectArgs(L, 1);
            // Copies the vector, so the script gets a snapshot: writing t.x afterwards does not
            // move the gizmo until the table is assigned back to Size.
            const glm::vec3 size = Check<BarrierTriggerGizmos>(L, 1).Size;
            lua_createtable(L, 0, 3);
            const char* keys[] = {"x", "y", "z"};
            for (int i = 0; i < 3; ++i) {
                Push(L, size[i]);
                // The number is on top and the table below it at -2. lua_setfield pops the number,
                // which leaves the table on top for the next key and, after z, as the single
                // result.
                lua_setfield(L, -2, keys[i]);
            }
            return 1;
        });
    }
    static int set_Size(lua_State* L) {
        return Call<&Fns::set_Size>(L, [L] {
            ExpectArgs(L, 2);
            BarrierTriggerGizmos& gizmo = Check<BarrierTriggerGizmos>(L, 1);
            // Checked before any lua_getfield, so that a wrong type is reported against argument 2
            // and not as a failed index operation.
            luaL_checktype(L, 2, LUA_TTABLE);
            // Filled completely before the gizmo is touched: an error raised while reading z
            // leaves the old Size whole, not half replaced.
            glm::vec3 size;
            const char* keys[] = {"x", "y", "z"};
            for (int i = 0; i < 3; ++i) {
                lua_getfield(L, 2, keys[i]);
                size[i] = Check<float>(L, -1);
                // Restores the stack height, so the next key's value is again the one at -1.
                lua_pop(L, 1);
            }
            gizmo.Size = size;
            return 0;
        });
    }
};

namespace {
using TG = Lua_EditorSupport_BarrierTriggerGizmos::Fns;
constexpr MemberDesc kBarrierTriggerGizmosMembers[] = {
    FieldOf<&BarrierTriggerGizmos::IsSphere>("IsSphere", "a sphere of radius Size.x instead of a box of Size"),
    Field<&TG::get_Size, &TG::set_Size>("Size", kInstance, "{x, y, z}: the trigger's extent, local; zero: none"),
};
}  // namespace

const ClassDesc Lua_EditorSupport_BarrierTriggerGizmos::desc = {
    .path = "EditorSupport.BarrierTriggerGizmos", .wrapper = "Lua_EditorSupport_BarrierTriggerGizmos",
    .type = &typeid(BarrierTriggerGizmos), .base = "engine.Component", .members = kBarrierTriggerGizmosMembers,
    .summary = "marks a barrier trigger in the editor view with its shape; removes itself in the game",
};

void Lua_EditorSupport_BarrierTriggerGizmos::reg(lua_State* L) {
    RegisterClass<BarrierTriggerGizmos, engine::Component>(L, desc);
}

// A wrapper added above also needs its entry in this list, or its desc and reg are not handed on
// from here.
std::vector<RegEntry> EditorEntries() {
    return {
        ClassEntry<Lua_EditorSupport_BarrierCharacterGeneratorGizmos>(kBindCustom),
        ClassEntry<Lua_EditorSupport_BarrierGateGizmos>(kBindCustom),
        ClassEntry<Lua_EditorSupport_BarrierGateGround>(kBindCustom),
        ClassEntry<Lua_EditorSupport_BarrierTriggerGizmos>(kBindCustom),
    };
}

}  // namespace qor::binding
