// Wrapper of the account and payment SDK shell: the scripts get the one shell with
// SDKShell.getInstance() and call its operations as instance methods; they cannot construct one.
#include <memory>
#include <string>

#include "binding/Lua_Own.h"
#include "sdk/SDKShell.h"

namespace qor::binding {

using luart::Push;

struct Lua_SDKShell::Fns {
    // The shell lives as long as the process (the host forgets it only after the state is
    // gone), so the script's reference owns nothing.
    static int getInstance_s(lua_State* L) {
        return Call<&Fns::getInstance_s>(L, [L] {
            ExpectArgs(L, 0);
            SDKShell& shell = SDKShell::getInstance();
            Push(L, std::shared_ptr<SDKShell>(std::shared_ptr<SDKShell>(), &shell));
            return 1;
        });
    }
};

namespace {
using SD = Lua_SDKShell::Fns;
constexpr MemberDesc kSDKShellMembers[] = {
    Function<&SD::getInstance_s>("getInstance", kStatic, "() → SDKShell: the one shell"),
    Method<&SDKShell::login>("login", "calling_id"),
    Method<&SDKShell::logout>("logout", ""),
    Method<&SDKShell::exit>("exit", "calling_id"),
    Method<&SDKShell::setUnionUserInfo>("setUnionUserInfo", "data"),
    Method<&SDKShell::onLogReport>("onLogReport", "data"),
    Method<&SDKShell::pay>("pay", "data"),
    Method<&SDKShell::isLogin>("isLogin", ""),
    Method<&SDKShell::isJrttAid>("isJrttAid", ""),
    Method<&SDKShell::getSdkVersion>("getSdkVersion", ""),
    Method<&SDKShell::getAppId>("getAppId", ""),
    Method<&SDKShell::getRegisterType>("getRegisterType", ""),
    Method<&SDKShell::getUnionChannel>("getUnionChannel", ""),
    Method<&SDKShell::getUnionServerSecret>("getUnionServerSecret", ""),
    Method<&SDKShell::getUnionAnalysisId>("getUnionAnalysisId", ""),
    Method<&SDKShell::getPackageName>("getPackageName", ""),
    Method<&SDKShell::isDebugEnable>("isDebugEnable", ""),
    Method<&SDKShell::getUnionAppKey>("getUnionAppKey", ""),
    Method<&SDKShell::getAppName>("getAppName", ""),
    Method<&SDKShell::SetSDKObjectOk>("SetSDKObjectOk", "ok"),
    Method<&SDKShell::OpenWebPage>("OpenWebPage", "url, calling_id"),
    Method<&SDKShell::insertPhotoAlbum>("insertPhotoAlbum", "path"),
    Method<&SDKShell::MyStopApp>("MyStopApp", ""),
};
}  // namespace

const ClassDesc Lua_SDKShell::desc = {
    "SDKShell", "Lua_SDKShell", &typeid(SDKShell), nullptr, nullptr, nullptr, nullptr, kSDKShellMembers,
    "the account and payment SDK: each operation calls the Java method of its name; failures give "
    "nothing, false or the empty text (logged)"};

void Lua_SDKShell::reg(lua_State* L) { RegisterClass<SDKShell>(L, desc); }

}  // namespace qor::binding
