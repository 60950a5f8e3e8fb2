// Wrapper of WebRequestHelper: the basic authorization value.
#include <memory>

#include "binding/Lua_Own.h"
#include "net/WebRequestHelper.h"

namespace qor::binding {

using luart::Check;
using luart::Push;

struct Lua_WebRequestHelper::Fns {
    static int __call(lua_State* L) {
        return Call<&Fns::__call>(L, [L] {
            ExpectArgs(L, 0);
            Push(L, std::make_shared<WebRequestHelper>());
            return 1;
        });
    }
    static int HttpBasicAuth_s(lua_State* L) {
        return Call<&Fns::HttpBasicAuth_s>(L, [L] {
            ExpectArgs(L, 2);
            Push(L, WebRequestHelper::HttpBasicAuth(Check<std::string_view>(L, 1), Check<std::string_view>(L, 2)));
            return 1;
        });
    }
};

namespace {
using WR = Lua_WebRequestHelper::Fns;
constexpr MemberDesc kWebRequestHelperMembers[] = {
    Function<&WR::HttpBasicAuth_s>("HttpBasicAuth", kStatic, "(username: text, password: text) → text"),
};
}  // namespace

const ClassDesc Lua_WebRequestHelper::desc = {"WebRequestHelper", "Lua_WebRequestHelper", &typeid(WebRequestHelper),
                                              nullptr, &WR::__call, &PatchSlotOf<&WR::__call>, "()",
                                              kWebRequestHelperMembers, "the HTTP basic authorization value"};

void Lua_WebRequestHelper::reg(lua_State* L) { RegisterClass<WebRequestHelper>(L, desc); }

}  // namespace qor::binding
