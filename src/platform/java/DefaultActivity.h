// The activity `qorhost run` installs when no real Java side exists: it has every method of the
// account and payment SDK with its signature, logs each call at info level ("activity call
// <method>", never the arguments), answers SetSDKObjectOk(true) with a callback text to the
// receiver's object in the next frame, answers the getters from a table of values, ends the run
// on MyStopApp, and does nothing else.
//
// The values file (`--sdk-values FILE`) is one JSON object whose members are getter names, each
// with a value of the getter's type:
//     { "isLogin": true, "getAppId": "10001", "getAppName": "Demo" }
// Boolean getters: isLogin, isJrttAid, isDebugEnable. String getters: getSdkVersion, getAppId,
// getRegisterType, getUnionChannel, getUnionServerSecret, getUnionAnalysisId, getPackageName,
// getUnionAppKey, getAppName. A getter not listed answers false or the empty text. A member that
// names no getter, or has a value of another type, makes the file refused.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/java/JavaObject.h"

namespace qor::java {

// The activity's SDK methods, in the order the SDK declares them, with their signatures.
const std::vector<std::pair<std::string, JavaSignature>>& SdkActivityMethods();

// What SetSDKObjectOk(true) sends back.
enum class SdkAnswer {
    Ok,      // "ok": the SDK is ready
    False,   // "false": the SDK failed to initialise
    Silent,  // nothing
};
// "ok", "false" or "silent" (exact spelling); anything else gives nothing.
std::optional<SdkAnswer> ParseSdkAnswer(std::string_view text) noexcept;

using SdkValues = std::map<std::string, JavaValue, std::less<>>;  // getter name → its answer

// The values file's contents (see the top of this file). Blank text gives no values; text that
// is no JSON object, a member that names no getter, or a value of the wrong type is a
// json::JsonError naming the member.
SdkValues ParseSdkValues(std::string_view json);
// The same from a file: engine::PlatformError (not found, I/O) when it cannot be read.
SdkValues LoadSdkValues(const std::string& path);

struct DefaultActivityConfig {
    SdkAnswer answer = SdkAnswer::Ok;               // what SetSDKObjectOk(true) sends back
    SdkValues values{};                             // getters not listed: false, empty text
    std::string receiverObject = "SDKCbRecvier";    // the scene object that receives callbacks
    std::string receiverOperation = "OnSDKCallback";  // its operation that takes them
};

// Its methods are called on the main thread (the SDK shell's callers are); the answer to
// SetSDKObjectOk(true) goes through SendMessageToObject, so it arrives in the next frame.
// MyStopApp asks the current engine to quit.
class DefaultActivity : public MethodObject {
public:
    static constexpr std::string_view kClassName = "org.qorhost.DefaultActivity";

    // std::invalid_argument for a value that names no getter or has the wrong type.
    explicit DefaultActivity(DefaultActivityConfig config = {});

    const DefaultActivityConfig& config() const noexcept { return config_; }

private:
    JavaValue Answer(const std::string& method, const JavaSignature& signature,
                     std::span<const JavaValue> args) const;

    DefaultActivityConfig config_;
};

}  // namespace qor::java
