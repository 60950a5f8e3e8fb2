#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/scene/SceneObject.h"
#include "platform/java/MessageRouter.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::LogLevel;
using java::SendMessageToObject;

struct Received {
    std::string text;
    std::int64_t frame;
    std::thread::id thread;
};

// A receiver with one operation, "OnText", that records each text with its frame and thread.
class Receiver : public java::MessageTarget {
public:
    Receiver() {
        SetOperation("OnText", [this](const std::string& text) {
            got.push_back({text, object().engine().time().frameCount, std::this_thread::get_id()});
            if (then) then(text);
        });
    }
    std::vector<Received> got;
    std::function<void(const std::string&)> then;  // runs after recording, when set
};

// Sends one text at a chosen point of a frame: its start, its per-frame step or its late step.
class Sender : public engine::Component {
public:
    enum class When { Start, Frame, Late };
    explicit Sender(When when) : when_(when) {}
    void OnStarted() override { Send(When::Start); }
    void OnFrame() override { Send(When::Frame); }
    void OnLateFrame() override { Send(When::Late); }
    std::int64_t sentIn = -1;  // the frame it sent in; -1: not yet

private:
    void Send(When now) {
        if (now != when_ || sentIn >= 0) return;
        sentIn = object().engine().time().frameCount;
        SendMessageToObject("box", "OnText", "hello");
    }
    When when_;
};

class MessageRouterTest : public EngineTest {
protected:
    Receiver& MakeReceiver(const std::string& name = "box") {
        return engine_->CreateObject(name).Add<Receiver>();
    }
    std::size_t failures() const {
        return log_.texts(LogLevel::Error).size() + log_.texts(LogLevel::Exception).size();
    }
};

TEST_F(MessageRouterTest, DeliversInTheNextFrameOnTheMainThread) {
    Receiver& box = MakeReceiver();
    EXPECT_TRUE(java::MessageRouter::Installed());  // receivers bring the router along
    RunFrames(2);

    // Between frames: the next frame.
    SendMessageToObject("box", "OnText", "between");
    EXPECT_TRUE(box.got.empty());
    RunFrames(1);
    ASSERT_EQ(box.got.size(), 1u);
    EXPECT_EQ(box.got[0].text, "between");
    EXPECT_EQ(box.got[0].frame, 3);
    EXPECT_EQ(box.got[0].thread, std::this_thread::get_id());

    // From inside a frame, before and after the router's own step: always the frame after.
    for (Sender::When when : {Sender::When::Start, Sender::When::Frame, Sender::When::Late}) {
        SCOPED_TRACE(static_cast<int>(when));
        box.got.clear();
        Sender& sender = engine_->CreateObject("sender").Add<Sender>(when);
        RunFrames(1);  // the sender starts in this frame
        ASSERT_GE(sender.sentIn, 0);
        RunFrames(2);
        ASSERT_EQ(box.got.size(), 1u);
        EXPECT_EQ(box.got[0].frame, sender.sentIn + 1);
        sender.object().Destroy();
    }

    // An operation that sends again: the answer comes a frame later, in order of sending.
    box.got.clear();
    box.then = [&](const std::string& text) {
        if (text == "ping") SendMessageToObject("box", "OnText", "pong");
    };
    SendMessageToObject("box", "OnText", "ping");
    SendMessageToObject("box", "OnText", "");
    RunFrames(2);
    ASSERT_EQ(box.got.size(), 3u);
    EXPECT_EQ(box.got[0].text, "ping");
    EXPECT_EQ(box.got[1].text, "");
    EXPECT_EQ(box.got[2].text, "pong");
    EXPECT_EQ(box.got[2].frame, box.got[0].frame + 1);
    EXPECT_EQ(failures(), 0u);
}

