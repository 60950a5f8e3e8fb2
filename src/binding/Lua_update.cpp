// Wrapper of the whole-version hot update (PatchUpdater).
#include <string>

#include "binding/Registry_private.h"
#include "update/PatchUpdater.h"

namespace qor::binding {

QOR_BINDING_WRAPPER(Lua_PatchUpdater);

namespace {
using U = PatchUpdater;
// The entries follow one order of use. Start runs in the background, and the script watches
// `state` until it reads "ready". Switch then puts the staged version in, and a reload starts it.
// MarkBootGood ends the probation after that. It is static, so the newly started version can call
// it without the updater object that did the work. The cast on it picks the overload that takes no
// arguments.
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

// The constructor takes one text, the server. The same argument list stands in `constructor` and
// `constructorSlot`, because another list would name a different function and leave the patch slot
// on the wrong one.
const ClassDesc Lua_PatchUpdater::desc = {
    .path = "PatchUpdater", .wrapper = "Lua_PatchUpdater", .type = &typeid(PatchUpdater),
    .constructor = &Constructor<PatchUpdater, std::string>::fn,
    .constructorSlot = &PatchSlotOf<&Constructor<PatchUpdater, std::string>::fn>,
    .constructorDoc = "(server: text)", .members = kPatchUpdaterMembers,
    .summary = "the hot update as whole versions: plan, staged download, verified switch, rollback of a version that fails "
        "to start",
};

void Lua_PatchUpdater::reg(lua_State* L) { RegisterClass<PatchUpdater>(L, desc); }

// The group has a single entry but returns a list, the same shape as the other groups.
std::vector<RegEntry> UpdateEntries() {
    return {
        ClassEntry<Lua_PatchUpdater>(kBindCustom),
    };
}

}  // namespace qor::binding
