/*
 * Checks that SDKShell passes its operations on to the Java activity held in the player class's
 * static field, and what callers get when that fails. MakeActivity builds an activity that records
 * its calls, CallEveryOperation runs the whole interface against it, and the cases compare the
 * records, the results and the error log. The shell is a single shared instance that reads the
 * activity when it is made, so a case must set the activity before getInstance and call
 * ReleaseInstance before switching to another. The last case runs the shell with DefaultActivity
 * inside an engine, where the answer comes back as a message to a scene object.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/scene/SceneObject.h"
#include "platform/java/DefaultActivity.h"
#include "platform/java/JavaClass.h"
#include "platform/java/MessageRouter.h"
#include "sdk/SDKShell.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::LogLevel;
using java::JavaException;
using java::JavaType;
using java::JavaValue;
using java::MethodObject;

struct Recorded {
    std::string method;
    std::vector<JavaValue> args;
    // Lets a whole list of calls be compared at once: method names, order, argument count, types
    // and values.
    friend bool operator==(const Recorded&, const Recorded&) = default;
};

// An activity with exactly the SDK's methods and signatures. Each call is recorded; getters
// answer true or "<name> answer"; with `fail` set, every method throws it instead.
std::shared_ptr<MethodObject> MakeActivity(std::vector<Recorded>& calls,
                                           std::function<JavaValue()> fail = nullptr) {
    auto a = std::make_shared<MethodObject>("org.example.GameActivity");
    for (const auto& [name, signature] : java::SdkActivityMethods()) {
        const JavaType result = signature.result;
        // The vector is captured by reference, so it must outlive the last call made to the
        // activity; name, result and fail are copied because the loop variables are gone by then.
        a->AddMethod(name, signature, [&calls, fail, name, result](std::span<const JavaValue> args) {
            // The call is noted before fail can throw, and its arguments are copied because the
            // span only views the caller's values.
            calls.push_back({name, {args.begin(), args.end()}});
            if (fail) return fail();
            if (result == JavaType::Boolean) return JavaValue(true);
            if (result == JavaType::String) return JavaValue(name + " answer");
            // Methods with another result, such as the void ones, answer an empty value.
            return JavaValue();
        });
    }
    return a;
}

// Calls every operation of the shell in the SDK's order, collecting the results as text.
std::vector<std::string> CallEveryOperation(SDKShell& s) {
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    // Only the 12 operations that return something add an entry, in the order called; the lists of
    // expected and neutral results rely on that order. The void ones show up only in the recorded
    // calls or the log.
    std::vector<std::string> results;
    s.login("id-1");
    s.logout();
    s.exit("id-2");
    s.setUnionUserInfo("{\"role\":\"hero\"}");
    s.onLogReport("report");
    s.pay("order");
    results.push_back(b(s.isLogin()));
    results.push_back(b(s.isJrttAid()));
    results.push_back(s.getSdkVersion());
    results.push_back(s.getAppId());
    results.push_back(s.getRegisterType());
    results.push_back(s.getUnionChannel());
    results.push_back(s.getUnionServerSecret());
    results.push_back(s.getUnionAnalysisId());
    results.push_back(s.getPackageName());
    results.push_back(b(s.isDebugEnable()));
    results.push_back(s.getUnionAppKey());
    results.push_back(s.getAppName());
    s.SetSDKObjectOk(true);
    s.OpenWebPage("https://example.org", "id-3");
    s.insertPhotoAlbum("/sdcard/shot.png");
    s.MyStopApp();
    return results;
}

// Every case starts without a shell and with the player class as the host leaves it.
class SDKShellTest : public ::testing::Test {
protected:
    // Shell and class registry are shared by the whole process, so they are reset both before a
    // case, against what earlier tests left, and after it.
    SDKShellTest() { Reset(); }
    ~SDKShellTest() override { Reset(); }
    static void Reset() {
        SDKShell::ReleaseInstance();
        java::ClassRegistry::Remove(java::Player::kClassName);  // a case may have changed it
        auto player = std::make_shared<java::JavaClass>(std::string(java::Player::kClassName));
        // The field is declared but holds no activity yet. Without the declaration getInstance
        // would throw NoSuchFieldError, as a later case shows.
        player->DeclareStaticField(std::string(java::Player::kCurrentActivity));
        java::ClassRegistry::Add(player);
    }
    LogCapture log_;
};

TEST_F(SDKShellTest, ForwardsEveryOperationByNameWithItsSignature) {
    std::vector<Recorded> calls;
    // This must come before getInstance, since the shell takes its activity when it is made.
    java::Player::SetCurrentActivity(MakeActivity(calls));
    const std::vector<std::string> results = CallEveryOperation(SDKShell::getInstance());

    using S = std::string;
    const std::vector<Recorded> expected = {
        {"login", {S("id-1")}}, {"logout", {}}, {"exit", {S("id-2")}},
        {"setUnionUserInfo", {S("{\"role\":\"hero\"}")}}, {"onLogReport", {S("report")}},
        {"pay", {S("order")}}, {"isLogin", {}}, {"isJrttAid", {}}, {"getSdkVersion", {}},
        {"getAppId", {}}, {"getRegisterType", {}}, {"getUnionChannel", {}},
        {"getUnionServerSecret", {}}, {"getUnionAnalysisId", {}}, {"getPackageName", {}},
        {"isDebugEnable", {}}, {"getUnionAppKey", {}}, {"getAppName", {}},
        {"SetSDKObjectOk", {true}}, {"OpenWebPage", {S("https://example.org"), S("id-3")}},
        {"insertPhotoAlbum", {S("/sdcard/shot.png")}}, {"MyStopApp", {}},
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(results, (std::vector<std::string>{
                           "true", "true", "getSdkVersion answer", "getAppId answer",
                           "getRegisterType answer", "getUnionChannel answer",
                           "getUnionServerSecret answer", "getUnionAnalysisId answer",
                           "getPackageName answer", "true", "getUnionAppKey answer",
                           "getAppName answer"}));
    EXPECT_TRUE(log_.texts(LogLevel::Error).empty());
}

TEST_F(SDKShellTest, FailedCallsLogTheFullTextAndGiveNeutralResults) {
    // One entry per operation with a result: false for the three boolean ones (positions 1, 2 and
    // 10) and an empty string for the other nine.
    const std::vector<std::string> neutral = {"false", "false", "", "", "", "", "", "", "", "false", "", ""};
    std::vector<Recorded> calls;
    struct Case {
        const char* what;
        std::shared_ptr<java::JavaObject> activity;
        std::string firstLineStart;  // of every logged failure
        std::string frame;           // a frame every logged failure shows
    };
    // The cases fail at successive stages of a call: no object, no such method, a method that
    // throws, and an answer that cannot be converted.
    const Case cases[] = {
        {"no activity", nullptr, "java.lang.NullPointerException: cannot call ", "native call"},
        {"an activity without the SDK", std::make_shared<MethodObject>("org.example.Bare"),
         "java.lang.NoSuchMethodError: no method ", "org.example.Bare."},
        {"every Java method throws",
         MakeActivity(calls, []() -> JavaValue {
             // The last argument lists the Java frames; the log must show them as "at" lines under
             // the message.
             throw JavaException("java.lang.IllegalStateException", "sdk not initialised", {"com.sdk.Core.call"});
         }),
         "java.lang.IllegalStateException: sdk not initialised", "com.sdk.Core.call"},
        {"a method answers a value of the wrong type",
         MakeActivity(calls, []() { return JavaValue(std::int32_t{3}); }), "java.lang.ClassCastException: ",
         "org.example.GameActivity."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the release, getInstance would return the shell of the previous case, still
        // bound to that case's activity.
        SDKShell::ReleaseInstance();
        java::Player::SetCurrentActivity(c.activity);
        // Drops the errors of the previous case, so the count below belongs to this one alone.
        log_.clear();
        EXPECT_EQ(CallEveryOperation(SDKShell::getInstance()), neutral);
        const auto errors = log_.texts(LogLevel::Error);
        // Void operations count as well: even login must log a failure when it is answered with a
        // number.
        EXPECT_EQ(errors.size(), java::SdkActivityMethods().size());  // one per operation
        for (const auto& e : errors) {
            // rfind with position 0 matches only at the start of the text, so the result is 0
            // exactly when the log entry begins with this prefix.
            EXPECT_EQ(e.rfind(c.firstLineStart, 0), 0u) << e;
            EXPECT_NE(e.find("\n\tat " + c.frame), std::string::npos) << e;
        }
    }
    // The void operations fail too: MyStopApp on a missing activity names its own signature.
    SDKShell::ReleaseInstance();
    java::Player::SetCurrentActivity(nullptr);
    log_.clear();
    SDKShell::getInstance().MyStopApp();
    EXPECT_EQ(log_.texts(LogLevel::Error),
              std::vector<std::string>{"java.lang.NullPointerException: cannot call void MyStopApp() on a null "
                                       "object\n\tat native call"});
}

TEST_F(SDKShellTest, ReadsTheCurrentActivityOnceAndKeepsIt) {
    std::vector<Recorded> first, second;
    java::Player::SetCurrentActivity(MakeActivity(first));
    SDKShell& shell = SDKShell::getInstance();
    // The new activity is set while the shell exists; the logout below must still reach the first
    // one.
    java::Player::SetCurrentActivity(MakeActivity(second));
    EXPECT_EQ(&SDKShell::getInstance(), &shell);
    SDKShell::getInstance().logout();
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(second.empty());

    // A shell made while the field held nothing keeps failing after an activity appears.
    SDKShell::ReleaseInstance();
    java::Player::SetCurrentActivity(nullptr);
    SDKShell& empty = SDKShell::getInstance();
    java::Player::SetCurrentActivity(MakeActivity(second));
    // The second activity would answer true here, so false shows that the field was not read
    // again.
    EXPECT_FALSE(empty.isLogin());
    EXPECT_EQ(empty.getAppName(), "");
    EXPECT_TRUE(second.empty());
}

TEST_F(SDKShellTest, ConstructionFailuresReachTheCallerAndTheNextCallTriesAgain) {
    // Remove hands back the registered class, which is kept to be put back at the end of the case.
    auto player = java::ClassRegistry::Remove(java::Player::kClassName);
    try {
        SDKShell::getInstance();
        // ADD_FAILURE notes the failure and goes on, where FAIL would leave the test and skip the
        // remaining steps.
        ADD_FAILURE() << "made a shell without the player class";
    } catch (const JavaException& e) {
        EXPECT_EQ(e.type(), "java.lang.NoClassDefFoundError");
    }
    java::ClassRegistry::Add(std::make_shared<java::JavaClass>(std::string(java::Player::kClassName)));
    try {
        SDKShell::getInstance();  // a player class without the field
        ADD_FAILURE() << "made a shell without the field";
    } catch (const JavaException& e) {
        EXPECT_EQ(e.fullText(), "java.lang.NoSuchFieldError: org.qorhost.Player.currentActivity\n\tat native "
                                "static field read");
    }

    // Puts the class that has the field in place of the bare one registered above under the same
    // name.
    java::ClassRegistry::Add(player);
    std::vector<Recorded> calls;
    java::Player::SetCurrentActivity(MakeActivity(calls));
    // Two failed attempts must leave no half-made instance behind: this call builds a working
    // shell and gets the activity's true.
    EXPECT_TRUE(SDKShell::getInstance().isLogin());
    EXPECT_TRUE(log_.texts(LogLevel::Error).empty());  // construction failures are not the shell's to log
}

// The run's default activity behind the shell: what the callback receiver and the script host
// will see.
class SDKShellWithDefaultActivity : public EngineTest {
protected:
    // A shell left by an earlier test would keep its old activity and never see the one this case
    // installs.
    SDKShellWithDefaultActivity() { SDKShell::ReleaseInstance(); }
    ~SDKShellWithDefaultActivity() override {
        SDKShell::ReleaseInstance();
        // The static field outlives the fixture, so it is cleared here; this body runs before the
        // base class destructor.
        java::Player::SetCurrentActivity(nullptr);
    }
};

// Stands in for the real callback receiver and keeps the texts of the messages it is sent.
class CallbackProbe : public java::MessageTarget {
public:
    CallbackProbe() {
        // The name must match the operation that the activity sends to, as messages are routed by
        // object name and operation name.
        SetOperation("OnSDKCallback", [this](const std::string& text) { texts.push_back(text); });
    }
    std::vector<std::string> texts;
};

TEST_F(SDKShellWithDefaultActivity, AnswersReadinessServesValuesAndStopsTheApp) {
    // Only two values are given; isDebugEnable and getAppName below show that the others fall back
    // to false and an empty string.
    java::Player::SetCurrentActivity(std::make_shared<java::DefaultActivity>(java::DefaultActivityConfig{
        .values = {{"isLogin", true}, {"getSdkVersion", std::string("3.2.1")}}}));
    // The configuration above names no receiver, so the object must carry the default name for the
    // answer to find it.
    CallbackProbe& receiver = engine_->CreateObject("SDKCbRecvier").Add<CallbackProbe>();
    SDKShell& shell = SDKShell::getInstance();
    shell.SetSDKObjectOk(true);
    // Gives the engine one frame to deliver the answer before the probe is checked.
    RunFrames(1);
    EXPECT_EQ(receiver.texts, std::vector<std::string>{"ok"});
    EXPECT_TRUE(shell.isLogin());
    EXPECT_FALSE(shell.isDebugEnable());
    EXPECT_EQ(shell.getSdkVersion(), "3.2.1");
    EXPECT_EQ(shell.getAppName(), "");
    shell.MyStopApp();
    // MyStopApp asks the engine to quit, and the next Tick reports that by returning false.
    EXPECT_FALSE(engine_->Tick());
    // Falling back for values that were not given is no failure, so nothing is logged as an error.
    EXPECT_TRUE(log_.texts(LogLevel::Error).empty());
    EXPECT_TRUE(log_.contains("activity call MyStopApp"));
}

}  // namespace
}  // namespace qor::test
