// Wrapper of the account and payment SDK shell: the scripts get the one shell with
// SDKShell.getInstance() and call its operations as instance methods; they cannot construct one.
#include <memory>
#include <string>

#include "binding/Lua_Own.h"
#include "sdk/SDKShell.h"

namespace qor::binding {

using luart::Check;
using luart::Push;
using Text = std::string;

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
// () → nothing / (text) → nothing / () → result.
#define QOR_SDK_VOID0(Name)                         \
    static int Name(lua_State* L) {                 \
        return Call<&Fns::Name>(L, [L] {            \
            ExpectArgs(L, 1);                       \
            Check<SDKShell>(L, 1).Name();           \
            return 0;                               \
        });                                         \
    }
#define QOR_SDK_VOID1(Name)                         \
    static int Name(lua_State* L) {                 \
        return Call<&Fns::Name>(L, [L] {            \
            ExpectArgs(L, 2);                       \
            SDKShell& shell = Check<SDKShell>(L, 1); \
            shell.Name(Check<Text>(L, 2));          \
            return 0;                               \
        });                                         \
    }
#define QOR_SDK_GETTER(Name)                        \
    static int Name(lua_State* L) {                 \
        return Call<&Fns::Name>(L, [L] {            \
            ExpectArgs(L, 1);                       \
            Push(L, Check<SDKShell>(L, 1).Name());  \
            return 1;                               \
        });                                         \
    }
    QOR_SDK_VOID1(login)
    QOR_SDK_VOID0(logout)
    QOR_SDK_VOID1(exit)
    QOR_SDK_VOID1(setUnionUserInfo)
    QOR_SDK_VOID1(onLogReport)
    QOR_SDK_VOID1(pay)
    QOR_SDK_GETTER(isLogin)
    QOR_SDK_GETTER(isJrttAid)
    QOR_SDK_GETTER(getSdkVersion)
    QOR_SDK_GETTER(getAppId)
    QOR_SDK_GETTER(getRegisterType)
    QOR_SDK_GETTER(getUnionChannel)
    QOR_SDK_GETTER(getUnionServerSecret)
    QOR_SDK_GETTER(getUnionAnalysisId)
    QOR_SDK_GETTER(getPackageName)
    QOR_SDK_GETTER(isDebugEnable)
    QOR_SDK_GETTER(getUnionAppKey)
    QOR_SDK_GETTER(getAppName)
    QOR_SDK_VOID1(insertPhotoAlbum)
    QOR_SDK_VOID0(MyStopApp)
#undef QOR_SDK_VOID0
#undef QOR_SDK_VOID1
#undef QOR_SDK_GETTER
    static int SetSDKObjectOk(lua_State* L) {
        return Call<&Fns::SetSDKObjectOk>(L, [L] {
            ExpectArgs(L, 2);
            SDKShell& shell = Check<SDKShell>(L, 1);
            shell.SetSDKObjectOk(Check<bool>(L, 2));
            return 0;
        });
    }
    static int OpenWebPage(lua_State* L) {
        return Call<&Fns::OpenWebPage>(L, [L] {
            ExpectArgs(L, 3);
            SDKShell& shell = Check<SDKShell>(L, 1);
            shell.OpenWebPage(Check<Text>(L, 2), Check<Text>(L, 3));
            return 0;
        });
    }
};

namespace {
using SD = Lua_SDKShell::Fns;
constexpr MemberDesc kSDKShellMembers[] = {
    Function<&SD::getInstance_s>("getInstance", kStatic, "() → SDKShell: the one shell"),
    Function<&SD::login>("login", kInstance, "(calling_id: text)"),
    Function<&SD::logout>("logout", kInstance, "()"),
    Function<&SD::exit>("exit", kInstance, "(calling_id: text)"),
    Function<&SD::setUnionUserInfo>("setUnionUserInfo", kInstance, "(data: text)"),
    Function<&SD::onLogReport>("onLogReport", kInstance, "(data: text)"),
    Function<&SD::pay>("pay", kInstance, "(data: text)"),
    Function<&SD::isLogin>("isLogin", kInstance, "() → boolean"),
    Function<&SD::isJrttAid>("isJrttAid", kInstance, "() → boolean"),
    Function<&SD::getSdkVersion>("getSdkVersion", kInstance, "() → text"),
    Function<&SD::getAppId>("getAppId", kInstance, "() → text"),
    Function<&SD::getRegisterType>("getRegisterType", kInstance, "() → text"),
    Function<&SD::getUnionChannel>("getUnionChannel", kInstance, "() → text"),
    Function<&SD::getUnionServerSecret>("getUnionServerSecret", kInstance, "() → text"),
    Function<&SD::getUnionAnalysisId>("getUnionAnalysisId", kInstance, "() → text"),
    Function<&SD::getPackageName>("getPackageName", kInstance, "() → text"),
    Function<&SD::isDebugEnable>("isDebugEnable", kInstance, "() → boolean"),
    Function<&SD::getUnionAppKey>("getUnionAppKey", kInstance, "() → text"),
    Function<&SD::getAppName>("getAppName", kInstance, "() → text"),
    Function<&SD::SetSDKObjectOk>("SetSDKObjectOk", kInstance, "(ok: boolean)"),
    Function<&SD::OpenWebPage>("OpenWebPage", kInstance, "(url: text, calling_id: text)"),
    Function<&SD::insertPhotoAlbum>("insertPhotoAlbum", kInstance, "(path: text)"),
    Function<&SD::MyStopApp>("MyStopApp", kInstance, "()"),
};
}  // namespace

const ClassDesc Lua_SDKShell::desc = {
    "SDKShell", "Lua_SDKShell", &typeid(SDKShell), nullptr, nullptr, nullptr, nullptr, kSDKShellMembers,
    "the account and payment SDK: each operation calls the Java method of its name; failures give "
    "nothing, false or the empty text (logged)"};

void Lua_SDKShell::reg(lua_State* L) { RegisterClass<SDKShell>(L, desc); }

}  // namespace qor::binding
