// Wrapper of the reload trigger: Reloader.DoReload() and the read-write flag Reloader.InReload.
#include "binding/Lua_Own.h"
#include "startup/Reloader.h"

namespace qor::binding {

namespace {
constexpr MemberDesc kReloaderMembers[] = {
    Static<&Reloader::DoReload>("DoReload", ": restarts the game from scene 0 (refused while one runs)"),
    StaticFieldOf<&Reloader::InReload>("InReload", "true while a reload runs"),
};
}  // namespace

const ClassDesc Lua_Reloader::desc = {
    "Reloader", "Lua_Reloader", &typeid(Reloader), nullptr, nullptr, nullptr, nullptr, kReloaderMembers,
    "the reload: every persistent object and the Lua state go, start-up runs again"};

void Lua_Reloader::reg(lua_State* L) { RegisterClass<Reloader>(L, desc); }

}  // namespace qor::binding
