// The SDK callback receiver: readiness announced and withdrawn, "ok" starts the script host,
// "false" does not, and every other text reaches the scripts' on_sdk_cb byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "startup/ScriptHostFixture.h"

namespace qor::test {
namespace {

using engine::LogLevel;
using Status = LuaEntry::Status;

// The base constructor installs an activity that answers readiness with "ok", so a case that needs
// another answer has to call InstallActivity before MakeEntry announces readiness.
class SDKCbRecvierTest : public ScriptHostTest {
protected:
    // Delivers one text the way the Java side does: by name, in the next frame.
    void Send(const std::string& text) {
        java::SendMessageToObject("SDKCbRecvier", SDKCbRecvier::kOperation, text);
        RunFrames(1);
    }
};

TEST_F(SDKCbRecvierTest, AnnouncesReadinessAndStartsTheHostOnOk) {
    InstallActivity(java::SdkAnswer::Silent);  // the texts come from the test
    Package("return {}");
    LuaEntry& entry = MakeEntry();
    // No frame has run yet, so readiness is announced while the receiver is being created.
    EXPECT_EQ(calls, std::vector<std::string>{"SetSDKObjectOk true"});
    ASSERT_EQ(DontDestroyOnLoadManager::Holders().size(), 1u);
    EXPECT_EQ(DontDestroyOnLoadManager::Holders()[0].name, "SDKCbRecvier");
    EXPECT_EQ(DontDestroyOnLoadManager::Holders()[0].priority, 2);
    RunFrames(2);
    EXPECT_EQ(entry.status(), Status::Idle);  // the host waits for the SDK

    Send("ok");
    EXPECT_EQ(entry.status(), Status::Running);
    const auto info = log_.texts(LogLevel::Info);
    const auto received = std::find(info.begin(), info.end(), "SDKCbRecvier received data: ok");
    // A received line that is absent leaves the iterator at info.end(), which is less than no
    // other position, so the check fails then as well as when the order is reversed.
    EXPECT_LT(received, std::find(info.begin(), info.end(), "[ScriptLoader]AssetBundle")) << "logged before the start";

    receiver->object().Destroy();
    RunFrames(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"SetSDKObjectOk true", "SetSDKObjectOk false"}));
}

TEST_F(SDKCbRecvierTest, FalseIsAFailedSdkStartAndNothingMore) {
    InstallActivity(java::SdkAnswer::False);
    Package("return {}");
    LuaEntry& entry = MakeEntry();
    // The answer is sent as a message while MakeEntry runs and needs a frame to arrive; the
    // further frames show that the host does not start later either.
    RunFrames(3);
    EXPECT_EQ(entry.status(), Status::Idle);
    EXPECT_TRUE(receiver->sdkFailed());
    EXPECT_EQ(log_.texts(LogLevel::Error), std::vector<std::string>{"sdk init failed!!!!!!!!!!!!!!"});
    EXPECT_TRUE(log_.contains("SDKCbRecvier received data: false"));
}

