// The voice SDK from Lua: the scripts start the push-to-talk operations and receive the
// completions through TencentSdkHelper's Lua handlers, on the main thread.
#include <gtest/gtest.h>

#include <string>

#include "BindingFixture.h"
#include "platform/voice/VoiceContext.h"
#include "platform/voice/VoiceTestControl.h"
#include "sdk/TencentSdkHelper.h"

namespace qor::binding::test {
namespace {

using voice::Operation;
using voice::VoiceTestControl;

// The handlers and the test control are reached through static functions, so what one test leaves
// there would carry over to the next. This destructor clears them before the base class takes down
// its part.
class VoiceTest : public BindingTest {
protected:
    VoiceTest() {
        // RECORDER joins its tag, the frame count at the time of the call and the values into one
        // string. A single comparison thus checks the handler, the moment, the order and the
        // number of values.
        EXPECT_LUA(R"(
            CTX = voice.VoiceContext.GetInstance()
            assert(CTX:Init() == 0 and CTX:IsInitialized())
            PTT = CTX:GetPttService()
            GOT = {}
            -- A handler that records its values and the frame they came in.
            function RECORDER(tag)
                return function(...)
                    GOT[#GOT + 1] = table.concat({tag, engine.Time.frameCount, ...}, "|")
                end
            end
        )");
    }
    ~VoiceTest() override {
        TencentSdkHelper::Clear();
        VoiceTestControl::Reset();
    }
    // Returns the entries since the last call and empties the list, so each check sees just the
    // new events. An empty string means that no handler recorded anything.
    std::string Got() {
        EXPECT_LUA("RESULT = table.concat(GOT, ';'); GOT = {}");
        lua_getglobal(L, "RESULT");
        // The pointer from lua_tostring() is valid while the value is on the stack, so the text is
        // copied before the pop.
        std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return s;
    }
    // Used with a positive number before the frames run, to predict when an event is due, and with
    // 0 afterwards, for the frame just run.
    std::string frame(int ahead) const { return std::to_string(engine_->time().frameCount + ahead); }
};

TEST_F(VoiceTest, ALuaHandlerGetsTheValuesInOrderAfterTheChosenDelay) {
    VoiceTestControl::SetSpokenText("hi");
    // The last number is the delay in frames. The Poll() in the script below must not bring the
    // completion forward.
    VoiceTestControl::SetNext(Operation::StreamingSpeech, {std::nullopt, 0, 4});
    EXPECT_LUA(R"(
        TencentSdkHelper.SetOnStreamingSpeechComplete(RECORDER("s"))
        assert(PTT:BeginStreamingRecord(DATA .. "/s.voice") == 0)
        assert(PTT:EndRecord() == 0)
        assert(CTX:Poll() == 0)
    )");
    // Taken before any frame runs, since frame() counts from the current one. After three frames
    // nothing may have come; the fourth delivers.
    const std::string due = frame(4);
    RunFrames(3);
    EXPECT_EQ(Got(), "");
    RunFrames(1);
    EXPECT_EQ(Got(), "s|" + due + "|0|qv-1|" + data("s.voice") + "|hi");  // the id before the path

    // Every operation reaches its handler with the event's values.
    EXPECT_LUA(R"(
        local H = TencentSdkHelper
        H.SetOnUploadFileComplete(RECORDER("u"))
        H.SetOnDownloadFileComplete(RECORDER("d"))
        H.SetOnSpeechToTextComplete(RECORDER("t"))
        H.SetOnPlayFileComplete(RECORDER("p"))
        H.SetOnRecordFileComplete(RECORDER("r"))
        assert(PTT:Upload(DATA .. "/s.voice") == 0)
        assert(PTT:Download("qv-1", DATA .. "/d.voice") == 0)
        assert(PTT:Transcribe("qv-9") == 0)
        assert(PTT:Play(DATA .. "/missing") == 0)
        assert(PTT:BeginRecord("") ~= 0)
    )");
    // With no delay chosen, a completion arrives one frame after the start.
    const std::string next = frame(1);
    RunFrames(1);
    // The events come in the order in which the operations were started. Five handlers are set but
    // four events arrive: BeginRecord("") refused to start, so it has no completion. The new
    // upload gets qv-2 because qv-1 is taken. For an unknown id and a missing file the start still
    // returns 0, and the error code comes with the completion; the unknown id's text is empty,
    // hence the bare separator at its end.
    EXPECT_EQ(Got(), "u|" + next + "|0|" + data("s.voice") + "|qv-2;d|" + next + "|0|" + data("d.voice") +
                         "|qv-1;t|" + next + "|" + std::to_string(voice::kUnknownFileId) + "|qv-9|;p|" + next + "|" +
                         std::to_string(voice::kFileNotFound) + "|" + data("missing"));
}

TEST_F(VoiceTest, ASetterReplacesTheHandlerAndClearRemovesThem) {
    // Two handlers are set for the same event, and the check below expects an entry from the
    // second alone.
    EXPECT_LUA(R"(
        local H = TencentSdkHelper
        H.SetOnPlayFileComplete(RECORDER("f"))
        H.SetOnPlayFileComplete(RECORDER("g"))
        H.SetOnRecordFileComplete(RECORDER("r"))
        assert(TencentSdkHelper() ~= nil)  -- instances exist, and carry nothing
    )");
    // The fields are the operation, the code, the path, the id and the text. A play handler
    // receives the code and the path.
    VoiceTestControl::Post({Operation::PlayFile, 3, "p", "", ""});
    RunFrames(1);
    EXPECT_EQ(Got(), "g|" + frame(0) + "|3|p");

    EXPECT_LUA("TencentSdkHelper.Clear()");
    // One event for each of the two handlers that were set, so that Clear() is seen to remove
    // both.
    VoiceTestControl::Post({Operation::RecordFile, 0, "r", "", ""});
    VoiceTestControl::Post({Operation::PlayFile, 0, "p", "", ""});
    RunFrames(1);
    EXPECT_EQ(Got(), "");

    // nil installs a handler that does nothing; anything else than a function is refused.
    EXPECT_LUA(R"(
        TencentSdkHelper.SetOnRecordFileComplete(nil)
        local ok, e = pcall(TencentSdkHelper.SetOnRecordFileComplete, 5)
        assert(not ok and e:find("function expected"), e)
        ok, e = pcall(TencentSdkHelper.SetOnRecordFileComplete)
        assert(not ok)
    )");
    // The explicit nil was accepted above, whereas leaving the argument out was refused; the event
    // now passes without a trace.
    VoiceTestControl::Post({Operation::RecordFile, 0, "r", "", ""});
    RunFrames(1);
    EXPECT_EQ(Got(), "");

    // Without the SDK the setters fail as Lua errors.
    EXPECT_LUA(R"(
        CTX:Shutdown()
        assert(CTX:GetPttService() == nil)
        local ok, e = pcall(TencentSdkHelper.SetOnPlayFileComplete, RECORDER("x"))
        assert(not ok and e:find("push%-to%-talk interface is not available"), e)
    )");
}

TEST_F(VoiceTest, AFailingHandlerIsReportedAndTheNextEventStillWorks) {
    // The handler raises for code 1 and records other codes, so one function can show both the
    // failure and the recovery.
    EXPECT_LUA(R"(
        function error_modify_msg(m) return "modified: " .. m end
        local record = RECORDER("r")
        TencentSdkHelper.SetOnRecordFileComplete(function(code, path)
            if code == 1 then error("boom in handler") end
            record(code, path)
        end)
    )");
    // The stack level is compared after the dispatch, because an error value left behind would add
    // up with every failing handler.
    const int top = lua_gettop(L);
    VoiceTestControl::Post({Operation::RecordFile, 1, "a", "", ""});
    VoiceTestControl::Post({Operation::RecordFile, 2, "b", "", ""});  // the same dispatch goes on
    RunFrames(1);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(Got(), "r|" + frame(0) + "|2|b");
    // Ends the test if no error was logged, as the next lines read the first entry. The "modified:
    // " prefix proves that the message went through the script's error_modify_msg.
    ASSERT_FALSE(Errors().empty());
    EXPECT_NE(Errors()[0].find("modified: "), std::string::npos);
    EXPECT_NE(Errors()[0].find("boom in handler"), std::string::npos);
    // The failure has not removed the handler: an event in a later frame reaches it too.
    VoiceTestControl::Post({Operation::RecordFile, 3, "c", "", ""});
    RunFrames(1);
    EXPECT_EQ(Got(), "r|" + frame(0) + "|3|c");
}

TEST_F(VoiceTest, EventsAfterTheStateIsGoneCallNothing) {
    // A streaming operation is under way when the state goes, and a posted upload follows, so both
    // a started and an injected completion arrive afterwards.
    EXPECT_LUA(R"(
        TencentSdkHelper.SetOnUploadFileComplete(RECORDER("u"))
        TencentSdkHelper.SetOnStreamingSpeechComplete(RECORDER("s"))
        assert(PTT:BeginStreamingRecord(DATA .. "/s.voice") == 0)
        assert(PTT:EndRecord() == 0)
    )");
    // No Lua may run after this, so the outcome is read from native objects. Pending() at 0 shows
    // that both events were really taken from the queue and not just left waiting.
    rt_->Dispose();
    VoiceTestControl::Post({Operation::UploadFile, 0, "p", "i", ""});
    RunFrames(2);  // both completions come; nothing is called, nothing breaks
    EXPECT_EQ(voice::VoiceContext::GetInstance().Pending(), 0u);
    EXPECT_TRUE(Errors().empty());
}

}  // namespace
}  // namespace qor::binding::test
