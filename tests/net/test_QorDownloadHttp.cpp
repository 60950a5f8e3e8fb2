// The resumable HTTP download against loopback servers: whole and ranged transfers, the
// authorization header, failures (error status, a body cut short, a stall, an oversized body or
// error page), Stop mid-transfer, many Start/Stop cycles on one object, buffer growth, the pacing
// decision, and the Lua wrapper through the real registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "binding/BindingFixture.h"
#include "net/QorDownloadHttp.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

// Takes bytes as a frame would until the transfer is over (done and drained, or failed).
std::string Drain(QorDownloadHttp& d) {
    std::string got;
    const bool over = WaitUntil([&] {
        if (auto bytes = d.GetData()) got.append(bytes->begin(), bytes->end());
        return (d.IsDone() && !d.HasFill()) || d.IsError();
    });
    EXPECT_TRUE(over) << "the transfer neither ended nor failed";
    if (auto bytes = d.GetData()) got.append(bytes->begin(), bytes->end());
    return got;
}

TEST(QorDownloadHttp, FetchesFromTheOffsetWithTheHeadersAsked) {
    LoopbackServer server;
    const std::string body = Pattern(20000);
    server.svr.Get("/pack", [&](const httplib::Request& req, httplib::Response& res) {
        server.Note(req);
        res.set_content(body, "application/octet-stream");  // the server honours Range
    });
    server.svr.Get("/empty", [&](const httplib::Request& req, httplib::Response& res) {
        server.Note(req);
        res.set_content("", "application/octet-stream");
    });
    struct Case {
        const char* path;
        std::int32_t limit, range;
        std::string auth, rangeHeader, expected;
    };
    const Case cases[] = {
        {"/pack", 0, 0, "", "bytes=0-", body},
        {"/pack", 1000000, 5000, "Basic dXNlcjpzZWNyZXQ=", "bytes=5000-", body.substr(5000)},
        {"/pack", -1, -100, "", "bytes=0-100", body.substr(0, 101)},
        {"/empty", 0, 0, "token-1", "bytes=0-", ""},
    };
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.rangeHeader);
        QorDownloadHttp d;
        EXPECT_FALSE(d.GetData().has_value());
        d.Start(server.url(c.path), c.limit, c.auth, c.range);
        const std::string got = Drain(d);
        EXPECT_TRUE(d.IsDone());
        EXPECT_FALSE(d.IsError()) << d.GetError();
        EXPECT_TRUE(got == c.expected) << got.size() << " bytes, expected " << c.expected.size();
        EXPECT_FALSE(d.HasFill());
        d.Stop();
        const httplib::Headers h = server.seen().back();
        EXPECT_EQ(HeaderOf(h, "Range"), c.rangeHeader);
        EXPECT_EQ(h.count("AUTHORIZATION"), c.auth.empty() ? 0u : 1u);
        EXPECT_EQ(HeaderOf(h, "AUTHORIZATION"), c.auth);
    }
    for (const LogLine& line : log.lines()) EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
}

