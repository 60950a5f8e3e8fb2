#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/core/Errors.h"
#include "platform/engine/core/JsonRecord.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/java/DefaultActivity.h"
#include "platform/java/MessageRouter.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::LogLevel;
using java::Call;
using java::DefaultActivity;
using java::SdkAnswer;

// Stands where the SDK callback receiver will be: records the texts of "OnSDKCallback".
class CallbackProbe : public java::MessageTarget {
public:
    CallbackProbe() {
        SetOperation("OnSDKCallback", [this](const std::string& text) { texts.push_back(text); });
    }
    std::vector<std::string> texts;
};

class DefaultActivityTest : public EngineTest {
protected:
    // Returned as the base type, so the tests can reach the activity only by method name, through
    // Call.
    std::shared_ptr<java::JavaObject> Make(java::DefaultActivityConfig config = {}) {
        return std::make_shared<DefaultActivity>(std::move(config));
    }
};

// All modes share one engine, so each round builds its own activity and probe and removes the
// probe again. The default config must already point at this object name and operation, odd
// spelling included, since only the answer is set here.
TEST_F(DefaultActivityTest, AnswersReadinessToTheReceiverInTheNextFrame) {
    struct Case {
        const char* mode;
        std::vector<std::string> expected;
    };
    const Case cases[] = {{"ok", {"ok"}}, {"false", {"false"}}, {"silent", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::optional<SdkAnswer> answer = java::ParseSdkAnswer(c.mode);
        // Has to be fatal: the next line dereferences the optional.
        ASSERT_TRUE(answer);
        auto activity = Make({.answer = *answer});
        CallbackProbe& probe = engine_->CreateObject("SDKCbRecvier").Add<CallbackProbe>();
        Call<void>(activity, "SetSDKObjectOk", {true});
        // The call itself only queues the answer; nothing may arrive before a frame runs.
        EXPECT_TRUE(probe.texts.empty());
        RunFrames(1);
        EXPECT_EQ(probe.texts, c.expected);
        Call<void>(activity, "SetSDKObjectOk", {false});  // withdrawing is never answered
        // One frame more than an answer needs, so a late one would show up as an extra text.
        RunFrames(2);
        EXPECT_EQ(probe.texts, c.expected);
        // The next round creates an object of the same name; this one must be gone first, or the
        // message could find the old probe.
        probe.object().Destroy();
        RunFrames(1);
    }
    // Modes match exactly: neither another case nor a trailing blank is accepted.
    EXPECT_FALSE(java::ParseSdkAnswer("OK"));
    EXPECT_FALSE(java::ParseSdkAnswer("ok "));

    // Another receiver object and operation, as the scene data names them.
    auto activity = Make({.receiverObject = "Bridge", .receiverOperation = "OnSDKCallback"});
    CallbackProbe& probe = engine_->CreateObject("Bridge").Add<CallbackProbe>();
    Call<void>(activity, "SetSDKObjectOk", {true});
    RunFrames(1);
    EXPECT_EQ(probe.texts, std::vector<std::string>{"ok"});
    EXPECT_TRUE(log_.texts(LogLevel::Error).empty());
}

TEST_F(DefaultActivityTest, AnswersGettersFromItsValuesAndLogsCallsWithoutArguments) {
    auto plain = Make();
    auto filled = Make({.values = {{"isLogin", true}, {"getAppId", std::string("10001")},
                                   {"getAppName", std::string("Démo")}}});
    // Walks the activity's own method table, so a getter added there is covered without changing
    // this test.
    for (const auto& [name, signature] : java::SdkActivityMethods()) {
        if (!signature.params.empty() || signature.result == java::JavaType::Void) continue;
        SCOPED_TRACE(name);
        if (signature.result == java::JavaType::Boolean) {
            EXPECT_FALSE(Call<bool>(plain, name));
            // A getter without a configured value falls back to false or empty text, even when
            // others are set.
            EXPECT_EQ(Call<bool>(filled, name), name == "isLogin");
        } else {
            EXPECT_EQ(Call<std::string>(plain, name), "");
            EXPECT_EQ(Call<std::string>(filled, name),
                      name == "getAppId" ? "10001" : name == "getAppName" ? "Démo" : "");
        }
    }

    // Drops the lines logged by the loop above, as the comparison below is for the exact list.
    log_.clear();
    Call<void>(plain, "login", {std::string("calling-id-secret")});
    Call<void>(plain, "OpenWebPage", {std::string("https://example.org/?token=x"), std::string("id-7")});
    Call<bool>(plain, "isLogin");
    EXPECT_EQ(log_.texts(LogLevel::Info),
              (std::vector<std::string>{"activity call login", "activity call OpenWebPage", "activity call isLogin"}));
    EXPECT_THROW(Call<void>(plain, "login"), java::JavaException);  // the SDK's signatures only
}

TEST_F(DefaultActivityTest, MyStopAppEndsTheRun) {
    auto activity = Make();
    RunFrames(1);
    Call<void>(activity, "MyStopApp");
    EXPECT_FALSE(engine_->Tick());
    EXPECT_TRUE(engine_->hasQuit());
    Call<void>(activity, "MyStopApp");  // again, after the end: harmless
    engine_.reset();
    Call<void>(activity, "MyStopApp");  // and without an engine
    EXPECT_TRUE(log_.texts(LogLevel::Error).empty());
}

TEST(SdkValues, ReadsGetterAnswersAndRefusesAnythingElse) {
    TempDir dir;
    // getAppId appears twice on purpose: the later value, 10002, is the one kept.
    WriteFile(dir / "values.json", R"({"isLogin": true, "isDebugEnable": false, "getAppId": "10001",
                                     "getAppId": "10002", "getPackageName": "org.example.game"})");
    const java::SdkValues values = java::LoadSdkValues(dir / "values.json");
    EXPECT_EQ(values, (java::SdkValues{{"isLogin", true},
                                       {"isDebugEnable", false},
                                       {"getAppId", std::string("10002")},
                                       {"getPackageName", std::string("org.example.game")}}));
    // Blank text counts as no values, not as malformed JSON.
    EXPECT_TRUE(java::ParseSdkValues("  \n").empty());
    EXPECT_TRUE(java::ParseSdkValues("{}").empty());

    struct Bad {
        const char* json;
        const char* message;
    };
    // Names are case-sensitive, so getAppID is refused although getAppId exists, and a method that
    // takes arguments, such as login, is no getter.
    const Bad bad[] = {
        {R"({"getAppID": "1"})", "SDK values: member getAppID: \"getAppID\" is no getter of the activity"},
        {R"({"login": "1"})", "SDK values: member login: \"login\" is no getter of the activity"},
        {R"({"isLogin": "true"})", "SDK values: member isLogin: \"isLogin\" answers a boolean, not a String"},
        {R"({"getAppId": 10001})", "SDK values: member getAppId: expected a boolean or a string, got an integer"},
        {R"({"getAppId": null})", "SDK values: member getAppId: expected a boolean or a string, got null"},
        {R"(["isLogin"])", "SDK values: expected an object, got an array"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.json);
        // Caught by hand because the whole message is compared; EXPECT_THROW would check only the
        // type.
        try {
            java::ParseSdkValues(b.json);
            ADD_FAILURE() << "accepted";
        } catch (const engine::json::JsonError& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
    EXPECT_THROW(java::ParseSdkValues("{\"isLogin\": tru"), engine::json::JsonError);
    try {
        java::LoadSdkValues(dir / "missing.json");
        ADD_FAILURE() << "a missing file was read";
    } catch (const engine::PlatformError& e) {
        // The kind tells an absent file from other platform errors.
        EXPECT_EQ(e.kind(), engine::ErrorKind::NotFound);
    }
    // The activity refuses such values when given them directly.
    EXPECT_THROW(DefaultActivity({.values = {{"isLogin", std::string("yes")}}}), std::invalid_argument);
    EXPECT_THROW(DefaultActivity({.values = {{"pay", true}}}), std::invalid_argument);
}

}  // namespace
}  // namespace qor::test
