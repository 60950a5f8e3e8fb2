// Wrapper of the resumable HTTP download (QorDownloadHttp).
#include <string>

#include "binding/Lua_Own.h"
#include "net/QorDownloadHttp.h"

namespace qor::binding {

using luart::Push;

namespace {
using D = QorDownloadHttp;
// After Start a script polls: while HasFill() is true it reads `data`, until `isDone` or
// `isError`. Reading `data` takes the bytes away, so the value belongs in a local: with 500 bytes
// waiting, the first read gives 500 and a second one only what came in between. `maxBytes` has to
// be set before the Start it is meant for.
constexpr MemberDesc kQorDownloadHttpMembers[] = {
    Method<&D::Start>("Start", "url, limit_speed, auth, range: bytes per second, 0 or less for no cap; empty auth "
                               "sends no AUTHORIZATION header"),
    Method<&D::Stop>("Stop", ": ends the transfer and waits for the worker"),
    Method<&D::HasFill>("HasFill", ": bytes are waiting"),
    PropertyOf<&D::GetData>("data", "the bytes that arrived since the last take"),
    PropertyOf<&D::IsDone>("isDone", "the whole announced length has arrived"),
    PropertyOf<&D::GetError>("error", "the last failure; empty when none"),
    PropertyOf<&D::IsError>("isError", "a failure has been recorded"),
    PropertyOf<&D::GetMaxBytes, &D::SetMaxBytes>("maxBytes", "most body bytes one transfer may bring (default "
                                                             "1073741824; 0 or less: no maximum but 2147483647); "
                                                             "for transfers started afterwards"),
};
}  // namespace

// The constructor takes nothing because address, speed cap and range belong to Start.
const ClassDesc Lua_QorDownloadHttp::desc = {
    "QorDownloadHttp", "Lua_QorDownloadHttp", &typeid(QorDownloadHttp), nullptr, &Constructor<QorDownloadHttp>::fn,
    &PatchSlotOf<&Constructor<QorDownloadHttp>::fn>, "()", kQorDownloadHttpMembers,
    "resumable HTTP download on a worker thread; take `data` once a frame"};

void Lua_QorDownloadHttp::reg(lua_State* L) { RegisterClass<QorDownloadHttp>(L, desc); }

}  // namespace qor::binding
