// The resumable file download against a loopback server that serves one resource with a
// Last-Modified value and byte ranges, and can cut a transfer, answer 404 or 416, or ignore
// ranges: resume after an interruption, restart on a changed resource, no marker without range
// support, failures, no instance, and the component destroyed mid-download.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/HttpUtility.h"
#include "platform/engine/core/Errors.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVersion1 = "Mon, 01 Jan 2024 10:00:00 GMT";
constexpr const char* kVersion2 = "Tue, 02 Jan 2024 10:00:00 GMT";

// "/res": the resource. Ranges are served by cpp-httplib (206 with Content-Range); the test sets
// the rest (State) under the lock.
class ResourceServer {
public:
    ResourceServer() {
        server.svr.Get("/res", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
    }
    std::string url() const { return server.url("/res"); }
    // The Range header of every request, in order ("" for none).
    std::vector<std::string> ranges() {
        std::vector<std::string> out;
        for (const auto& h : server.seen()) out.push_back(HeaderOf(h, "Range"));
        return out;
    }
    template <class F>
    void Set(F&& f) {
        std::lock_guard lock(m_);
        f(state_);
    }

    struct State {
        std::string body = Pattern(3 * 1048576 + 123);
        std::string lastModified = kVersion1;
        bool rangeSupport = true;
        std::optional<std::size_t> cutAt;  // the next transfer sends the resource up to this byte,
                                           // holds until Release, then drops the connection
        int status = 0;                    // 404: every request fails
    };
    LoopbackServer server;

private:
    void Serve(const httplib::Request& req, httplib::Response& res) {
        server.Note(req);
        State s;
        const bool probe = HeaderOf(req.headers, "Range") == "bytes=0-1";
        {
            std::lock_guard lock(m_);
            s = state_;
            if (!probe) state_.cutAt.reset();
        }
        if (s.status == 404) {
            res.status = 404;
            res.set_content("no such resource", "text/plain");
            return;
        }
        res.set_header("Last-Modified", s.lastModified);
        if (!s.rangeSupport) {
            // cpp-httplib applies a requested range to any answer; without its parsed ranges this
            // one ignores the header, as a server without range support does. (The request object
            // is the server's own non-const one, so the cast is sound.)
            const_cast<httplib::Request&>(req).ranges.clear();
        } else if (!req.ranges.empty() && req.ranges[0].first >= static_cast<ssize_t>(s.body.size())) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(s.body.size()));
            return;
        }
        const std::optional<std::size_t> cut = probe ? std::nullopt : s.cutAt;
        auto provide = [this, body = s.body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::size_t end = offset + length;
            if (cut && *cut < end) end = *cut;
            if (offset < end) return sink.write(body.data() + offset, end - offset);
            server.Hold();
            return false;
        };
        res.set_content_provider(s.body.size(), "application/octet-stream", provide);
    }

    std::mutex m_;
    State state_;
};

class HttpUtilityTest : public EngineTest {
protected:
    HttpUtilityTest() : util_(&engine_->CreateObject("http").Add<HttpUtility>()) {
        fs::create_directories(data("dl"));
    }
    ~HttpUtilityTest() override { engine_.reset(); }  // downloads end before the server goes

    std::string target() const { return data("dl/res.bin"); }
    std::string marker() const { return target() + "_tmp"; }

    // Starts a download of the resource and ticks until its callback (bounded); the outcome.
    std::optional<bool> Download(const std::string& savepath, std::int32_t limit = 0) {
        std::optional<bool> result;
        HttpUtility::DownloadFile(
            res_.url(), savepath, [&](bool ok) { result = ok; }, limit,
            [this](float speed) { speeds_.push_back(speed); });
        EXPECT_TRUE(TickUntil([&] { return result.has_value(); }));
        return result;
    }
    // Ticks frames until `pred` holds (bounded, for the transfer's worker).
    template <class Pred>
    bool TickUntil(Pred pred) {
        return WaitUntil([&] {
            RunFrames(1);
            return pred();
        });
    }
    std::size_t OnDisk(const std::string& path) const {
        std::error_code ec;
        const auto n = fs::file_size(path, ec);
        return ec ? 0 : static_cast<std::size_t>(n);
    }
    std::string Body() {
        std::string body;
        res_.Set([&](ResourceServer::State& s) { body = s.body; });
        return body;
    }
    // The error lines that name the resource's URL the way the download logs its failures.
    std::vector<std::string> UrlErrors() const {
        std::vector<std::string> out;
        for (const std::string& t : log_.texts(engine::LogLevel::Error))
            if (t.ends_with(", url '" + res_.url() + "'")) out.push_back(t);
        return out;
    }

    ResourceServer res_;
    HttpUtility* util_;
    std::vector<float> speeds_;
};

