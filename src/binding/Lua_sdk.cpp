// Wrappers of the SDK side: the account and payment SDK shell (the scripts get the one shell
// with SDKShell.getInstance() and call its operations as instance methods; they cannot construct
// one) and the voice SDK's completion helper TencentSdkHelper, whose setters turn Lua functions
// into the push-to-talk events' handlers through the delegate adapters.
#include <cstdint>
#include <memory>
#include <string>

#include "binding/DeducedWrappers.h"
#include "binding/DelegateAdapters.h"
#include "binding/Registry_private.h"
#include "sdk/SDKShell.h"
#include "sdk/TencentSdkHelper.h"

namespace qor::binding {

QOR_BINDING_WRAPPER(Lua_SDKShell);
QOR_BINDING_WRAPPER(Lua_voice_TencentSdkHelper);

using luart::Push;
using voice::PttService;

// ============================================================================ SDKShell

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
    .path = "SDKShell", .wrapper = "Lua_SDKShell", .type = &typeid(SDKShell), .members = kSDKShellMembers,
    .summary = "the account and payment SDK: each operation calls the Java method of its name; failures give "
        "nothing, false or the empty text (logged)",
};

void Lua_SDKShell::reg(lua_State* L) { RegisterClass<SDKShell>(L, desc); }

// ============================================================================ TencentSdkHelper

struct Lua_voice_TencentSdkHelper::Fns {
    using H = TencentSdkHelper;
    template <class Sig>
    static std::function<Sig> Act(lua_State* L) {
        ExpectArgs(L, 1);
        return ToDelegate<Sig>(L, 1);
    }
    static int SetOnRecordFileComplete_s(lua_State* L) {
        return Call<&Fns::SetOnRecordFileComplete_s>(L, [L] {
            H::SetOnRecordFileComplete(Act<void(std::int32_t, std::string)>(L));
            return 0;
        });
    }
    static int SetOnUploadFileComplete_s(lua_State* L) {
        return Call<&Fns::SetOnUploadFileComplete_s>(L, [L] {
            H::SetOnUploadFileComplete(Act<void(std::int32_t, std::string, std::string)>(L));
            return 0;
        });
    }
    static int SetOnDownloadFileComplete_s(lua_State* L) {
        return Call<&Fns::SetOnDownloadFileComplete_s>(L, [L] {
            H::SetOnDownloadFileComplete(Act<void(std::int32_t, std::string, std::string)>(L));
            return 0;
        });
    }
    static int SetOnPlayFileComplete_s(lua_State* L) {
        return Call<&Fns::SetOnPlayFileComplete_s>(L, [L] {
            H::SetOnPlayFileComplete(Act<void(std::int32_t, std::string)>(L));
            return 0;
        });
    }
    static int SetOnSpeechToTextComplete_s(lua_State* L) {
        return Call<&Fns::SetOnSpeechToTextComplete_s>(L, [L] {
            H::SetOnSpeechToTextComplete(Act<void(std::int32_t, std::string, std::string)>(L));
            return 0;
        });
    }
    static int SetOnStreamingSpeechComplete_s(lua_State* L) {
        return Call<&Fns::SetOnStreamingSpeechComplete_s>(L, [L] {
            H::SetOnStreamingSpeechComplete(Act<void(std::int32_t, std::string, std::string, std::string)>(L));
            return 0;
        });
    }
};

namespace {
using TH = Lua_voice_TencentSdkHelper::Fns;
constexpr MemberDesc kTencentSdkHelperMembers[] = {
    Static<&TencentSdkHelper::Clear>("Clear", ": unsubscribes every handler set here"),
    Function<&TH::SetOnRecordFileComplete_s>("SetOnRecordFileComplete", kStatic,
                                             "(act: function(code, filepath))"),
    Function<&TH::SetOnUploadFileComplete_s>("SetOnUploadFileComplete", kStatic,
                                             "(act: function(code, filepath, fileid))"),
    Function<&TH::SetOnDownloadFileComplete_s>("SetOnDownloadFileComplete", kStatic,
                                               "(act: function(code, filepath, fileid))"),
    Function<&TH::SetOnPlayFileComplete_s>("SetOnPlayFileComplete", kStatic, "(act: function(code, filepath))"),
    Function<&TH::SetOnSpeechToTextComplete_s>("SetOnSpeechToTextComplete", kStatic,
                                               "(act: function(code, fileid, result))"),
    Function<&TH::SetOnStreamingSpeechComplete_s>("SetOnStreamingSpeechComplete", kStatic,
                                                  "(act: function(code, fileid, filepath, result))"),
};
}  // namespace

const ClassDesc Lua_voice_TencentSdkHelper::desc = {
    .path = "TencentSdkHelper", .wrapper = "Lua_voice_TencentSdkHelper", .type = &typeid(TencentSdkHelper),
    .constructor = &Constructor<TencentSdkHelper>::fn,
    .constructorSlot = &PatchSlotOf<&Constructor<TencentSdkHelper>::fn>, .constructorDoc = "()",
    .members = kTencentSdkHelperMembers,
    .summary = "one Lua handler per completion event of the voice SDK; each setter replaces the previous one "
        "(nil: a handler that does nothing); fails while the SDK is not initialised",
};

void Lua_voice_TencentSdkHelper::reg(lua_State* L) { RegisterClass<TencentSdkHelper>(L, desc); }

std::vector<RegEntry> SdkEntries() {
    return {
        ClassEntry<Lua_SDKShell>(kBindCustom),
        ClassEntry<Lua_voice_TencentSdkHelper>(kBindCustom),
    };
}

}  // namespace qor::binding