TEST_F(MessageRouterTest, MissingTargetsAndFailingOperationsAreLogged) {
    Receiver& box = MakeReceiver();
    MakeReceiver("hidden").object().SetActive(false);
    engine_->CreateObject("plain");
    Receiver& throwing = MakeReceiver("throws");
    throwing.then = [](const std::string&) { throw std::runtime_error("bad text"); };
    // Two targets on one object: both get it, in order of addition.
    Receiver& second = box.object().Add<Receiver>();

    SendMessageToObject("nobody", "OnText", "a");
    SendMessageToObject("hidden", "OnText", "b");
    SendMessageToObject("plain", "OnText", "c");
    SendMessageToObject("box", "OnOther", "d");
    SendMessageToObject("throws", "OnText", "e");
    SendMessageToObject("box", "OnText", "f");
    RunFrames(1);

    EXPECT_EQ(log_.texts(LogLevel::Error),
              (std::vector<std::string>{
                  "java message to nobody.OnText: no active object of that name",
                  "java message to hidden.OnText: no active object of that name",
                  "java message to plain.OnText: the object has no such operation",
                  "java message to box.OnOther: the object has no such operation",
              }));
    EXPECT_EQ(log_.texts(LogLevel::Exception),
              std::vector<std::string>{"java message to throws.OnText failed: bad text"});
    ASSERT_EQ(box.got.size(), 1u);
    EXPECT_EQ(box.got[0].text, "f");
    ASSERT_EQ(second.got.size(), 1u);
    EXPECT_EQ(java::MessageRouter::Pending(), 0u);
}

TEST_F(MessageRouterTest, QueuesFromOtherThreadsWhileFramesRun) {
    Receiver& box = MakeReceiver();
    RunFrames(1);
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([t, &sent] {
            for (int i = 0; i < kEach; ++i) {
                SendMessageToObject("box", "OnText", std::to_string(t) + ":" + std::to_string(i));
                sent.fetch_add(1);
            }
        });
    // Frames run while the threads send; then until everything has arrived (bounded).
    for (int frame = 0; frame < 100000 && box.got.size() < kThreads * kEach; ++frame) RunFrames(1);
    for (auto& s : senders) s.join();
    RunFrames(1);

    ASSERT_EQ(box.got.size(), static_cast<std::size_t>(kThreads * kEach));
    std::vector<int> next(kThreads, 0);  // each thread's texts arrive in its order
    for (const auto& r : box.got) {
        EXPECT_EQ(r.thread, std::this_thread::get_id());
        const int t = std::stoi(r.text.substr(0, r.text.find(':')));
        EXPECT_EQ(r.text, std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
    }
    EXPECT_EQ(failures(), 0u);
}

TEST_F(MessageRouterTest, SurvivesSceneLoadsAndEndsWithItsEngine) {
    engine_->RegisterScene(1, [](engine::Engine& e) { e.CreateObject("box").Add<Receiver>(); });
    engine_->LoadScene(1);
    RunFrames(1);
    java::MessageRouter::Install();  // again: the same router
    engine_->LoadScene(1);
    RunFrames(1);  // the router's object is persistent; the new scene's box gets the text
    SendMessageToObject("box", "OnText", "after the load");
    RunFrames(1);
    ASSERT_NE(engine_->FindActiveObject("box"), nullptr);
    EXPECT_EQ(engine_->FindActiveObject("box")->Get<Receiver>()->got.size(), 1u);
    std::size_t routers = 0;
    for (auto* root : engine_->RootObjects()) routers += root->name() == "JavaMessageRouter";
    EXPECT_EQ(routers, 1u);

    SendMessageToObject("box", "OnText", "never delivered");
    engine_.reset();
    EXPECT_EQ(java::MessageRouter::Pending(), 0u);
    SendMessageToObject("box", "OnText", "no engine");
    EXPECT_EQ(log_.texts(LogLevel::Error),
              std::vector<std::string>{"java message to box.OnText: no engine to deliver it; dropped"});

    engine_ = std::make_unique<engine::Engine>(engine::EngineConfig{
        .streamingAssetsPath = app(), .persistentDataPath = data(), .fixedDeltaTime = kTestFrameSeconds});
    EXPECT_FALSE(java::MessageRouter::Installed());
    java::MessageRouter::Install();
    EXPECT_TRUE(java::MessageRouter::Installed());
}

}  // namespace
}  // namespace qor::test
