// The engine's web request against loopback servers: the result appears only at a later frame's
// boundary, headers go out and come back, error statuses and network failures give their texts,
// a body limit ends the transfer with the bytes asked for, and a request (or the engine)
// destroyed in flight ends cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/engine/core/OutsideWork.h"
#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/web/WebRequest.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::WebRequest;

// Starts a request in its frame call and, later in the same frame, waits for the worker and
// notes whether the result is visible yet.
struct Sender : engine::Component {
    explicit Sender(std::string url) : url(std::move(url)) {}
    void OnFrame() override {
        if (!request) {
            request = std::make_unique<WebRequest>(url);
            request->AddHeader("X-Ask", "ping");
            request->Start();
            sentIn = engine::Engine::Get().time().frameCount;
        } else if (request->done() && !doneIn) {
            doneIn = engine::Engine::Get().time().frameCount;
        }
    }
    void OnLateFrame() override {
        if (request && sentIn == engine::Engine::Get().time().frameCount) {
            endedInSendingFrame = WaitUntil([&] { return request->transferEnded(); });
            doneInSendingFrame = request->done();
        }
    }
    std::string url;
    std::unique_ptr<WebRequest> request;
    std::int64_t sentIn = 0;
    std::optional<std::int64_t> doneIn;
    bool endedInSendingFrame = false;
    bool doneInSendingFrame = true;
};

class WebRequestTest : public EngineTest {
protected:
    WebRequestTest() {
        server_.svr.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            server_.Note(req);
            res.set_header("X-Reply", "pong " + req.get_header_value("X-Ask"));
            res.set_content("hello", "text/plain");
        });
        server_.svr.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/echo");
        });
        server_.svr.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such thing", "text/plain");
        });
        server_.Partial("/held", 1000, 0, false);  // headers, then nothing until Release
    }
    LoopbackServer server_;
};

TEST_F(WebRequestTest, DoneOnlyAtALaterFrameWithTheHeadersBothWays) {
    auto& sender = engine_->CreateObject("sender").Add<Sender>(server_.url("/echo"));
    RunFrames(3);
    ASSERT_TRUE(sender.endedInSendingFrame);
    EXPECT_FALSE(sender.doneInSendingFrame);  // the worker had ended, yet nothing was published
    ASSERT_TRUE(sender.doneIn.has_value());
    EXPECT_EQ(*sender.doneIn, sender.sentIn + 1);  // published at the next frame's boundary

    const WebRequest& r = *sender.request;
    EXPECT_EQ(r.errorText(), "");
    EXPECT_EQ(r.status(), 200);
    EXPECT_EQ(r.bodyText(), "hello");
    for (const char* name : {"X-Reply", "x-reply", "X-REPLY"}) EXPECT_EQ(r.FindHeader(name), "pong ping") << name;
    EXPECT_EQ(r.FindHeader("Content-Length"), "5");
    EXPECT_FALSE(r.FindHeader("X-Absent").has_value());
    EXPECT_EQ(HeaderOf(server_.seen().back(), "X-Ask"), "ping");
}

// libcurl (and all it brings in) is loaded by the first request: a run without requests never
// pays for it.
TEST_F(WebRequestTest, TheNetworkLibraryLoadsWithTheFirstRequest) {
    const auto loaded = [] {
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
        if (lib) dlclose(lib);
        return lib != nullptr;
    };
    RunFrames(2);
    EXPECT_FALSE(loaded());
    auto& sender = engine_->CreateObject("sender").Add<Sender>(server_.url("/echo"));
    RunFrames(3);
    EXPECT_TRUE(loaded());
    ASSERT_TRUE(sender.doneIn.has_value());
    EXPECT_EQ(sender.request->status(), 200);
}