TEST_F(SDKCbRecvierTest, OtherTextsReachOnSdkCbAsTheirBytes) {
    // Each entry is the byte count, a colon and the text. Lua's # counts bytes, so the accented
    // word with five letters gives 6.
    Package(R"(
        got = {}
        function on_sdk_cb(text) got[#got + 1] = #text .. ":" .. text end
        return {}
    )");
    // The default activity's "ok" arrives in the one frame that follows, which starts the host and
    // runs the script that defines on_sdk_cb.
    MakeEntry();
    RunFrames(1);
    ASSERT_TRUE(luart::LuaRuntime::Current());

    // Not the ready signal unless exactly "ok" or "false"; UTF-8 and NUL pass unchanged.
    const std::string texts[] = {"OK", "ok ", "False", "", "{\"login\":1}", "h\xC3\xA9llo", std::string("a\0b", 3)};
    for (const std::string& t : texts) Send(t);
    EXPECT_EQ(Eval("#got"), "7");
    EXPECT_EQ(Eval("got[1] .. '|' .. got[2] .. '|' .. got[3] .. '|' .. got[4] .. '|' .. got[5]"),
              "2:OK|3:ok |5:False|0:|11:{\"login\":1}");
    EXPECT_EQ(Eval("got[6]"), "6:h\xC3\xA9llo");
    // Compared inside Lua because Eval builds its result from a C string, which would end at the
    // NUL.
    EXPECT_EQ(Eval("got[7] == '3:a\\0b'"), "true");
    // Two bytes for "3:" and three for the text.
    EXPECT_EQ(Eval("#got[7]"), "5");
    // Eval restores the stack top itself, so anything left here would come from the deliveries and
    // would pile up with each message.
    EXPECT_EQ(lua_gettop(luart::LuaRuntime::Current()->state()), 0);
    EXPECT_TRUE(log_.texts(LogLevel::Error).empty());
}

TEST_F(SDKCbRecvierTest, AFailingOrMissingOnSdkCbIsLoggedAndTheStateStaysUsable) {
    Package(R"(
        function on_sdk_cb(text) if text == "bad" then error("cannot handle " .. text) end; last = text end
        return {}
    )");
    MakeEntry();
    RunFrames(1);
    lua_State* L = luart::LuaRuntime::Current()->state();

    Send("bad");
    Send("good");
    EXPECT_EQ(Eval("last"), "good");
    // Eval wraps its code in tostring(), so it takes an expression only; rawset is a call and fits
    // where an assignment would not compile.
    Eval("rawset(_G, 'on_sdk_cb', nil)");
    Send("lost");
    const auto errors = log_.texts(LogLevel::Error);
    // Three texts give two errors: "good" adds none, though it follows a failed delivery.
    ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
    EXPECT_TRUE(errors[0].starts_with("call on_sdk_cb failed!!")) << errors[0];
    EXPECT_NE(errors[0].find("cannot handle bad"), std::string::npos) << errors[0];
    EXPECT_TRUE(errors[1].starts_with("call on_sdk_cb failed!!")) << errors[1];
    EXPECT_NE(errors[1].find("attempt to call a nil value"), std::string::npos) << errors[1];
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_TRUE(luart::LuaRuntime::Current()->noError());  // no error handler: the game goes on
}

// Scripts that make reading an undefined global an error: the lookup of on_sdk_cb raises, which
// is a failed delivery like any other.
TEST_F(SDKCbRecvierTest, AStrictGlobalTableMakesAMissingOnSdkCbAFailedDelivery) {
    Package(R"(
        setmetatable(_G, { __index = function(_, k) error("undefined global " .. k, 2) end })
        return {}
    )");
    MakeEntry();
    RunFrames(1);
    ASSERT_TRUE(luart::LuaRuntime::Current());
    lua_State* L = luart::LuaRuntime::Current()->state();

    Send("login");
    const auto errors = log_.texts(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_TRUE(errors[0].starts_with("call on_sdk_cb failed!!")) << errors[0];
    EXPECT_NE(errors[0].find("undefined global on_sdk_cb"), std::string::npos) << errors[0];
    EXPECT_EQ(lua_gettop(L), 0);

    Eval("rawset(_G, 'on_sdk_cb', function(text) rawset(_G, 'last', text) end)");
    Send("pay");
    // If the delivery had failed, rawget would give nil, while a plain read of last would raise
    // the strict table's own error.
    EXPECT_EQ(Eval("rawget(_G, 'last')"), "pay");
}

TEST_F(SDKCbRecvierTest, TextsBeforeTheLuaStateAreDropped) {
    InstallActivity(java::SdkAnswer::Silent);
    Package("function on_sdk_cb(text) early = text end; return {}");
    LuaEntry& entry = MakeEntry();
    // The silent activity has sent no "ok", so the host is idle and there is no state to take the
    // text.
    Send("early");
    EXPECT_EQ(log_.texts(LogLevel::Warning),
              std::vector<std::string>{"SDKCbRecvier: no Lua state yet; the callback is dropped: early"});
    Send("ok");
    ASSERT_EQ(entry.status(), Status::Running);
    // on_sdk_cb stores whatever it gets, so nil shows that the dropped text is not replayed once
    // the state exists and that "ok" itself is not passed on.
    EXPECT_EQ(Eval("early"), "nil");
}

}  // namespace
}  // namespace qor::test
