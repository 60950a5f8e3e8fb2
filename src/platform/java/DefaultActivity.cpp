#include "platform/java/DefaultActivity.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/engine/core/Errors.h"
#include "platform/engine/core/JsonRecord.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "platform/java/MessageRouter.h"

namespace qor::java {

namespace {

// A getter is a row with no parameters and a result: "isLogin" qualifies, "logout" (void) and
// "login" (takes a String) do not and give null. The pointer leads into the static table, so it
// stays valid.
const JavaSignature* FindGetter(std::string_view name) {
    for (const auto& [method, signature] : SdkActivityMethods())
        if (method == name && signature.params.empty() && signature.result != JavaType::Void)
            return &signature;
    return nullptr;
}

// Empty text when the value suits the getter; otherwise what is wrong with it.
std::string CheckValue(std::string_view name, JavaType type) {
    const JavaSignature* getter = FindGetter(name);
    if (!getter) return fmt::format("\"{}\" is no getter of the activity", name);
    if (getter->result != type)
        return fmt::format("\"{}\" answers a {}, not a {}", name, JavaTypeName(getter->result), JavaTypeName(type));
    return {};
}

}  // namespace

// Built on the first call and never changed, so references to its elements can be kept. A new row
// becomes a method of each activity constructed, and if it takes nothing and returns something,
// also a name the values file accepts.
const std::vector<std::pair<std::string, JavaSignature>>& SdkActivityMethods() {
    using T = JavaType;
    static const std::vector<std::pair<std::string, JavaSignature>> methods = {
        {"login", {T::Void, {T::String}}},
        {"logout", {T::Void, {}}},
        {"exit", {T::Void, {T::String}}},
        {"setUnionUserInfo", {T::Void, {T::String}}},
        {"onLogReport", {T::Void, {T::String}}},
        {"pay", {T::Void, {T::String}}},
        {"isLogin", {T::Boolean, {}}},
        {"isJrttAid", {T::Boolean, {}}},
        {"getSdkVersion", {T::String, {}}},
        {"getAppId", {T::String, {}}},
        {"getRegisterType", {T::String, {}}},
        {"getUnionChannel", {T::String, {}}},
        {"getUnionServerSecret", {T::String, {}}},
        {"getUnionAnalysisId", {T::String, {}}},
        {"getPackageName", {T::String, {}}},
        {"isDebugEnable", {T::Boolean, {}}},
        {"getUnionAppKey", {T::String, {}}},
        {"getAppName", {T::String, {}}},
        {"SetSDKObjectOk", {T::Void, {T::Boolean}}},
        {"OpenWebPage", {T::Void, {T::String, T::String}}},
        {"insertPhotoAlbum", {T::Void, {T::String}}},
        {"MyStopApp", {T::Void, {}}},
    };
    return methods;
}

std::optional<SdkAnswer> ParseSdkAnswer(std::string_view text) noexcept {
    if (text == "ok") return SdkAnswer::Ok;
    if (text == "false") return SdkAnswer::False;
    if (text == "silent") return SdkAnswer::Silent;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The values file

SdkValues ParseSdkValues(std::string_view json) {
    using K = engine::json::Value::Kind;
    SdkValues values;
    engine::json::WithDocument(json, [&](const engine::json::Value& root) {
        if (root.kind() != K::Object)
            throw engine::json::JsonError(fmt::format("SDK values: expected an object, got {}",
                                                      engine::json::Value::KindName(root.kind())));
        root.forEachMember([&](std::string_view key, const engine::json::Value& v) {
            JavaValue value;
            // Only these two kinds are taken, matching the result types the table's getters have;
            // a number or null is refused here, before the name is looked at.
            if (v.kind() == K::Bool)
                value = v.asBool();
            else if (v.kind() == K::String)
                value = std::string(v.asString());
            else
                throw engine::json::JsonError(
                    fmt::format("SDK values: member {}: expected a boolean or a string, got {}", key,
                                engine::json::Value::KindName(v.kind())));
            // For { "isLogin": "true" } the value is a String while the getter's result is
            // Boolean, so the text is "isLogin" answers a boolean, not a String, and the exception
            // ends the parse with no values returned.
            if (std::string problem = CheckValue(key, TypeOf(value)); !problem.empty())
                throw engine::json::JsonError(fmt::format("SDK values: member {}: {}", key, problem));
            // If the same member is visited twice, the later value wins.
            values.insert_or_assign(std::string(key), std::move(value));
        });
    });
    return values;
}

SdkValues LoadSdkValues(const std::string& path) {
    std::error_code ec;
    // The error_code overload reports failure by returning false instead of throwing, so a
    // directory or a path whose status cannot be read ends up as NotFound too.
    if (!std::filesystem::is_regular_file(path, ec))
        engine::ThrowError(engine::ErrorKind::NotFound, "SDK values: no such file: " + path);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || !text) engine::ThrowError(engine::ErrorKind::IO, "SDK values: cannot read " + path);
    return ParseSdkValues(text.str());
}

// ---------------------------------------------------------------------------------------------
// DefaultActivity

DefaultActivity::DefaultActivity(DefaultActivityConfig config)
    : MethodObject(std::string(kClassName)), config_(std::move(config)) {
    // The config may have been filled in code rather than by ParseSdkValues, so the check is made
    // again. A value left as monostate has type Void, which no getter returns, and is refused as
    // well.
    for (const auto& [name, value] : config_.values)
        if (std::string problem = CheckValue(name, TypeOf(value)); !problem.empty())
            throw std::invalid_argument("default activity: " + problem);
    // The captured name and signature refer to elements of the static table, not to loop copies,
    // so they outlive the loop. Capturing this is sound because the object owns its bodies and
    // cannot be copied.
    for (const auto& [name, signature] : SdkActivityMethods())
        AddMethod(name, signature,
                  [this, &name = name, &signature = signature](std::span<const JavaValue> args) {
                      return Answer(name, signature, args);
                  });
}

// Reached through MethodObject::Call, which has already matched name, result and argument types;
// that is why args[0] can be read as a bool without checking the count or the type. What is
// returned must have the signature's result type, or Call turns it into a ClassCastException.
JavaValue DefaultActivity::Answer(const std::string& method, const JavaSignature& signature,
                                  std::span<const JavaValue> args) const {
    engine::Log::Info("activity call {}", method);
    if (method == "SetSDKObjectOk") {
        // An argument of false and the Silent answer both leave before any message is sent. The
        // empty return is monostate, the value a void method must give.
        if (!std::get<bool>(args[0]) || config_.answer == SdkAnswer::Silent) return {};
        if (engine::Engine::Current()) MessageRouter::Install();
        SendMessageToObject(config_.receiverObject, config_.receiverOperation,
                            config_.answer == SdkAnswer::Ok ? "ok" : "false");
        return {};
    }
    if (method == "MyStopApp") {
        // Without a current engine there is nothing to stop, and the call has no effect beyond the
        // log line.
        if (engine::Engine* e = engine::Engine::Current()) e->RequestQuit();
        return {};
    }
    // With no configured value, isLogin gives false and getAppId gives "". A getter with an Int
    // result would fall to the default and return no value, which Call rejects, so adding one to
    // the table needs a case here.
    switch (signature.result) {
        case JavaType::Boolean:
        case JavaType::String:
            if (auto it = config_.values.find(method); it != config_.values.end()) return it->second;
            if (signature.result == JavaType::Boolean) return false;
            return std::string();
        default: return {};  // the other methods only log
    }
}

}  // namespace qor::java