TEST_F(WebRequestTest, ErrorStatusesAndNetworkFailuresGiveTheirTexts) {
    std::string refused;
    {
        LoopbackServer gone;
        refused = gone.url("/x");
    }
    struct Case {
        std::string url;
        long status;
        std::string error;  // exact text, or a fragment when `fragment`
        bool fragment;
        std::string body;
    };
    const Case cases[] = {
        {server_.url("/missing"), 404, "HTTP/1.1 404 Not Found", false, "no such thing"},
        {server_.url("/moved"), 200, "", false, "hello"},  // the redirect is followed
        {refused, 0, "Couldn't connect to server (CURLcode 7) fetching " + refused, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        WebRequest r(c.url);
        r.Start();
        ASSERT_TRUE(WaitUntil([&] { return r.transferEnded(); }));
        EXPECT_FALSE(r.done());
        RunFrames(1);
        ASSERT_TRUE(r.done());
        EXPECT_EQ(r.status(), c.status);
        if (c.fragment)
            EXPECT_NE(r.errorText().find(c.error), std::string::npos) << r.errorText();
        else
            EXPECT_EQ(r.errorText(), c.error);
        EXPECT_EQ(r.bodyText(), c.body);
    }
}

// A fixed step that asks for it lasts its step in real time while a request is pending (so that
// real-time waits take the frames they would on a device); what is pending has a name.
TEST_F(WebRequestTest, APendingRequestPacesAFixedStepThatAsksForIt) {
    using namespace std::chrono_literals;
    engine_.reset();
    engine::EngineConfig config{app(), data(), 0.05};
    config.paceOutsideWork = true;
    engine_ = std::make_unique<engine::Engine>(config);
    EXPECT_FALSE(engine::OutsideWork::Pending());
    EXPECT_EQ(engine::OutsideWork::Describe(), "");
    WebRequest r(server_.url("/held"));
    r.Start();
    EXPECT_TRUE(engine::OutsideWork::Pending());
    EXPECT_EQ(engine::OutsideWork::Describe(), "a web request");
    RunFrames(1);  // each frame lasts a step from the previous frame's start: measured from here
    const auto start = std::chrono::steady_clock::now();
    RunFrames(4);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * 50ms);  // a sleep never ends early
    EXPECT_DOUBLE_EQ(engine_->time().realSeconds, 5 * 0.05);       // the clock is still the fixed step
    server_.Release();
    ASSERT_TRUE(WaitUntil([] { return !engine::OutsideWork::Pending(); }));
    EXPECT_EQ(engine::OutsideWork::Describe(), "");
}

TEST_F(WebRequestTest, ABodyLimitEndsTheTransferWithTheBytesAskedFor) {
    server_.Huge("/huge", 200, 64u << 20, false);
    struct Case {
        std::string path;
        std::size_t limit;
        long status;
        std::string error, body;
        bool cut;
    };
    const Case cases[] = {
        {"/echo", 2, 200, "", "he", true},
        {"/echo", 5, 200, "", "hello", false},  // exactly the limit: complete as sent
        {"/missing", 2, 404, "HTTP/1.1 404 Not Found", "no", true},
        {"/huge", 2, 200, "", "xx", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
        WebRequest r(server_.url(c.path));
        r.SetMaxBody(c.limit);
        r.Start();
        ASSERT_TRUE(WaitUntil([&] { return r.transferEnded(); }));
        RunFrames(1);
        ASSERT_TRUE(r.done());
        EXPECT_EQ(r.status(), c.status);
        EXPECT_EQ(r.errorText(), c.error);
        EXPECT_EQ(r.bodyText(), c.body);
        EXPECT_EQ(r.bodyCut(), c.cut);
    }
    // The huge answer ended long before its 64 MiB (what the server wrote is what the socket
    // buffers took before the client went away).
    ASSERT_TRUE(WaitUntil([&] { return server_.Ended() == 1; }));
    EXPECT_LT(server_.Sent(), 16u << 20);
}

TEST_F(WebRequestTest, DestroyedInFlightOrOutlivingTheEngine) {
    {
        WebRequest r(server_.url("/held"));
        r.Start();
        ASSERT_TRUE(WaitUntil([&] { return server_.seen().size() == 1; }));
        RunFrames(2);
        EXPECT_FALSE(r.done());
    }  // aborts and joins while the server still holds the body
    RunFrames(1);  // the engine forgets the abandoned transfer

    WebRequest outliving(server_.url("/held"));
    outliving.Start();
    EXPECT_THROW(outliving.Start(), std::logic_error);
    EXPECT_THROW(outliving.AddHeader("X-Late", "1"), std::logic_error);
    EXPECT_THROW(outliving.SetMaxBody(2), std::logic_error);
    ASSERT_TRUE(WaitUntil([&] { return server_.seen().size() == 2; }));
    engine_.reset();  // aborts and joins the worker; the request stays usable, never done
    EXPECT_TRUE(outliving.transferEnded());
    EXPECT_FALSE(outliving.done());

    WebRequest orphan(server_.url("/echo"));
    EXPECT_THROW(orphan.Start(), std::logic_error);  // no engine
}

}  // namespace
}  // namespace qor::test