TEST(QorDownloadHttp, FailuresGiveTheirTextAndKeepTheBytes) {
    LoopbackServer server;
    server.svr.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("no such pack: missing", "text/plain");
    });
    server.Partial("/cut", 10000, 4000, true);
    std::string closedPort;
    {
        LoopbackServer gone;
        closedPort = gone.url("/x");
    }
    const std::string auth = "Bearer very-secret-token";
    LogCapture log;

    QorDownloadHttp d;
    d.Start(server.url("/missing"), 0, auth, 0);
    Drain(d);
    EXPECT_TRUE(d.IsError());
    EXPECT_FALSE(d.IsDone());
    EXPECT_EQ(d.GetError(), "no such pack: missing");

    QorDownloadHttp cut;
    cut.Start(server.url("/cut"), 0, auth, 0);
    const std::string got = Drain(cut);
    EXPECT_TRUE(cut.IsError());
    EXPECT_FALSE(cut.IsDone());
    EXPECT_NE(cut.GetError().find("cut short: 4000 of 10000 bytes"), std::string::npos) << cut.GetError();
    EXPECT_TRUE(got == Pattern(4000)) << got.size();

    // A server that ignores the range sends byte 0 on: taken as the bytes from the offset, they
    // would corrupt the caller's file.
    server.svr.Get("/norange", [](const httplib::Request& req, httplib::Response& res) {
        const_cast<httplib::Request&>(req).ranges.clear();  // cpp-httplib would apply it itself
        res.set_content(Pattern(3000), "application/octet-stream");
    });
    QorDownloadHttp ignored;
    ignored.Start(server.url("/norange"), 0, auth, 1000);
    EXPECT_TRUE(Drain(ignored).empty());
    EXPECT_TRUE(ignored.IsError());
    EXPECT_NE(ignored.GetError().find("answered 200 with the whole resource"), std::string::npos) << ignored.GetError();

    QorDownloadHttp refused;
    refused.Start(closedPort, 0, auth, 0);
    Drain(refused);
    EXPECT_TRUE(refused.IsError());
    EXPECT_NE(refused.GetError().find("127.0.0.1"), std::string::npos) << refused.GetError();

    for (const QorDownloadHttp* x : {&d, &cut, &ignored, &refused})
        EXPECT_EQ(x->GetError().find("secret"), std::string::npos) << x->GetError();
    for (const LogLine& line : log.lines()) EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;

    // A failure stays recorded across a later successful transfer.
    server.svr.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    d.Start(server.url("/ok"), 0, "", 0);
    ASSERT_TRUE(WaitUntil([&] { return d.IsDone(); }));
    const auto ok = d.GetData();
    EXPECT_TRUE(ok && std::string(ok->begin(), ok->end()) == "ok");
    EXPECT_TRUE(d.IsError());
}

// Oversized answers end the transfer early: none of their bytes over the limit is kept, and the
// server stops writing soon after (what it wrote is what the socket buffers took).
TEST(QorDownloadHttp, OversizedBodiesAndErrorPagesEndTheTransferEarly) {
    LoopbackServer server;
    server.Huge("/announced", 200, 64u << 20, false);
    server.Huge("/errorpage", 500, 256u << 20, true);  // no length announced; endless in effect
    const std::string url = server.url("/announced");

    QorDownloadHttp d;
    EXPECT_EQ(d.GetMaxBytes(), QorDownloadHttp::kDefaultMaxBytes);
    d.SetMaxBytes(1 << 20);
    d.Start(url, 0, "", 0);
    EXPECT_TRUE(Drain(d).empty());
    EXPECT_FALSE(d.IsDone());
    EXPECT_EQ(d.GetError(), "QorDownloadHttp: the response announces 67108864 bytes, more than the maximum of "
                            "1048576 (maxBytes) from " + url);

    QorDownloadHttp e;
    e.Start(server.url("/errorpage"), 0, "", 0);
    EXPECT_TRUE(Drain(e).empty());
    EXPECT_FALSE(e.IsDone());
    EXPECT_TRUE(e.GetError() == std::string(QorDownloadHttp::kErrorBodyCap, 'x') +
                                    "\n[QorDownloadHttp: the error body was truncated after 65536 bytes]")
        << e.GetError().size() << " bytes: " << e.GetError().substr(e.GetError().size() - std::min<std::size_t>(e.GetError().size(), 80));

    ASSERT_TRUE(WaitUntil([&] { return server.Ended() == 2; }));
    EXPECT_LT(server.Sent(), 32u << 20);
}

TEST(QorDownloadHttp, StopJoinsTheWorkerMidTransferAndAStallFails) {
    LoopbackServer server;
    server.Partial("/held", 1 << 20, 64 * 1024, false);
    server.Partial("/trickle", 1 << 20, 50, false);

    QorDownloadHttp d;
    d.Start(server.url("/held"), 0, "", 0);
    std::string got;
    ASSERT_TRUE(WaitUntil([&] {
        if (auto bytes = d.GetData()) got.append(bytes->begin(), bytes->end());
        return got.size() == 64 * 1024;
    }));
    d.Stop();  // returns once the worker has ended, although the server still holds the body
    EXPECT_FALSE(d.IsDone());
    EXPECT_FALSE(d.IsError()) << d.GetError();
    EXPECT_TRUE(got == Pattern(64 * 1024));

    QorDownloadHttp stalled;
    stalled.SetStallLimits({5, 100, 1});
    stalled.Start(server.url("/trickle"), 0, "", 0);
    Drain(stalled);
    EXPECT_TRUE(stalled.IsError());
    EXPECT_NE(stalled.GetError().find("Timeout"), std::string::npos) << stalled.GetError();
}

