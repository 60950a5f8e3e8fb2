/*
 * Carries each SDK operation over to the Java activity and keeps failures of those calls from
 * reaching the caller. A public method passes its own name and arguments to Forward or
 * ForwardVoid, which make the Java call on the shared activity and log what it throws. Building
 * the shell is outside that protection, so getInstance can still throw where the operations on an
 * existing shell log instead.
 */
#include "sdk/SDKShell.h"

#include <exception>
#include <initializer_list>

#include "platform/engine/core/Log.h"

namespace qor {

namespace {

// One SDK operation: the Java call, or, when anything about it fails, the failure's full text
// at error level and `fallback`. Nothing is retried.
template <class R>
R Forward(const std::shared_ptr<java::JavaObject>& activity, const char* method, R fallback,
          std::initializer_list<java::JavaValue> args = {}) {
    try {
        // R is deduced from the fallback: false makes this a boolean call, std::string() a text
        // call. A bare "" would deduce a character pointer instead.
        return java::Call<R>(activity, method, args);
    } catch (const java::JavaException& e) {
        // Caught ahead of std::exception so that a Java failure is logged with its full text, not
        // just what().
        engine::Log::Error("{}", e.fullText());
    } catch (const std::exception& e) {
        engine::Log::Error("{}: {}", method, e.what());
    }
    return fallback;
}

void ForwardVoid(const std::shared_ptr<java::JavaObject>& activity, const char* method,
                 std::initializer_list<java::JavaValue> args = {}) {
    try {
        java::Call<void>(activity, method, args);
    } catch (const java::JavaException& e) {
        engine::Log::Error("{}", e.fullText());
    } catch (const std::exception& e) {
        engine::Log::Error("{}: {}", method, e.what());
    }
}

}  // namespace

std::unique_ptr<SDKShell> SDKShell::instance;

SDKShell& SDKShell::getInstance() {
    // The constructor is private, so std::make_unique could not call it.
    if (!instance) instance.reset(new SDKShell());  // set only once the construction succeeded
    return *instance;
}

// References obtained earlier from getInstance dangle after this; with no shell it does nothing.
void SDKShell::ReleaseInstance() noexcept { instance.reset(); }

// Members initialise in the header's declaration order, so player_class must stay declared before
// activity, whose initialiser reads through it.
SDKShell::SDKShell()
    : player_class(java::ClassRegistry::Find(java::Player::kClassName)),
      activity(player_class->GetStaticObjectField(java::Player::kCurrentActivity)) {}

// ---------------------------------------------------------------------------------------------
// The SDK operations, in the SDK's order

void SDKShell::login(const std::string& calling_id) { ForwardVoid(activity, "login", {calling_id}); }
void SDKShell::logout() { ForwardVoid(activity, "logout"); }
void SDKShell::exit(const std::string& calling_id) { ForwardVoid(activity, "exit", {calling_id}); }
void SDKShell::setUnionUserInfo(const std::string& data) { ForwardVoid(activity, "setUnionUserInfo", {data}); }
void SDKShell::onLogReport(const std::string& data) { ForwardVoid(activity, "onLogReport", {data}); }
void SDKShell::pay(const std::string& data) { ForwardVoid(activity, "pay", {data}); }
// A false here is either Java's answer or a failed call; only the log tells them apart.
bool SDKShell::isLogin() { return Forward(activity, "isLogin", false); }
bool SDKShell::isJrttAid() { return Forward(activity, "isJrttAid", false); }
std::string SDKShell::getSdkVersion() { return Forward(activity, "getSdkVersion", std::string()); }
std::string SDKShell::getAppId() { return Forward(activity, "getAppId", std::string()); }
std::string SDKShell::getRegisterType() { return Forward(activity, "getRegisterType", std::string()); }
std::string SDKShell::getUnionChannel() { return Forward(activity, "getUnionChannel", std::string()); }
std::string SDKShell::getUnionServerSecret() { return Forward(activity, "getUnionServerSecret", std::string()); }
std::string SDKShell::getUnionAnalysisId() { return Forward(activity, "getUnionAnalysisId", std::string()); }
std::string SDKShell::getPackageName() { return Forward(activity, "getPackageName", std::string()); }
bool SDKShell::isDebugEnable() { return Forward(activity, "isDebugEnable", false); }
std::string SDKShell::getUnionAppKey() { return Forward(activity, "getUnionAppKey", std::string()); }
std::string SDKShell::getAppName() { return Forward(activity, "getAppName", std::string()); }
void SDKShell::SetSDKObjectOk(bool ok) { ForwardVoid(activity, "SetSDKObjectOk", {ok}); }
void SDKShell::OpenWebPage(const std::string& url, const std::string& calling_id) {
    // Both arguments are strings, so swapping them would still compile; keep the Java signature's
    // order.
    ForwardVoid(activity, "OpenWebPage", {url, calling_id});
}
void SDKShell::insertPhotoAlbum(const std::string& path) { ForwardVoid(activity, "insertPhotoAlbum", {path}); }
void SDKShell::MyStopApp() { ForwardVoid(activity, "MyStopApp"); }

}  // namespace qor