TEST_F(HttpUtilityTest, AnInterruptedDownloadResumesWhereTheFileEnds) {
    const std::size_t cutAt = 1048576 + 7;
    const std::string body = Body();
    struct Case {
        const char* what;
        std::optional<std::string> staleTarget, staleMarker;
    };
    const Case cases[] = {
        {"nothing on disk", std::nullopt, std::nullopt},
        {"an older version on disk", std::string("older bytes"), std::string(kVersion2)},
        {"bytes without a marker", std::string("unknown bytes"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(target());
        fs::remove(marker());
        if (c.staleTarget) WriteFile(target(), *c.staleTarget);
        if (c.staleMarker) WriteFile(marker(), *c.staleMarker);
        LoopbackServer& server = res_.server;
        server.Rearm();
        res_.Set([&](ResourceServer::State& s) { s.cutAt = cutAt; });
        const std::size_t before = res_.ranges().size();

        // Interrupted: restarted from byte 0 (the target truncated), the marker names the version.
        std::optional<bool> first;
        HttpUtility::DownloadFile(res_.url(), target(), [&](bool ok) { first = ok; }, 0, nullptr);
        ASSERT_TRUE(TickUntil([&] { return OnDisk(target()) == cutAt; }));
        EXPECT_EQ(ReadFile(marker()), kVersion1);
        server.Release();
        ASSERT_TRUE(TickUntil([&] { return first.has_value(); }));
        EXPECT_EQ(first, false);
        EXPECT_TRUE(ReadFile(target()) == body.substr(0, cutAt));
        EXPECT_EQ(ReadFile(marker()), kVersion1);  // kept, so the next attempt can resume
        EXPECT_EQ(UrlErrors().size(), 1u);

        // Resumed at the file's length; byte-identical; no marker left.
        EXPECT_EQ(Download(target()), true);
        EXPECT_TRUE(ReadFile(target()) == body);
        EXPECT_FALSE(fs::exists(marker()));

        // Once complete, the same resource downloads again from byte 0.
        EXPECT_EQ(Download(target()), true);
        EXPECT_TRUE(ReadFile(target()) == body);
        EXPECT_FALSE(fs::exists(marker()));

        const std::vector<std::string> r = res_.ranges();
        ASSERT_EQ(r.size(), before + 6);
        const std::vector<std::string> expected = {"bytes=0-1", "bytes=0-", "bytes=0-1",
                                                   "bytes=" + std::to_string(cutAt) + "-", "bytes=0-1", "bytes=0-"};
        EXPECT_EQ(std::vector<std::string>(r.begin() + static_cast<std::ptrdiff_t>(before), r.end()), expected);
        log_.clear();
    }
    ASSERT_FALSE(speeds_.empty());
    for (float s : speeds_) EXPECT_GT(s, 0.0f);
}

TEST_F(HttpUtilityTest, WithoutRangeSupportEveryCallStartsAtZeroAndNoMarkerIsWritten) {
    const std::size_t cutAt = 500000;
    const std::string body = Body();
    res_.Set([&](ResourceServer::State& s) {
        s.rangeSupport = false;
        s.cutAt = cutAt;
    });
    // Backslashes in the target's path count as separators.
    std::string backslashed = target();
    backslashed.replace(backslashed.rfind('/'), 1, "\\");

    std::optional<bool> first;
    HttpUtility::DownloadFile(res_.url(), backslashed, [&](bool ok) { first = ok; }, -5, nullptr);
    ASSERT_TRUE(TickUntil([&] { return OnDisk(target()) == cutAt; }));
    res_.server.Release();
    ASSERT_TRUE(TickUntil([&] { return first.has_value(); }));
    EXPECT_EQ(first, false);
    EXPECT_FALSE(fs::exists(marker()));

    EXPECT_EQ(Download(backslashed), true);
    EXPECT_TRUE(ReadFile(target()) == body);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(res_.ranges(), (std::vector<std::string>{"bytes=0-1", "bytes=0-", "bytes=0-1", "bytes=0-"}));
}

TEST_F(HttpUtilityTest, FailuresAreLoggedAndReportedFalse) {
    const std::string body = Body();
    struct Case {
        const char* what;
        int status;                                // the server's answer to every request; 0: normal
        std::optional<std::string> target, marker;  // on disk before the call
        std::string error;                         // the one error line expected
        std::string targetAfter;
        bool markerAfter;
    };
    const std::string url = res_.url();
    const Case cases[] = {
        {"404 with a body", 404, std::nullopt, std::nullopt, "no such resource, url '" + url + "'", "", false},
        // Complete on disk with the marker: resumes at the end, which the server refuses (416); a
        // failed resume deletes the marker so the next attempt starts over.
        {"416 on resume", 0, body, std::string(kVersion1), "HTTP status 416, url '" + url + "'", body, false},
        {"resume without the target", 0, std::nullopt, std::string(kVersion1),
         "HttpUtility: the file to resume '" + target() + "' does not exist", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(target());
        fs::remove(marker());
        if (c.target) WriteFile(target(), *c.target);
        if (c.marker) WriteFile(marker(), *c.marker);
        res_.Set([&](ResourceServer::State& s) { s.status = c.status; });
        log_.clear();
        EXPECT_EQ(Download(target()), false);
        EXPECT_EQ(log_.texts(engine::LogLevel::Error), std::vector<std::string>{c.error});
        EXPECT_EQ(OnDisk(target()), c.targetAfter.size());
        if (!c.targetAfter.empty()) {
            EXPECT_TRUE(ReadFile(target()) == c.targetAfter);
        }
        EXPECT_EQ(fs::exists(marker()), c.markerAfter);
    }
}

TEST_F(HttpUtilityTest, WithoutAnInstanceOnlyAnErrorIsLogged) {
    util_->Destroy();
    RunFrames(1);
    EXPECT_EQ(HttpUtility::Instance, nullptr);
    bool called = false;
    HttpUtility::DownloadFile(res_.url(), target(), [&](bool) { called = true; }, 0, nullptr);
    RunFrames(3);
    EXPECT_FALSE(called);
    EXPECT_EQ(log_.texts(engine::LogLevel::Error),
              std::vector<std::string>{"HttpUtility: no instance to download '" + target() + "'"});
    EXPECT_TRUE(res_.ranges().empty());
    EXPECT_FALSE(fs::exists(target()));
}

// The text before the NUL names a file that exists (or another resource); nothing is fetched
// or written, and the refusal comes at once.
TEST_F(HttpUtilityTest, AUrlOrSavepathHoldingNulIsRefusedBeforeAnythingStarts) {
    WriteFile(target(), "kept");
    const std::string nul("\0x", 2);
    const struct {
        std::string url, savepath, message;
    } cases[] = {
        {res_.url(), target() + nul, "HttpUtility.DownloadFile: savepath holds a NUL byte: " + target() + "\\0x"},
        {res_.url() + nul, data("dl/other.bin"), "HttpUtility.DownloadFile: url holds a NUL byte: " + res_.url() + "\\0x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        bool called = false;
        try {
            HttpUtility::DownloadFile(c.url, c.savepath, [&](bool) { called = true; }, 0, nullptr);
            ADD_FAILURE() << "not refused";
        } catch (const engine::PlatformError& e) {
            EXPECT_EQ(e.kind(), engine::ErrorKind::InvalidArgument);
            EXPECT_EQ(e.what(), c.message);
        }
        RunFrames(3);
        EXPECT_FALSE(called);
    }
    EXPECT_TRUE(res_.ranges().empty());
    EXPECT_EQ(ReadFile(target()), "kept");
    EXPECT_FALSE(fs::exists(data("dl/other.bin")));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(HttpUtilityTest, TheProbeStopsAfterItsTwoBytesWhenTheRangeIsIgnored) {
    // The probe gets a 64 MiB answer that ignores its range; the transfer after it a 404, so
    // only the probe's bytes are counted.
    LoopbackServer huge;
    huge.Huge("/huge", 200, 64u << 20, false);
    huge.svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (HeaderOf(req.headers, "Range") == "bytes=0-1") return httplib::Server::HandlerResponse::Unhandled;
        res.status = 404;
        return httplib::Server::HandlerResponse::Handled;
    });
    std::optional<bool> result;
    HttpUtility::DownloadFile(huge.url("/huge"), target(), [&](bool ok) { result = ok; }, 0, nullptr);
    ASSERT_TRUE(TickUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, false);
    EXPECT_EQ(log_.texts(engine::LogLevel::Error), std::vector<std::string>{"HTTP status 404, url '" + huge.url("/huge") + "'"});
    // What the server wrote is what the socket buffers took before the probe went away.
    ASSERT_TRUE(WaitUntil([&] { return huge.Ended() == 1; }));
    EXPECT_LT(huge.Sent(), 16u << 20);
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(HttpUtilityTest, DestroyingTheComponentEndsItsDownloadsWithoutTheirCallbacks) {
    EXPECT_EQ(HttpUtility::Instance, util_);
    res_.Set([&](ResourceServer::State& s) { s.cutAt = 200000; });  // holds the transfer there
    bool called = false;
    HttpUtility::DownloadFile(res_.url(), target(), [&](bool) { called = true; }, 0, nullptr);
    ASSERT_TRUE(TickUntil([&] { return OnDisk(target()) == 200000; }));
    util_->Destroy();
    RunFrames(1);  // the transfer is stopped at once, while the server still holds it
    EXPECT_EQ(HttpUtility::Instance, nullptr);
    res_.server.Release();
    RunFrames(3);
    EXPECT_FALSE(called);
    EXPECT_EQ(ReadFile(marker()), kVersion1);  // the partial download can resume later
    EXPECT_TRUE(log_.texts(engine::LogLevel::Error).empty());
}

}  // namespace
}  // namespace qor::test