// Nothing is taken until the end, so the buffer grows to hold the whole body; the longer body
// takes several reads (one read takes at most 4 MiB, then receiving pauses until the next).
TEST(QorDownloadHttp, BufferGrowsWhenTheTakerFallsBehind) {
    LoopbackServer server;
    for (const std::size_t size : {std::size_t{3 * (1 << 20) + 5}, std::size_t{13 * (1 << 20) + 5}}) {
        SCOPED_TRACE(size);
        const std::string body = Pattern(size);
        const std::string path = "/big" + std::to_string(size);
        server.svr.Get(path, [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
        QorDownloadHttp d;
        d.Start(server.url(path), 0, "", 0);
        ASSERT_TRUE(WaitUntil([&] { return d.IsDone() || d.IsError(); }));  // nothing taken meanwhile
        EXPECT_FALSE(d.IsError()) << d.GetError();
        EXPECT_GE(d.BufferCapacity(), size);
        const auto bytes = d.GetData();
        ASSERT_TRUE(bytes.has_value());
        EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == body) << bytes->size() << " bytes";
        EXPECT_FALSE(d.HasFill());
        EXPECT_FALSE(d.GetData().has_value());
    }
}

// The taken view is the filled receive buffer itself: it must stay intact while the worker fills
// the other one, and no byte may be lost or repeated across the swaps and a growth on the way.
TEST(QorDownloadHttp, TakenBytesStayIntactWhileTheWorkerFillsTheOtherBuffer) {
    LoopbackServer server;
    std::mt19937 random(7);
    std::string body(6 * (1 << 20) + 7, '\0');
    for (char& c : body) c = static_cast<char>(random());
    std::vector<std::size_t> pieces;  // the server's write sizes, from 1 byte to 300,000
    for (std::size_t at = 0; at < body.size();) {
        pieces.push_back(std::min<std::size_t>(1 + random() % 300000, body.size() - at));
        at += pieces.back();
    }
    server.svr.Get("/random", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&, next = std::size_t{0}](std::size_t offset, std::size_t,
                                                            httplib::DataSink& sink) mutable {
                                     const std::size_t n = pieces[next++];
                                     return sink.write(body.data() + offset, n);
                                 });
    });
    QorDownloadHttp d;
    d.Start(server.url("/random"), 0, "", 0);
    std::string got;
    int takes = 0;
    const bool over = WaitUntil([&] {
        if (auto bytes = d.GetData()) {
            ++takes;
            const std::size_t at = got.size();
            // Let the worker write on before the view is read.
            WaitUntil([&] { return d.HasFill() || d.IsDone() || d.IsError(); });
            EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == body.substr(at, bytes->size()))
                << "take " << takes << " changed under the frame, at byte " << at;
            got.append(bytes->begin(), bytes->end());
        }
        return (d.IsDone() && !d.HasFill()) || d.IsError();
    });
    ASSERT_TRUE(over);
    EXPECT_FALSE(d.IsError()) << d.GetError();
    EXPECT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body) << "bytes lost, repeated or reordered over " << takes << " takes";
}

