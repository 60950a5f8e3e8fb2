/*
 * Checks the helper that keeps one handler for each of six voice events and subscribes it to the
 * voice service. A table of setters lets the cases treat the events alike, and each handler it
 * installs writes a line to a list. Completions are posted through the test control and delivered
 * by running a frame. The voice context must be initialised before a setter is called, and the
 * helper's handlers are static, so the fixture does the first before each case and clears the
 * second after it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/voice/VoiceContext.h"
#include "platform/voice/VoiceTestControl.h"
#include "sdk/TencentSdkHelper.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using voice::Completion;
using voice::Operation;
using voice::VoiceContext;
using voice::VoiceTestControl;
using Calls = std::vector<std::string>;

// A handler named `name` for each event: it records "name:" and the values in their order.
struct Setter {
    Operation op;
    // The handler keeps a reference to the list, so no completion may be delivered after the list
    // is gone.
    std::function<void(Calls&, std::string name)> set;
};

// For example, code 7 with "P" and "I" gives "7,P,I".
std::string Join(std::int32_t code, std::initializer_list<std::string> v) {
    std::string s = std::to_string(code);
    for (const std::string& x : v) s += "," + x;
    return s;
}

// The order is significant: the cases pair entry i with kValues[i] and with slot i, and use
// entries 0 and 3 directly for recording and playback. A new event needs the same index in all
// three lists.
const Setter kSetters[] = {
    {Operation::RecordFile,
     [](Calls& c, std::string n) {
         TencentSdkHelper::SetOnRecordFileComplete(
             [&c, n](std::int32_t code, std::string p) { c.push_back(n + ":" + Join(code, {p})); });
     }},
    {Operation::UploadFile,
     [](Calls& c, std::string n) {
         TencentSdkHelper::SetOnUploadFileComplete([&c, n](std::int32_t code, std::string p, std::string id) {
             c.push_back(n + ":" + Join(code, {p, id}));
         });
     }},
    {Operation::DownloadFile,
     [](Calls& c, std::string n) {
         TencentSdkHelper::SetOnDownloadFileComplete([&c, n](std::int32_t code, std::string p, std::string id) {
             c.push_back(n + ":" + Join(code, {p, id}));
         });
     }},
    {Operation::PlayFile,
     [](Calls& c, std::string n) {
         TencentSdkHelper::SetOnPlayFileComplete(
             [&c, n](std::int32_t code, std::string p) { c.push_back(n + ":" + Join(code, {p})); });
     }},
    {Operation::SpeechToText,
     [](Calls& c, std::string n) {
         TencentSdkHelper::SetOnSpeechToTextComplete([&c, n](std::int32_t code, std::string id, std::string r) {
             c.push_back(n + ":" + Join(code, {id, r}));
         });
     }},
    {Operation::StreamingSpeech,
     [](Calls& c, std::string n) {
         TencentSdkHelper::SetOnStreamingSpeechComplete(
             [&c, n](std::int32_t code, std::string id, std::string p, std::string r) {
                 c.push_back(n + ":" + Join(code, {id, p, r}));
             });
     }},
};

// What each event carries of the completion {code 7, path "P", id "I", result "R"}.
const char* const kValues[] = {"7,P", "7,P,I", "7,P,I", "7,P", "7,I,R", "7,I,P,R"};

class TencentSdkHelperTest : public EngineTest {
protected:
    TencentSdkHelperTest() { VoiceContext::GetInstance().Init(); }
    ~TencentSdkHelperTest() override {
        // A handler left in a static slot would still refer to the finished case's list.
        TencentSdkHelper::Clear();
        VoiceTestControl::Reset();
    }
    void Complete(Operation op) {
        // Four different values, so a handler that receives them swapped gives a different line.
        VoiceTestControl::Post({op, 7, "P", "I", "R"});
        RunFrames(1);
    }
};

TEST_F(TencentSdkHelperTest, EachSetterReplacesItsOwnHandlerOnly) {
    Calls calls;
    // Another subscriber of the events is left alone by the helper.
    int others = 0;
    // The handler object is kept because Remove needs the same one again at the end.
    auto other = decltype(voice::PttService::OnPlayFileComplete)::MakeHandler([&](std::int32_t, std::string) { ++others; });
    VoiceContext::GetInstance().GetPttService()->OnPlayFileComplete.Add(other);
    const auto slots = [] {
        return std::vector<const void*>{TencentSdkHelper::OnRecordFileComplete.get(),
                                        TencentSdkHelper::OnUploadFileComplete.get(),
                                        TencentSdkHelper::OnDownloadFileComplete.get(),
                                        TencentSdkHelper::OnPlayFileComplete.get(),
                                        TencentSdkHelper::OnSpeechToTextComplete.get(),
                                        TencentSdkHelper::OnStreamingSpeechComplete.get()};
    };
    for (int i = 0; i < voice::kOperationCount; ++i) {
        SCOPED_TRACE(i);
        std::vector<const void*> before = slots();
        // Installed twice on purpose: if the first handler stayed subscribed, "f:" lines would
        // appear beside the "g:" ones.
        kSetters[i].set(calls, "f");
        kSetters[i].set(calls, "g");
        std::vector<const void*> after = slots();
        EXPECT_NE(after[i], before[i]);
        // With the one expected change undone, a single comparison covers the five other slots.
        after[i] = before[i];
        EXPECT_EQ(after, before);  // the other slots are untouched
        // Each event set so far calls its last handler, once, with the event's values in order.
        calls.clear();
        Calls expected;
        // At i = 2, for example, three completions give "g:7,P", "g:7,P,I" and "g:7,P,I".
        for (int j = 0; j <= i; ++j) {
            Complete(kSetters[j].op);
            expected.push_back(std::string("g:") + kValues[j]);
        }
        EXPECT_EQ(calls, expected);
    }
    // Playback has index 3, so it is completed in the rounds for i = 3, 4 and 5.
    EXPECT_EQ(others, 3);  // every playback completion of the loop reached it
    // This handler refers to a local counter and is not the helper's, so Clear would not remove
    // it.
    VoiceContext::GetInstance().GetPttService()->OnPlayFileComplete.Remove(other);
}

TEST_F(TencentSdkHelperTest, ClearUnsubscribesAllAndASetterInstallsAgain) {
    TencentSdkHelper::Clear();  // before any setter (of this process, possibly): nothing happens
    Calls calls;
    for (const Setter& s : kSetters) s.set(calls, "f");
    TencentSdkHelper::Clear();
    for (const Setter& s : kSetters) Complete(s.op);
    EXPECT_TRUE(calls.empty());
    TencentSdkHelper::Clear();  // again: nothing

    kSetters[0].set(calls, "g");  // removes the old one (no effect), installs the new
    // One subscriber, not two: the handler installed before Clear has not come back.
    EXPECT_EQ(VoiceContext::GetInstance().GetPttService()->OnRecordFileComplete.Count(), 1u);
    Complete(Operation::RecordFile);
    EXPECT_EQ(calls, Calls{"g:7,P"});
    // Empty callbacks give a handler that does nothing.
    TencentSdkHelper::SetOnRecordFileComplete(nullptr);
    Complete(Operation::RecordFile);
    // Still the one line from "g", so the empty callback replaced that handler and was not called
    // itself.
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(TencentSdkHelperTest, SettersFailWhileTheInterfaceIsNotAvailable) {
    Calls calls;
    kSetters[3].set(calls, "f");
    // Held for comparison: a setter that throws must leave the slot as it was, neither emptied nor
    // holding the new handler.
    const auto before = TencentSdkHelper::OnPlayFileComplete;
    VoiceContext::GetInstance().Shutdown();
    for (const Setter& s : kSetters) EXPECT_THROW(s.set(calls, "g"), std::runtime_error);
    EXPECT_EQ(TencentSdkHelper::OnPlayFileComplete, before);
    // Clear reaches the events all the same.
    TencentSdkHelper::Clear();
    // Completions can be delivered again, so a handler that Clear had missed would now write its
    // line.
    VoiceContext::GetInstance().Init();
    Complete(Operation::PlayFile);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace qor::test
