// Slow and unhelpful servers hold a start no longer than the updater's bound: a trickle, a "429"
// asking for more time than the bound, a connection accepted and never answered, on the
// manifest, its signature or a file. The update gives up, the game keeps what it has, and a
// later start updates once the server behaves.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "support/TestSupport.h"
#include "update/PatchServer.h"
#include "update/UpdateTestSupport.h"
#include "util/Ed25519.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using State = PatchUpdater::State;

// Paces a server's answers: each wait lasts `step` unless the test ends first.
class Pacer {
public:
    // False once the test has ended.
    bool Wait(std::chrono::milliseconds step) {
        std::unique_lock lock(m_);
        return !cv_.wait_for(lock, step, [this] { return ended_; });
    }
    void End() {
        {
            std::lock_guard lock(m_);
            ended_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool ended_ = false;
};

// Answers with `body`, one byte a second.
PatchServer::Override Trickle(Pacer& pacer, std::string body) {
    return [&pacer, body](const httplib::Request&, httplib::Response& res, int) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&pacer, body](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (!pacer.Wait(std::chrono::milliseconds(1000))) return false;
                                     return sink.write(body.data() + offset, 1);
                                 });
        return true;
    };
}

PatchServer::Override TooManyRequests() {
    return [](const httplib::Request&, httplib::Response& res, int) {
        res.status = 429;
        res.set_header("Retry-After", "100000");
        return true;
    };
}

// Takes the request and says nothing until the test ends.
PatchServer::Override Silent(PatchServer& server) {
    return [&server](const httplib::Request&, httplib::Response& res, int) {
        server.loopback().Hold();
        res.status = 503;
        return true;
    };
}

TEST(ServerBounds, AServerThatHoldsTheStartIsGivenUpWithinTheBoundAndTriedAgainLater) {
    const std::map<std::string, std::string> files = {{"UI/Main.json", "{\"title\": \"v2\"}"}, {"big.bin", Pattern(40000)}};
    const auto key = ed25519::Generate();
    struct Case {
        const char* name;
        std::string path;
        int how;  // 0 a trickle of its bytes, 1 429 with a huge Retry-After, 2 accepted and never answered
    };
    const Case cases[] = {
        {"the manifest trickles", "/PatchAssetInfo.json", 0},
        {"the signature trickles", "/PatchAssetInfo.json.sig", 0},
        {"the manifest is 429 for a day", "/PatchAssetInfo.json", 1},
        {"the manifest is never answered", "/PatchAssetInfo.json", 2},
        {"a file trickles", "/big.bin", 0},
        {"a file is 429 for a day", "/big.bin", 1},
        {"a file is never answered", "/big.bin", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        LogCapture log;
        Pacer pacer;
        PatchServer server;
        const std::string data = tmp / "data";
        fs::create_directories(data + "/Patch");
        WriteFile(data + "/Patch/old.txt", "the earlier version");
        server.Publish(1, 2, files);
        server.SetSignature(ed25519::Sign(key.privatePem, server.manifest()) + "\n");
        const std::string body = c.path == "/PatchAssetInfo.json"       ? server.manifest()
                                 : c.path == "/PatchAssetInfo.json.sig" ? ed25519::Sign(key.privatePem, server.manifest()) + "\n"
                                                                        : files.at(c.path.substr(1));
        server.On(c.path, c.how == 0 ? Trickle(pacer, body) : c.how == 1 ? TooManyRequests() : Silent(server));

        // The waits and stalls of a real device; only the bound is short.
        PatchUpdaterOptions o;
        o.server = server.base();
        o.dataDir = data;
        o.app.bigVersion = 1;
        o.app.assetVersion = 1;
        o.publicKey = key.publicHex;
        o.startBound = std::chrono::milliseconds(1000);
        {
            PatchUpdater up(o);
            up.Start();
            // A hang guard, not a measure of speed: without the bound each case holds for minutes.
            const bool ended = WaitUntil([&] { return !up.IsBusy(); }, std::chrono::seconds(15));
            EXPECT_TRUE(ended) << "still " << up.StateName();
            if (!ended) up.Cancel();
            pacer.End();
            server.loopback().Release();
            while (up.IsBusy()) WaitUntil([&] { return !up.IsBusy(); });
            if (ended) {
                EXPECT_EQ(up.state(), State::Failed);
                EXPECT_NE(up.error().find("a later start tries again"), std::string::npos) << up.error();
            }
        }
        EXPECT_EQ(Listing(data + "/Patch"), Digests({{"old.txt", "the earlier version"}}));

        // A later start, with the server well again.
        server.On(c.path, nullptr);
        PatchUpdater again(o);
        EXPECT_EQ(again.Run(), State::Switched) << again.error();
    }
}

}  // namespace
}  // namespace qor::test
