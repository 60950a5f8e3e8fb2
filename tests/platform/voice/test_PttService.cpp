/*
 * Tests the voice message service from the call to its completion event. An operation returns a
 * code at once, and if it was accepted its result comes in a later frame as an event, which the
 * fixture's handlers collect in one list together with frame and thread. The tests start an
 * operation, run frames until the list grows and check what came. Context and test control are
 * reached through static calls, so the fixture initialises the context before each test and resets
 * the control after it. Game time advances an eighth of a second per frame, from which the
 * expected frame numbers follow.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/scene/SceneObject.h"
#include "platform/voice/VoiceContext.h"
#include "platform/voice/VoiceTestControl.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using namespace qor::voice;

// One raised event: which, its values in the event's order, and when and where it came.
struct Got {
    Operation op;
    std::int32_t code;
    std::vector<std::string> values;
    std::int64_t frame;
    std::thread::id thread;
};

class PttServiceTest : public EngineTest {
protected:
    PttServiceTest() {
        // EXPECT and not ASSERT, because GoogleTest's fatal checks return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(VoiceContext::GetInstance().Init(), kOk);
        ptt_ = VoiceContext::GetInstance().GetPttService();
        // Every event into got_.
        ptt_->OnRecordFileComplete.Add(Record<std::string>(Operation::RecordFile));
        ptt_->OnUploadFileComplete.Add(Record<std::string, std::string>(Operation::UploadFile));
        ptt_->OnDownloadFileComplete.Add(Record<std::string, std::string>(Operation::DownloadFile));
        ptt_->OnPlayFileComplete.Add(Record<std::string>(Operation::PlayFile));
        ptt_->OnSpeechToTextComplete.Add(Record<std::string, std::string>(Operation::SpeechToText));
        ptt_->OnStreamingSpeechComplete.Add(Record<std::string, std::string, std::string>(Operation::StreamingSpeech));
    }
    // Spoken text and forced results are set through static calls, so they are reset here to keep
    // one test's settings out of the next.
    ~PttServiceTest() override { VoiceTestControl::Reset(); }

    template <class... T>
    typename VoiceEvent<std::int32_t, T...>::Handler Record(Operation op) {
        // The pack takes events with one, two or three strings, and {v...} stores them in the
        // order the event gave them. The handler holds a plain pointer to the fixture and reads
        // frame and thread at the moment of the call.
        return VoiceEvent<std::int32_t, T...>::MakeHandler([this, op](std::int32_t code, T... v) {
            got_.push_back({op, code, {v...}, engine_->time().frameCount, std::this_thread::get_id()});
        });
    }
    // Runs frames until an event came (at most `limit`); the event.
    Got Next(int limit = 40) {
        // Only events arriving after this call count. If several come in one frame, the first is
        // returned and the others stay in got_, but the following call skips them because it
        // starts from the new size. On a timeout the test fails and gets an empty Got.
        const std::size_t had = got_.size();
        for (int i = 0; i < limit && got_.size() == had; ++i) RunFrames(1);
        EXPECT_GT(got_.size(), had) << "no event";
        return got_.size() > had ? got_[had] : Got{};
    }
    std::int64_t frame() const { return engine_->time().frameCount; }

    PttService* ptt_ = nullptr;
    std::vector<Got> got_;
};

TEST_F(PttServiceTest, AMessageGoesRoundTripOnTheMainThread) {
    VoiceTestControl::SetSpokenText("hello\nthere");
    const std::string rec = data("a.voice"), back = data("b.voice");
    RunFrames(1);
    ASSERT_EQ(ptt_->BeginRecord(rec), kOk);
    RunFrames(4);  // half a second of game time
    ASSERT_EQ(ptt_->EndRecord(), kOk);
    EXPECT_EQ(VoiceContext::GetInstance().Poll(), 0);  // never in the frame of the operation
    std::int64_t asked = frame();
    Got g = Next();
    EXPECT_EQ(g.op, Operation::RecordFile);
    EXPECT_EQ(g.code, kOk);
    EXPECT_EQ(g.values, std::vector<std::string>{rec});
    EXPECT_EQ(g.frame, asked + 1);
    EXPECT_EQ(g.thread, std::this_thread::get_id());
    // A marker line, the length in milliseconds (4 frames of 125 ms are 500) and then the text,
    // which may contain line breaks of its own because it comes last.
    EXPECT_EQ(ReadFile(rec), "QORVOICE\n500\nhello\nthere");

    ASSERT_EQ(ptt_->Upload(rec), kOk);
    g = Next();
    EXPECT_EQ(g.op, Operation::UploadFile);
    // Ids are numbered by upload: this is the first one, and the streaming recording further down
    // gets "qv-2".
    EXPECT_EQ(g.values, (std::vector<std::string>{rec, "qv-1"}));

    ASSERT_EQ(ptt_->Download("qv-1", back), kOk);
    g = Next();
    EXPECT_EQ(g.code, kOk);
    EXPECT_EQ(g.values, (std::vector<std::string>{back, "qv-1"}));
    EXPECT_EQ(ReadFile(back), ReadFile(rec));

    ASSERT_EQ(ptt_->Transcribe("qv-1"), kOk);
    g = Next();
    EXPECT_EQ(g.values, (std::vector<std::string>{"qv-1", "hello\nthere"}));

    // A playback lasts the recording's length of game time.
    asked = frame();
    ASSERT_EQ(ptt_->Play(back), kOk);
    EXPECT_TRUE(ptt_->IsPlaying());
    g = Next();
    EXPECT_EQ(g.op, Operation::PlayFile);
    EXPECT_EQ(g.code, kOk);
    // 500 ms at 125 ms a frame is 4 frames.
    EXPECT_EQ(g.frame, asked + 4);
    EXPECT_FALSE(ptt_->IsPlaying());

    // Streaming: the file, its id and its text at once; the id comes before the path.
    ASSERT_EQ(ptt_->BeginStreamingRecord(rec), kOk);
    // The same call ends both kinds of recording; a streaming one raises its single event and no
    // separate record or upload event.
    ASSERT_EQ(ptt_->EndRecord(), kOk);
    g = Next();
    EXPECT_EQ(g.op, Operation::StreamingSpeech);
    EXPECT_EQ(g.values, (std::vector<std::string>{"qv-2", rec, "hello\nthere"}));
    // Record, upload, download, speech, play and streaming: one event for each operation, with
    // none raised twice.
    EXPECT_EQ(got_.size(), 6u);
    EXPECT_TRUE(log_.texts(engine::LogLevel::Exception).empty());
}

TEST_F(PttServiceTest, RefusedOperationsGiveTheirCodeAndNoCompletion) {
    ASSERT_EQ(ptt_->BeginRecord(data("r")), kOk);
    EXPECT_EQ(ptt_->BeginRecord(data("s")), kBusy);
    EXPECT_EQ(ptt_->BeginStreamingRecord(data("s")), kBusy);
    // Ends the recording without an event and leaves nothing running, which is why "stop" and
    // "cancel" in the table below expect kNotRecording.
    EXPECT_EQ(ptt_->CancelRecord(), kOk);
    struct Case {
        const char* what;
        std::int32_t code;
    };
    // The calls run here, top to bottom, while the array is being filled; the loop only compares
    // the stored codes. The expected codes are matched by index, so both lists must keep the same
    // order.
    const Case cases[] = {
        {"record", ptt_->BeginRecord("")},
        {"streaming", ptt_->BeginStreamingRecord("")},
        {"stop", ptt_->EndRecord()},
        {"cancel", ptt_->CancelRecord()},
        {"upload", ptt_->Upload("")},
        {"download without id", ptt_->Download("", data("d"))},
        {"download without path", ptt_->Download("qv-1", "")},
        {"play", ptt_->Play("")},
        {"stop playing", ptt_->StopPlay()},
        {"speech", ptt_->Transcribe("")},
    };
    const std::int32_t expected[] = {kInvalidArgument, kInvalidArgument, kNotRecording, kNotRecording,
                                     kInvalidArgument, kInvalidArgument, kInvalidArgument, kInvalidArgument,
                                     kNotRecording, kInvalidArgument};
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].code, expected[i]) << cases[i].what;

    // Uninitialised: everything is refused, and queued completions are dropped.
    ASSERT_EQ(ptt_->Upload(data("r")), kOk);
    VoiceContext::GetInstance().Shutdown();
    EXPECT_EQ(VoiceContext::GetInstance().GetPttService(), nullptr);
    // Goes through the pointer fetched before the shutdown, as the context no longer gives one
    // out.
    EXPECT_EQ(ptt_->BeginRecord(data("r")), kNotInitialized);
    EXPECT_EQ(ptt_->Transcribe("qv-1"), kNotInitialized);
    // An ordinary completion comes one frame after its call, so three frames would have shown one
    // that was not dropped.
    RunFrames(3);
    EXPECT_TRUE(got_.empty());
    EXPECT_FALSE(std::filesystem::exists(data("r")));
}

TEST_F(PttServiceTest, FailuresFoundByTheWorkComeInTheCompletion) {
    WriteFile(data("junk.voice"), "not a recording");
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; the folder comes
        // in as an argument.
        std::int32_t (*start)(PttService&, const std::string& dir);
        std::int32_t code;
    };
    const Case cases[] = {
        {"upload of a missing file", [](PttService& p, const std::string& d) { return p.Upload(d + "/none"); },
         kFileNotFound},
        {"upload of a bad file", [](PttService& p, const std::string& d) { return p.Upload(d + "/junk.voice"); },
         kBadFile},
        {"play of a bad file", [](PttService& p, const std::string& d) { return p.Play(d + "/junk.voice"); },
         kBadFile},
        {"download of an unknown id",
         [](PttService& p, const std::string& d) { return p.Download("qv-9", d + "/x"); }, kUnknownFileId},
        {"speech of an unknown id", [](PttService& p, const std::string&) { return p.Transcribe("qv-9"); },
         kUnknownFileId},
        {"recording into a missing folder",
         [](PttService& p, const std::string& d) {
             // The code of this call is ignored: the missing folder shows only when the file is
             // written, after the recording has ended.
             p.BeginRecord(d + "/no/such/folder.voice");
             return p.EndRecord();
         },
         kIoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The start itself must succeed, in contrast to an empty argument, which is refused at
        // once. Each case waits for its event before the next one starts.
        ASSERT_EQ(c.start(*ptt_, data()), kOk);
        EXPECT_EQ(Next().code, c.code);
    }
    EXPECT_FALSE(ptt_->IsPlaying());
}

TEST_F(PttServiceTest, TheTestSideChoosesTheNextCodeAndDelay) {
    // The fields are the code, the delay in seconds and the delay in frames, so this completion is
    // due three frames after the recording ends.
    VoiceTestControl::SetNext(Operation::RecordFile, {42, 0, 3});
    std::int64_t asked = frame();
    ASSERT_EQ(ptt_->BeginRecord(data("forced.voice")), kOk);
    ASSERT_EQ(ptt_->EndRecord(), kOk);
    Got g = Next();
    EXPECT_EQ(g.code, 42);
    EXPECT_EQ(g.frame, asked + 3);
    EXPECT_EQ(g.values, std::vector<std::string>{data("forced.voice")});
    EXPECT_FALSE(std::filesystem::exists(data("forced.voice")));  // a forced failure does no work

    // Game time (one second: eight frames); only the next completion is affected.
    VoiceTestControl::SetNext(Operation::UploadFile, {std::nullopt, 1.0, 1});
    // Writes the file to upload and shows that the setting waits for its own operation: this
    // recording completes normally without using it up.
    ASSERT_EQ(ptt_->BeginRecord(data("a.voice")), kOk);
    ASSERT_EQ(ptt_->EndRecord(), kOk);
    ASSERT_EQ(Next().code, kOk);
    asked = frame();
    ASSERT_EQ(ptt_->Upload(data("a.voice")), kOk);
    g = Next();
    EXPECT_EQ(g.code, kOk);
    EXPECT_EQ(g.frame, asked + 8);
    asked = frame();
    ASSERT_EQ(ptt_->Upload(data("a.voice")), kOk);
    // The setting was used up by the upload before, so this one is back to the usual single frame.
    EXPECT_EQ(Next().frame, asked + 1);

    // A playback stopped early ends at once with kStopped; its own end never comes.
    VoiceTestControl::SetNext(Operation::PlayFile, {std::nullopt, 5.0, 1});
    // Five seconds are 40 frames. The file was recorded within a single frame and has no length of
    // its own, so without this delay there would be no time to stop the playback.
    ASSERT_EQ(ptt_->Play(data("a.voice")), kOk);
    EXPECT_EQ(ptt_->Play(data("a.voice")), kBusy);
    RunFrames(2);
    ASSERT_EQ(ptt_->StopPlay(), kOk);
    g = Next();
    EXPECT_EQ(g.code, kStopped);
    EXPECT_EQ(g.values, std::vector<std::string>{data("a.voice")});
    const std::size_t events = got_.size();
    // More than the 38 frames the playback had left, so its own end would have shown up by now.
    RunFrames(60);
    EXPECT_EQ(got_.size(), events);
    EXPECT_EQ(VoiceContext::GetInstance().Pending(), 0u);
}

TEST_F(PttServiceTest, CompletionsPostedOnOtherThreadsArriveOnTheMainThread) {
    std::thread sdk([] {
        // Path, id and text follow the code. The speech event passes on only the id and the text,
        // so the empty path does not appear in the values.
        for (int i = 0; i < 3; ++i) VoiceTestControl::Post({Operation::SpeechToText, i, "", "qv-" + std::to_string(i), "t"});
    });
    // Joined before a frame runs, so all three are already queued and arrive in the same frame.
    sdk.join();
    RunFrames(1);
    ASSERT_EQ(got_.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got_[i].code, i);  // in order of posting
        EXPECT_EQ(got_[i].values, (std::vector<std::string>{"qv-" + std::to_string(i), "t"}));
        EXPECT_EQ(got_[i].thread, std::this_thread::get_id());
    }
    // The service object survives scene loads.
    engine_->RegisterScene(1, [](engine::Engine&) {});
    engine_->LoadScene(1);
    RunFrames(2);
    // The handlers added in the constructor must still receive this after the scene change.
    VoiceTestControl::Post({Operation::RecordFile, 5, "p", "", ""});
    RunFrames(1);
    ASSERT_EQ(got_.size(), 4u);
    EXPECT_EQ(got_[3].code, 5);
    // Polling belongs to the main thread.
    std::thread other([&] { EXPECT_THROW(VoiceContext::GetInstance().Poll(), std::logic_error); });
    other.join();
}

TEST_F(PttServiceTest, HandlersAreAddedAndRemovedByIdentity) {
    VoiceEvent<std::int32_t, std::string> event;
    std::vector<std::string> calls;
    auto a = event.MakeHandler([&](std::int32_t, std::string) { calls.push_back("a"); });
    auto b = event.MakeHandler([&](std::int32_t, std::string) { calls.push_back("b"); });
    auto throws = event.MakeHandler([&](std::int32_t, std::string) { throw std::runtime_error("bad handler"); });
    // Stands before b in the list, so b is removed while the raise is under way and has not
    // reached it yet.
    auto removesB = event.MakeHandler([&](std::int32_t, std::string) { event.Remove(b); });
    event.Add(a);
    event.Add(throws);
    event.Add(removesB);
    event.Add(b);
    event.Add(a);  // twice: called twice
    event.Remove(event.MakeHandler([](std::int32_t, std::string) {}));  // not subscribed: nothing
    event.Add(nullptr);
    // a, throws, removesB, b and a again; the null handler is not counted.
    EXPECT_EQ(event.Count(), 5u);
    // The exception of the second handler is logged and does not keep the later ones from running.
    event.Raise(0, "");
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "a"}));  // b still ran: removed during the raise
    EXPECT_TRUE(log_.contains("bad handler"));
    calls.clear();
    event.Remove(a);  // the latest one of the two
    event.Remove(throws);
    // The list is now a and removesB, since b went during the first raise. Removing b once more
    // finds nothing and does no harm.
    event.Raise(0, "");
    EXPECT_EQ(calls, (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace qor::test
