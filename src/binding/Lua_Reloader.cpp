// Wrapper of the reload trigger: Reloader.DoReload() and the read-write flag Reloader.InReload.
#include "binding/Lua_Own.h"
#include "startup/Reloader.h"

namespace qor::binding {

using luart::Check;
using luart::Push;

struct Lua_Reloader::Fns {
    static int DoReload_s(lua_State* L) {
        return Call<&Fns::DoReload_s>(L, [L] {
            ExpectArgs(L, 0);
            Reloader::DoReload();
            return 0;
        });
    }
    static int get_InReload(lua_State* L) {
        return Call<&Fns::get_InReload>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Reloader::InReload);
            return 1;
        });
    }
    static int set_InReload(lua_State* L) {
        return Call<&Fns::set_InReload>(L, [L] {
            ExpectArgs(L, 2);
            Reloader::InReload = Check<bool>(L, 2);
            return 0;
        });
    }
};

namespace {
using RL = Lua_Reloader::Fns;
constexpr MemberDesc kReloaderMembers[] = {
    Function<&RL::DoReload_s>("DoReload", kStatic, "(): restarts the game from scene 0 (refused while one runs)"),
    Field<&RL::get_InReload, &RL::set_InReload>("InReload", kStatic, "boolean: true while a reload runs"),
};
}  // namespace

const ClassDesc Lua_Reloader::desc = {
    "Reloader", "Lua_Reloader", &typeid(Reloader), nullptr, nullptr, nullptr, nullptr, kReloaderMembers,
    "the reload: every persistent object and the Lua state go, start-up runs again"};

void Lua_Reloader::reg(lua_State* L) { RegisterClass<Reloader>(L, desc); }

}  // namespace qor::binding
