// Wrappers of start-up: the persistent-object registry (DontDestroyOnLoadManager), the reload
// trigger (Reloader.DoReload and the flag Reloader.InReload) and the loading window's progress
// bar (WinCSLoading).
#include <cstdint>
#include <memory>

#include "binding/DelegateAdapters.h"
#include "binding/Lua_startup.h"
#include "binding/Registry_private.h"
#include "platform/engine/scene/Routine.h"
#include "platform/engine/scene/SceneObject.h"
#include "startup/DontDestroyOnLoadManager.h"
#include "startup/Reloader.h"
#include "startup/WinCSLoading.h"

namespace qor::binding {

// The three wrapper types named here get their `desc` and `reg` further down, and StartupEntries
// lists the same three. A class added to this group needs its `desc`, its `reg` and a line in that
// list.
QOR_BINDING_WRAPPER(Lua_DontDestroyOnLoadManager);
QOR_BINDING_WRAPPER(Lua_Reloader);
QOR_BINDING_WRAPPER(Lua_WinCSLoading);

using engine::SceneObject;
using luart::Check;
using luart::Push;

// ============================================================================ DontDestroyOnLoadManager

int DontDestroyOnLoadForms(lua_State* L) {
    using M = DontDestroyOnLoadManager;
    using Callback = M::Callback;
    // The argument count picks the case, then the forms of that count are tried in order. For (go,
    // 5) the count is 2 and the integer test matches, so the priority form runs. For (go, f) the
    // integer test fails and the callback test decides. A call that fits no form leaves the switch
    // and ends in NoMatch, before the registry is touched.
    switch (lua_gettop(L)) {
        case 1:
            if (luart::Matches<SceneObject>(L, 1))
                return Form(L, [L] {
                    M::DontDestroyOnLoad(Check<SceneObject>(L, 1));
                    return 0;
                });
            break;
        case 2:
            if (luart::Matches<SceneObject, std::int32_t>(L, 1))
                return Form(L, [L] {
                    M::DontDestroyOnLoad(Check<SceneObject>(L, 1), Check<std::int32_t>(L, 2));
                    return 0;
                });
            if (luart::Matches<SceneObject, Callback>(L, 1))
                return Form(L, [L] {
                    // The scene object is converted first and the function second, in separate
                    // statements, so the order is fixed. Inside a single argument list C++ would
                    // leave that order open.
                    SceneObject& go = Check<SceneObject>(L, 1);
                    M::DontDestroyOnLoad(go, ToDelegate<void()>(L, 2));
                    return 0;
                });
            break;
        case 3:
            if (luart::Matches<SceneObject, std::int32_t, Callback>(L, 1))
                return Form(L, [L] {
                    SceneObject& go = Check<SceneObject>(L, 1);
                    const std::int32_t priority = Check<std::int32_t>(L, 2);
                    // With a priority at 2 the clean-up function moves to index 3. The index given
                    // to ToDelegate has to follow the form that matched.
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
        // A result of 0 or more means a patch has handled the call, and it is the number of Lua
        // results to return. A negative one lets the built-in forms run. The test stands here
        // because DontDestroyOnLoadForms, shared with the scene object's member form, has no patch
        // point of its own.
        if (const int patched = PatchPoint<&Fns::DontDestroyOnLoad_s>(L); patched >= 0) return patched;
        return DontDestroyOnLoadForms(L);
    }
    // The routine body goes to the script, which starts it (Component:StartRoutine).
    static int DestroyAll_s(lua_State* L) {
        return Call<&Fns::DestroyAll_s>(L, [L] {
            ExpectArgs(L, 0);
            // The routine goes into a shared pointer so that it can outlive this call in the
            // script's hands. Nothing is destroyed on account of a start made here: the script has
            // to start what it receives.
            Push(L, std::make_shared<engine::Routine>(DontDestroyOnLoadManager::DestroyAll()));
            return 1;
        });
    }
};

namespace {
using DD = Lua_DontDestroyOnLoadManager::Fns;
// DontDestroyOnLoad has one entry for its four argument forms, since the choice is made at run
// time in DontDestroyOnLoadForms. The text has to be kept in step with that switch by hand.
constexpr MemberDesc kDontDestroyOnLoadManagerMembers[] = {
    Function<&DD::DontDestroyOnLoad_s>(
        "DontDestroyOnLoad", kStatic,
        "(go: scene object) | (go, priority: integer) | (go, on_destory: function) | (go, priority, on_destory)"),
    Function<&DD::DestroyAll_s>("DestroyAll", kStatic, "() → engine.Routine: the clean-up, run it with StartRoutine"),
};
}  // namespace

// No constructor is named, so that field keeps its default, and both members of the class are
// static.
const ClassDesc Lua_DontDestroyOnLoadManager::desc = {
    .path = "DontDestroyOnLoadManager", .wrapper = "Lua_DontDestroyOnLoadManager",
    .type = &typeid(DontDestroyOnLoadManager), .members = kDontDestroyOnLoadManagerMembers,
    .summary = "objects that outlive scene loads, destroyed together by DestroyAll",
};

void Lua_DontDestroyOnLoadManager::reg(lua_State* L) { RegisterClass<DontDestroyOnLoadManager>(L, desc); }

// ============================================================================ Reloader

namespace {
// Neither entry has a hand-written function: the templates work from the address of the C++
// function and of the static field. A renamed or retyped member therefore shows up when this table
// is compiled.
constexpr MemberDesc kReloaderMembers[] = {
    Static<&Reloader::DoReload>("DoReload", ": restarts the game from scene 0 (refused while one runs)"),
    StaticFieldOf<&Reloader::InReload>("InReload", "true while a reload runs"),
};
}  // namespace

const ClassDesc Lua_Reloader::desc = {
    .path = "Reloader", .wrapper = "Lua_Reloader", .type = &typeid(Reloader), .members = kReloaderMembers,
    .summary = "the reload: every persistent object and the Lua state go, start-up runs again",
};

void Lua_Reloader::reg(lua_State* L) { RegisterClass<Reloader>(L, desc); }

// ============================================================================ WinCSLoading

namespace {
// The scripts reach the loading window's statics only: the class table stands for no component
// they could add or find (the window belongs to scene 0's build).
struct WinCSLoadingStatics {};
// Passes the value and the result through unchanged, so the range and the negative case are dealt
// with by WinCSLoading itself.
bool ShowUpdateProgress(double progress) { return WinCSLoading::ShowUpdateProgress(progress); }
constexpr MemberDesc kWinCSLoadingMembers[] = {
    Static<&ShowUpdateProgress>("ShowUpdateProgress",
                                "progress: the loading window's bar at progress (0..1) during a hot update; a "
                                "negative value hides it; false when there is no loading window"),
};
}  // namespace

// The type recorded is the empty WinCSLoadingStatics and not WinCSLoading, which keeps this table
// apart from the real component's type. The registration below has to use the same stand-alone
// type.
const ClassDesc Lua_WinCSLoading::desc = {
    .path = "WinCSLoading", .wrapper = "Lua_WinCSLoading", .type = &typeid(WinCSLoadingStatics),
    .members = kWinCSLoadingMembers,
    .summary = "the loading window of scene 0, kept until a reload: its progress bar",
};

void Lua_WinCSLoading::reg(lua_State* L) { RegisterClass<WinCSLoadingStatics>(L, desc); }

// Returns the group's entries by value, so the caller owns the list. A class left out here would
// not be handed on with the group, even with its `desc` and `reg` complete.
std::vector<RegEntry> StartupEntries() {
    return {
        ClassEntry<Lua_DontDestroyOnLoadManager>(kBindCustom),
        ClassEntry<Lua_Reloader>(kBindCustom),
        ClassEntry<Lua_WinCSLoading>(kBindCustom),
    };
}

}  // namespace qor::binding
