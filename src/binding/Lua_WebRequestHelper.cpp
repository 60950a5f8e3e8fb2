// Wrapper of WebRequestHelper: the basic authorization value.
#include <memory>

#include "binding/Lua_Own.h"
#include "net/WebRequestHelper.h"

namespace qor::binding {

using luart::Push;

struct Lua_WebRequestHelper::Fns {
    static int __call(lua_State* L) {
        return Call<&Fns::__call>(L, [L] {
            ExpectArgs(L, 0);
            Push(L, std::make_shared<WebRequestHelper>());
            return 1;
        });
    }
};

namespace {
using WR = Lua_WebRequestHelper::Fns;
constexpr MemberDesc kWebRequestHelperMembers[] = {
    Static<&WebRequestHelper::HttpBasicAuth>("HttpBasicAuth", "username, password"),
};
}  // namespace

const ClassDesc Lua_WebRequestHelper::desc = {"WebRequestHelper", "Lua_WebRequestHelper", &typeid(WebRequestHelper),
                                              nullptr, &WR::__call, &PatchSlotOf<&WR::__call>, "()",
                                              kWebRequestHelperMembers, "the HTTP basic authorization value"};

void Lua_WebRequestHelper::reg(lua_State* L) { RegisterClass<WebRequestHelper>(L, desc); }

}  // namespace qor::binding
