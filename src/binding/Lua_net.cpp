// Wrappers of the network helpers: the resumable HTTP download (QorDownloadHttp) and the basic
// authorization value (WebRequestHelper).
#include <memory>
#include <string>

#include "binding/Registry_private.h"
#include "net/QorDownloadHttp.h"
#include "net/WebRequestHelper.h"

namespace qor::binding {

QOR_BINDING_WRAPPER(Lua_QorDownloadHttp);
QOR_BINDING_WRAPPER(Lua_WebRequestHelper);

using luart::Push;

// ============================================================================ QorDownloadHttp

namespace {
using D = QorDownloadHttp;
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

const ClassDesc Lua_QorDownloadHttp::desc = {
    .path = "QorDownloadHttp", .wrapper = "Lua_QorDownloadHttp", .type = &typeid(QorDownloadHttp),
    .constructor = &Constructor<QorDownloadHttp>::fn,
    .constructorSlot = &PatchSlotOf<&Constructor<QorDownloadHttp>::fn>, .constructorDoc = "()",
    .members = kQorDownloadHttpMembers,
    .summary = "resumable HTTP download on a worker thread; take `data` once a frame",
};

void Lua_QorDownloadHttp::reg(lua_State* L) { RegisterClass<QorDownloadHttp>(L, desc); }

// ============================================================================ WebRequestHelper

namespace {
constexpr MemberDesc kWebRequestHelperMembers[] = {
    Static<&WebRequestHelper::HttpBasicAuth>("HttpBasicAuth", "username, password"),
};
}  // namespace

const ClassDesc Lua_WebRequestHelper::desc = {
    .path = "WebRequestHelper", .wrapper = "Lua_WebRequestHelper", .type = &typeid(WebRequestHelper),
    .constructor = &Constructor<WebRequestHelper>::fn,
    .constructorSlot = &PatchSlotOf<&Constructor<WebRequestHelper>::fn>, .constructorDoc = "()",
    .members = kWebRequestHelperMembers, .summary = "the HTTP basic authorization value",
};

void Lua_WebRequestHelper::reg(lua_State* L) { RegisterClass<WebRequestHelper>(L, desc); }

std::vector<RegEntry> NetEntries() {
    return {
        ClassEntry<Lua_QorDownloadHttp>(kBindCustom),
        ClassEntry<Lua_WebRequestHelper>(kBindCustom),
    };
}

}  // namespace qor::binding
