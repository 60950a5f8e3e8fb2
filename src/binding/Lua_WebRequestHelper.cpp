// Wrapper of WebRequestHelper: the basic authorization value.
#include <memory>

#include "binding/Lua_Own.h"
#include "net/WebRequestHelper.h"

namespace qor::binding {

using luart::Push;

namespace {
// The order matters: the basic scheme joins the two as username:password, so swapped arguments
// still give a well-formed value, only for the wrong credentials.
constexpr MemberDesc kWebRequestHelperMembers[] = {
    Static<&WebRequestHelper::HttpBasicAuth>("HttpBasicAuth", "username, password"),
};
}  // namespace

// The constructor takes no arguments, and the one member is static, so scripts need no object to
// call it.
const ClassDesc Lua_WebRequestHelper::desc = {"WebRequestHelper", "Lua_WebRequestHelper", &typeid(WebRequestHelper),
                                              nullptr, &Constructor<WebRequestHelper>::fn, &PatchSlotOf<&Constructor<WebRequestHelper>::fn>, "()",
                                              kWebRequestHelperMembers, "the HTTP basic authorization value"};

void Lua_WebRequestHelper::reg(lua_State* L) { RegisterClass<WebRequestHelper>(L, desc); }

}  // namespace qor::binding