TEST(QorDownloadHttp, OneObjectSurvivesAHundredStartStopCycles) {
    // Stops land at every stage: before the connection, waiting for headers, mid-body, after
    // the end. Each Start must end the earlier worker; nothing may leak or race (ASan, TSan).
    LoopbackServer server;
    const std::string body = Pattern(200000);
    server.svr.Get("/pack", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    QorDownloadHttp d;
    for (int i = 0; i < 100; ++i) {
        d.Start(server.url("/pack"), 0, "", i * 1000);
        if (i % 4 == 1) d.GetData();
        if (i % 4 == 2) WaitUntil([&] { return d.HasFill() || d.IsDone() || d.IsError(); });
        d.Stop();
    }
    EXPECT_FALSE(d.IsError()) << d.GetError();
    // Still fully usable afterwards.
    d.GetData();
    d.Start(server.url("/pack"), 0, "", 150000);
    EXPECT_TRUE(Drain(d) == body.substr(150000));
    EXPECT_TRUE(d.IsDone());
}

TEST(QorDownloadHttp, PacingAndRangeValues) {
    struct Pace {
        std::int64_t sum;
        double seconds;
        float limit;
        bool pause;
    };
    const Pace paces[] = {
        {0, 0.0, 1000, false},       {1, 0.0, 1000, true},         {999, 1.0, 1000, false},
        {1000, 1.0, 1000, false},    {1001, 1.0, 1000, true},      {5000, 4.0, 1000, true},
        {5000, 6.0, 1000, false},    {1LL << 40, 0.5, QorDownloadHttp::kNoLimit, false},
    };
    for (const Pace& p : paces)
        EXPECT_EQ(QorDownloadHttp::OverRate(p.sum, p.seconds, p.limit), p.pause)
            << p.sum << " bytes in " << p.seconds << " s, cap " << p.limit;
    EXPECT_EQ(QorDownloadHttp::RangeValue(0), "bytes=0-");
    EXPECT_EQ(QorDownloadHttp::RangeValue(5000), "bytes=5000-");
    EXPECT_EQ(QorDownloadHttp::RangeValue(-5), "bytes=0-5");
    EXPECT_EQ(QorDownloadHttp::RangeValue(5000000000), "bytes=5000000000-");  // past 2 GiB
}

// Under a cap the transfer pauses and resumes many times (bytes held back by libcurl are handed
// over again later); none may be lost, doubled or reordered. The rate itself is measured by the
// benchmark, not here.
TEST(QorDownloadHttp, ACappedTransferArrivesWhole) {
    LoopbackServer server;
    const std::string body = Pattern(300 * 1024 + 7);
    server.svr.Get("/capped", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    QorDownloadHttp d;
    d.Start(server.url("/capped"), 400 * 1024, "", 0);
    const std::string got = Drain(d);
    EXPECT_FALSE(d.IsError()) << d.GetError();
    EXPECT_TRUE(d.IsDone());
    EXPECT_TRUE(got == body) << got.size() << " of " << body.size() << " bytes";
}

// --- The Lua wrapper ---

class DownloadLuaTest : public binding::test::BindingTest {};

TEST_F(DownloadLuaTest, RoundTripThroughTheRegistration) {
    LoopbackServer server;
    server.svr.Get("/f", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("0123456789", "text/plain");
    });
    server.svr.Get("/404", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("gone", "text/plain");
    });
    SetGlobal("URL", server.url("/f"));
    SetGlobal("URL404", server.url("/404"));
    EXPECT_LUA(R"(
        D = QorDownloadHttp()
        assert(D.data == nil and not D.isDone and not D.isError and D.error == "" and not D:HasFill())
        assert(D.maxBytes == 1073741824, D.maxBytes)
        D.maxBytes = 10                            -- the 10-byte file below still fits
        assert(D.maxBytes == 10)
        D:Stop()                                   -- never started: nothing to do
        local ok, e = pcall(D.Start, D, URL)
        assert(not ok and e:find("argument", 1, true), e)
        ok, e = pcall(D.Start, D, URL, "fast", "", 0)
        assert(not ok, "limit_speed is an integer")
        ok, e = pcall(function() D.isDone = true end)
        assert(not ok, "isDone is read-only")
        GOT = ""
        function Poll() local b = D.data; if b then GOT = GOT .. b end end
        D:Start(URL, 0, "", 3)
    )");
    EXPECT_TRUE(WaitUntil([&] { return Run("Poll() assert(D.isDone and not D:HasFill())") == ""; }));
    EXPECT_LUA(R"(
        assert(GOT == "3456789", GOT)
        D:Stop()
        D:Start(URL404, 0, "", 0)
    )");
    EXPECT_TRUE(WaitUntil([&] { return Run("assert(D.isError)") == ""; }));
    EXPECT_LUA(R"(
        assert(D.error == "gone" and not D.isDone, D.error)
        D:Stop()
    )");
}

}  // namespace
}  // namespace qor::test
