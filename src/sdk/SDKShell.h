// The account and payment SDK shell: one instance per process that turns each SDK operation
// into a call of the Java method of the same name on the running activity, and any failure of
// that call into an error log (the Java exception's full text) and a neutral result (nothing,
// false, the empty text). Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/java/JavaClass.h"
#include "platform/java/JavaObject.h"

namespace qor {

class SDKShell {
public:
    // The shell, made on first use: it holds the player class and reads its "currentActivity"
    // once (null is kept: every operation then fails and logs). Failing to reach the class or the
    // field is not caught: the JavaException reaches the caller, and the next call tries again.
    static SDKShell& getInstance();
    // Forgets the shell, so the next getInstance reads "currentActivity" again. The game never
    // does (the shell lives as long as the process); the host calls it when a run ends, so that a
    // later run in the same process starts clean.
    static void ReleaseInstance() noexcept;

    // Java method called, in the SDK's order:   (signature; result after a failure)
    void login(const std::string& calling_id);              // void login(String)
    void logout();                                          // void logout()
    void exit(const std::string& calling_id);               // void exit(String)
    void setUnionUserInfo(const std::string& data);         // void setUnionUserInfo(String)
    void onLogReport(const std::string& data);              // void onLogReport(String)
    void pay(const std::string& data);                      // void pay(String)
    bool isLogin();                                         // boolean isLogin(); false
    bool isJrttAid();                                       // boolean isJrttAid(); false
    std::string getSdkVersion();                            // String getSdkVersion(); ""
    std::string getAppId();                                 // String getAppId(); ""
    std::string getRegisterType();                          // String getRegisterType(); ""
    std::string getUnionChannel();                          // String getUnionChannel(); ""
    std::string getUnionServerSecret();                     // String getUnionServerSecret(); ""
    std::string getUnionAnalysisId();                       // String getUnionAnalysisId(); ""
    std::string getPackageName();                           // String getPackageName(); ""
    bool isDebugEnable();                                   // boolean isDebugEnable(); false
    std::string getUnionAppKey();                           // String getUnionAppKey(); ""
    std::string getAppName();                               // String getAppName(); ""
    void SetSDKObjectOk(bool ok);                           // void SetSDKObjectOk(boolean)
    void OpenWebPage(const std::string& url, const std::string& calling_id);  // void OpenWebPage(String, String)
    void insertPhotoAlbum(const std::string& path);         // void insertPhotoAlbum(String)
    void MyStopApp();                                       // void MyStopApp()

    SDKShell(const SDKShell&) = delete;
    SDKShell& operator=(const SDKShell&) = delete;

private:
    SDKShell();

    static std::unique_ptr<SDKShell> instance;        // null until the first getInstance
    std::shared_ptr<java::JavaClass> player_class;    // held for the shell's lifetime
    std::shared_ptr<java::JavaObject> activity;       // read once; null: the field held nothing
};

}  // namespace qor
