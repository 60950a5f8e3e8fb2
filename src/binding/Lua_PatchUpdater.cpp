// Wrapper of the whole-version hot update (PatchUpdater).
#include <string>

#include "binding/Lua_Own.h"
#include "startup/WinCSLoading.h"
#include "update/PatchUpdater.h"

namespace qor::binding {

namespace {
using U = PatchUpdater;
// The members are used in this order: Start, then reading `state` until it is "ready", then
// Switch, and a reload if that gave true; once the new version runs well, MarkBootGood. The
// properties have no setter, so a script can watch the update but not alter its figures. The cast
// on MarkBootGood picks the overload without parameters.
constexpr MemberDesc kPatchUpdaterMembers[] = {
    Method<&U::Start>("Start", ": plans and stages the server's patch set on a worker thread; `state` tells how it "
                               "goes (a second Start while busy does nothing)"),
    Method<&U::Switch>("Switch", ": when `state` is \"ready\", switches the staged version in; true when switched "
                                 "(reload next: Reloader.DoReload)"),
    Method<&U::Cancel>("Cancel", ": stops the worker at its next check; what is staged stays for a later resume"),
    PropertyOf<&U::StateName>("state", "\"idle\", \"planning\", \"downloading\", \"ready\", \"up to date\", "
                                       "\"failed\", \"switched\" or \"cancelled\""),
    PropertyOf<&U::IsBusy>("isBusy", "planning or downloading"),
    PropertyOf<&U::error>("error", "why the update failed; empty otherwise"),
    PropertyOf<&U::BytesDone>("bytesDone", "bytes of the files to fetch that are staged (resumed ones included)"),
    PropertyOf<&U::BytesTotal>("bytesTotal", "bytes of the files to fetch"),
    PropertyOf<&U::FilesDone>("filesDone", "files fetched and verified"),
    PropertyOf<&U::FilesTotal>("filesTotal", "files to fetch"),
    PropertyOf<&U::Rate>("rate", "recent transfer rate, bytes per second"),
    PropertyOf<&U::fromVersion>("fromVersion", "asset version the data folder holds (once planned)"),
    PropertyOf<&U::toVersion>("toVersion", "asset version the server offers (once planned)"),
    PropertyOf<&U::signatureChecked>("signed", "the manifest's signature was checked against this build's key"),
    Static<static_cast<void (*)()>(&U::MarkBootGood)>(
        "MarkBootGood", ": the running version has started well: its probation ends and the version before it goes"),
};
}  // namespace

// The server is given at construction and not to Start, so one updater serves one server. The
// std::string in the constructor and in its patch slot must stay alike, since together they name
// one instantiation.
const ClassDesc Lua_PatchUpdater::desc = {
    "PatchUpdater", "Lua_PatchUpdater", &typeid(PatchUpdater), nullptr, &Constructor<PatchUpdater, std::string>::fn,
    &PatchSlotOf<&Constructor<PatchUpdater, std::string>::fn>, "(server: text)", kPatchUpdaterMembers,
    "the hot update as whole versions: plan, staged download, verified switch, rollback of a version that fails "
    "to start"};

void Lua_PatchUpdater::reg(lua_State* L) { RegisterClass<PatchUpdater>(L, desc); }

namespace {
// The scripts reach the loading window's statics only: the class table stands for no component
// they could add or find (the window belongs to scene 0's build).
struct WinCSLoadingStatics {};
// The script's argument and result follow from this signature: one number in, a boolean out. The
// number is passed on as it is, so the caller makes the fraction: 25 of 100 bytes is 0.25, and -1
// hides the bar.
bool ShowUpdateProgress(double progress) { return WinCSLoading::ShowUpdateProgress(progress); }
constexpr MemberDesc kWinCSLoadingMembers[] = {
    Static<&ShowUpdateProgress>("ShowUpdateProgress",
                                "progress: the loading window's bar at progress (0..1) during a hot update; a "
                                "negative value hides it; false when there is no loading window"),
};
}  // namespace

// The type given here is the empty WinCSLoadingStatics and must be the one that reg registers; the
// window's own class stays unknown to the binding. With no constructor listed, ShowUpdateProgress
// is all a script can reach.
const ClassDesc Lua_WinCSLoading::desc = {
    "WinCSLoading", "Lua_WinCSLoading", &typeid(WinCSLoadingStatics), nullptr, nullptr, nullptr, nullptr,
    kWinCSLoadingMembers, "the loading window of scene 0, kept until a reload: its progress bar"};

void Lua_WinCSLoading::reg(lua_State* L) { RegisterClass<WinCSLoadingStatics>(L, desc); }

}  // namespace qor::binding
