// The whole-version update in process against a patch set on 127.0.0.1: planning, staging,
// resuming, the switch, misbehaving servers, free space, recovery and the boot guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "assets/AssetFileManager.h"
#include "platform/engine/core/Trace.h"
#include "platform/engine/scene/Engine.h"
#include "profile/TraceCheck.h"
#include "support/TestSupport.h"
#include "update/PatchFiles_private.h"
#include "update/PatchServer.h"
#include "update/UpdateTestSupport.h"
#include "util/Ed25519.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using State = PatchUpdater::State;

// The base patch set covers a file in the hundreds of kilobytes, files in subfolders, and an empty
// file that must still be created although it has no bytes to fetch.
const std::map<std::string, std::string> kV2 = {
    {"Lua/lua_patch.pack", Pattern(300000)}, {"UI/Main.json", "{\"title\": \"v2\"}"}, {"empty.txt", ""}};

class PatchUpdaterTest : public ::testing::Test {
protected:
    std::string data(const std::string& rel = {}) const { return tmp_ / ("data/" + rel); }
    PatchUpdaterOptions options() const { return FastOptions(server_.base(), data()); }
    State Update() {
        PatchUpdater up(options());
        return up.Run();
    }
    // An update that cancels itself once `bytes` are written, leaving them staged.
    State RunCancelledAfter(std::uint64_t bytes) {
        auto o = options();
        PatchUpdater* running = nullptr;
        o.onWrite = [&](std::uint64_t written) {
            if (written >= bytes) running->Cancel();
        };
        PatchUpdater first(o);
        running = &first;
        return first.Run();
    }
    std::string UpdateError() {
        PatchUpdater up(options());
        EXPECT_EQ(up.Run(), State::Failed);
        return up.error();
    }

    TempDir tmp_;
    LogCapture log_;
    PatchServer server_;
};

TEST_F(PatchUpdaterTest, AFirstUpdateIsStagedVerifiedAndSwitchedInWhole) {
    fs::create_directories(data());
    server_.Publish(1, 2, kV2);
    PatchUpdater up(options());
    EXPECT_EQ(up.Run(), State::Switched) << up.error();
    // With no patch installed, the starting version is the app's own asset version, which
    // FastOptions sets to 1.
    EXPECT_EQ(up.fromVersion(), 1);
    EXPECT_EQ(up.toVersion(), 2);
    EXPECT_EQ(up.progress().filesDone, 3);
    EXPECT_EQ(up.progress().bytesDone, up.progress().bytesTotal);
    // The comparison covers the whole live folder, manifest included, so a leftover or missing
    // file fails it as much as a wrong digest.
    EXPECT_EQ(Listing(data("Patch")), Installed(kV2, server_.manifest()));
    EXPECT_FALSE(fs::exists(data("Patch.next")));
    // There was no Patch folder before, so the switch had nothing to keep as the previous version.
    EXPECT_FALSE(fs::exists(data("Patch.prev")));
    // A switched version stays on probation until MarkBootGood reports a good start.
    EXPECT_NE(ReadFile(data("Patch.state")).find("state=probation"), std::string::npos);

    // Nothing newer: one manifest request, no file fetched.
    const size_t before = server_.seen().size();
    // The new updater is again given app version 1, so it can only know that version 2 is
    // installed from what the first run left in the data folder.
    EXPECT_EQ(Update(), State::UpToDate);
    ASSERT_EQ(server_.seen().size(), before + 1);
    EXPECT_EQ(server_.seen().back().path, "/PatchAssetInfo.json");
}

TEST_F(PatchUpdaterTest, AnUpdateOverAnEarlierPatchFetchesOnlyWhatChangedAndKeepsThePreviousVersion) {
    server_.Publish(1, 2, kV2);
    ASSERT_EQ(Update(), State::Switched);
    const auto v2 = Installed(kV2, server_.manifest());
    PatchUpdater::MarkBootGood(data());

    auto v3 = kV2;
    // Both texts are 15 bytes long, so comparing sizes would miss the change and only the digest
    // in the manifest shows it.
    v3["UI/Main.json"] = "{\"title\": \"v3\"}";  // a changed file of unchanged size
    v3.erase("empty.txt");
    v3["UI/New.json"] = "{}";
    // Publish stamps version 3 on each entry, the unchanged Lua pack too. The pack must still not
    // be fetched, so a newer "ver" alone is no reason to download a file.
    server_.Publish(1, 3, v3);
    const size_t before = server_.seen().size();
    ASSERT_EQ(Update(), State::Switched);
    EXPECT_EQ(Listing(data("Patch")), Installed(v3, server_.manifest()));
    EXPECT_EQ(Listing(data("Patch.prev")), v2);  // digests already
    std::vector<std::string> fetched;
    for (size_t i = before; i < server_.seen().size(); ++i) fetched.push_back(server_.seen()[i].path);
    // Sorting from begin() + 1 needs at least one element, so an empty list has to stop the test
    // here.
    ASSERT_FALSE(fetched.empty());
    std::sort(fetched.begin() + 1, fetched.end());  // the manifest first; the files several at once
    EXPECT_EQ(fetched, (std::vector<std::string>{"/PatchAssetInfo.json", "/UI/Main.json", "/UI/New.json"}));

    // Probation ends with a good start, and the previous version goes.
    PatchUpdater::MarkBootGood(data());
    EXPECT_FALSE(fs::exists(data("Patch.prev")));
}

// A staged file that is a link to the live one (a stop right after linking it, before the journal
// says so) is replaced, never written through: the live version stays as it was.
TEST_F(PatchUpdaterTest, AStagedLinkToALiveFileIsNeverWrittenThrough) {
    server_.Publish(1, 2, kV2);
    ASSERT_EQ(Update(), State::Switched);
    PatchUpdater::MarkBootGood(data());
    const auto v2 = Listing(data("Patch"));
    fs::create_directories(data("Patch.next/UI"));
    // Both names now share one file on disk. Opening the staged name and writing the v3 text into
    // it would change the live file as well.
    fs::create_hard_link(data("Patch/UI/Main.json"), data("Patch.next/UI/Main.json"));
    auto v3 = kV2;
    v3["UI/Main.json"] = "{\"title\": \"v3\"}";
    server_.Publish(1, 3, v3);
    ASSERT_EQ(Update(), State::Switched);
    EXPECT_EQ(Listing(data("Patch")), Installed(v3, server_.manifest()));
    // The live folder became Patch.prev in the switch, so a write through the link would show up
    // here as a changed digest.
    EXPECT_EQ(Listing(data("Patch.prev")), v2);
}

// Files are fetched on several connections at once: each file answer waits (bounded) until a
// second file request is in flight, which a one-at-a-time updater never makes.
TEST_F(PatchUpdaterTest, FilesAreFetchedSeveralAtOnce) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 6; ++i) files["f" + std::to_string(i)] = Pattern(1000 + i);
    server_.Publish(1, 2, files);
    std::mutex m;
    std::condition_variable cv;
    int inFlight = 0, most = 0;
    for (const auto& [name, bytes] : files) {
        // The handlers use the locals above by reference while server_ outlives them, so requests
        // for these paths must be over before the test body ends.
        server_.On("/" + name, [&](const httplib::Request&, httplib::Response&, int) {
            std::unique_lock lock(m);
            most = std::max(most, ++inFlight);
            cv.notify_all();
            // Waiting releases the mutex, which lets a second handler enter and raise the count to
            // 2. Because `most` never goes down, later handlers pass straight through, even when
            // the last file is requested alone.
            cv.wait_for(lock, std::chrono::seconds(5), [&] { return most >= 2; });
            --inFlight;
            return false;  // then served as usual
        });
    }
    ASSERT_EQ(Update(), State::Switched);
    EXPECT_GE(most, 2);
    EXPECT_EQ(Listing(data("Patch")), Installed(files, server_.manifest()));
}

// Under a trace, the update's work shows on its own threads: the worker's plan and staging, a
// span per fetched file naming it, the digest checks, the switch on the caller's thread.
TEST_F(PatchUpdaterTest, ItsWorkIsTracedOnTheThreadsThatDoIt) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 4; ++i) files["f" + std::to_string(i)] = Pattern(1000 + i);
    server_.Publish(1, 2, files);
    const std::string path = tmp_ / "update.json";
    engine::trace::Start(path);
    const State end = Update();
    ASSERT_TRUE(engine::trace::Stop());
    ASSERT_EQ(end, State::Switched);
    const ReadTrace t = CheckTrace(path);
    for (const char* span : {"Hot update", "Plan", "Stage", "Check digests", "Switch"})
        EXPECT_GE(CountSpans(t, "update", span), 1u) << span;
    EXPECT_EQ(CountSpans(t, "update", "Fetch"), files.size());
    for (const char* thread : {"main", "hot update", "hot update: digests"})
        EXPECT_TRUE(t.threadNames.contains(thread)) << thread;
    EXPECT_EQ(t.frames.size(), 0u);
}

TEST_F(PatchUpdaterTest, AStoppedUpdateResumesFromTheStagedBytes) {
    const std::map<std::string, std::string> big = {{"big.bin", Pattern(3 << 20)}};
    server_.Publish(1, 2, big);
    EXPECT_EQ(RunCancelledAfter(1 << 20), State::Cancelled);
    const auto staged = fs::file_size(data("Patch.next/big.bin"));
    ASSERT_GE(staged, 1u << 20);
    EXPECT_FALSE(fs::exists(data("Patch")));

    ASSERT_EQ(Update(), State::Switched);
    EXPECT_EQ(Listing(data("Patch")), Installed(big, server_.manifest()));
    EXPECT_EQ(server_.seen().back().range, "bytes=" + std::to_string(staged) + "-");
}

// The digest of a resumed file covers the bytes staged before it as they are on disk, not as
// they were written: staged bytes damaged between two runs (a byte flipped, or the staged part
// cut shorter) make the file come again from its start, and the version ends byte-identical.
TEST_F(PatchUpdaterTest, DamagedStagedBytesOfAResumedFileAreCaught) {
    const std::map<std::string, std::string> big = {{"big.bin", Pattern(3 << 20)}};
    for (const bool flip : {true, false}) {
        SCOPED_TRACE(flip ? "a byte flipped" : "cut shorter");
        fs::remove_all(data());
        server_.Publish(1, 2, big);
        ASSERT_EQ(RunCancelledAfter(1 << 20), State::Cancelled);
        const std::string staged = data("Patch.next/big.bin");
        const auto size = fs::file_size(staged);
        ASSERT_GE(size, 1u << 20);
        std::string bytes = ReadFile(staged);
        if (flip) bytes[1000] = static_cast<char>(bytes[1000] ^ 0x5A);
        else bytes = bytes.substr(0, bytes.size() - 10) + std::string(10, 'x');  // its end replaced
        WriteFile(staged, bytes);

        const size_t from = server_.seen().size();
        ASSERT_EQ(Update(), State::Switched);
        EXPECT_EQ(Listing(data("Patch")), Installed(big, server_.manifest()));
        const auto seen = server_.seen();
        std::vector<std::string> ranges;
        for (size_t i = from; i < seen.size(); ++i)
            if (seen[i].path.ends_with("big.bin")) ranges.push_back(seen[i].range);
        EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=" + std::to_string(size) + "-", ""}));
    }
}

TEST_F(PatchUpdaterTest, AChangedFileOrAServerWithoutRangesRestartsTheFileFromZero) {
    const std::map<std::string, std::string> big = {{"big.bin", Pattern(2 << 20)}};
    for (const bool changed : {true, false}) {
        SCOPED_TRACE(changed ? "changed on the server" : "no ranges");
        fs::remove_all(data());
        server_.Publish(1, 2, big);
        server_.NoRanges(!changed);
        ASSERT_EQ(RunCancelledAfter(512 << 10), State::Cancelled);
        if (changed) server_.SetFile("big.bin", big.at("big.bin"));  // same bytes, a new identity
        ASSERT_EQ(Update(), State::Switched);
        EXPECT_EQ(Listing(data("Patch")), Installed(big, server_.manifest()));
    }
    server_.NoRanges(false);
}

// A server that misbehaves: the update ends as the case says, and a failure leaves the data
// folder's live version as it was.
TEST_F(PatchUpdaterTest, MisbehavingServers) {
    const std::map<std::string, std::string> files = {{"a.txt", "alpha"}, {"b.bin", Pattern(100000)}};
    struct Case {
        const char* name;
        // Runs after the normal set is published, so a file changed here no longer fits the
        // manifest, unless the case publishes again.
        std::function<void(PatchServer&)> setup;
        State end;
        const char* error;  // a fragment of the error; "" when it succeeds
    };
    // Builds a handler that gives the same answer on every call, so retrying does not help. The
    // handler copies status and body because it outlives this call.
    auto answer = [](int status, std::string body = {}) {
        return [=](const httplib::Request&, httplib::Response& res, int) {
            res.status = status;
            res.set_content(body, "text/plain");
            return true;
        };
    };
    // The first case serves 100000 bytes taken one byte further into the pattern: the announced
    // size is right and only the digest can tell. The case with 400000 bytes must instead fail on
    // length, against the 100000 announced.
    const std::vector<Case> cases = {
        {"wrong bytes of the right length",
         [&](PatchServer& s) { s.SetFile("b.bin", Pattern(100001).substr(1)); }, State::Failed, "digest stays"},
        {"truncated manifest", [&](PatchServer& s) { s.SetManifest(s.manifest().substr(0, 40)); }, State::Failed,
         "PatchAssetInfo.json"},
        {"trailing garbage", [&](PatchServer& s) { s.SetManifest(s.manifest() + "}{garbage"); }, State::Failed,
         "PatchAssetInfo.json"},
        {"asset version 2.5",
         [&](PatchServer& s) {
             std::string m = s.manifest();
             // The searched text is 17 characters long, so the replacement swaps exactly that
             // member. A fraction must be refused, not cut down to 2.
             m.replace(m.find("\"assetVersion\": 2"), 17, "\"assetVersion\": 2.5");
             s.SetManifest(m);
         },
         State::Failed, "assetVersion"},
        {"a name leaving the folder", [&](PatchServer& s) { s.Publish(1, 2, {{"../evil.lua", "x"}}); }, State::Failed,
         "is not one the patch folder can hold"},
        {"another big version", [&](PatchServer& s) { s.Publish(7, 2, files); }, State::Failed, "big version 7"},
        {"404 for a file", [&](PatchServer& s) { s.On("/a.txt", answer(404)); }, State::Failed, "HTTP 404"},
        {"500 then success",
         [&](PatchServer& s) {
             // The server counts calls per path from 1, so the first request fails and the second
             // falls through to the normal answer, within the three attempts that FastOptions
             // allows.
             s.On("/b.bin", [](const httplib::Request&, httplib::Response& res, int call) {
                 if (call > 1) return false;
                 res.status = 500;
                 return true;
             });
         },
         State::Switched, ""},
        {"429 with Retry-After",
         [&](PatchServer& s) {
             s.On("/PatchAssetInfo.json", [](const httplib::Request&, httplib::Response& res, int call) {
                 if (call > 1) return false;
                 res.status = 429;
                 // Zero seconds lets the updater retry at once, which keeps the test quick.
                 res.set_header("Retry-After", "0");
                 return true;
             });
         },
         State::Switched, ""},
        {"500 for ever", [&](PatchServer& s) { s.On("/b.bin", answer(503)); }, State::Failed, "gave up after 3 tries"},
        {"a redirect loop",
         [&](PatchServer& s) {
             s.On("/a.txt", [](const httplib::Request&, httplib::Response& res, int) {
                 // The target is the path itself, so following redirects without a limit would
                 // never end.
                 res.set_redirect("/a.txt");
                 return true;
             });
         },
         State::Failed, "a.txt"},
        {"a body far larger than announced", [&](PatchServer& s) { s.SetFile("b.bin", Pattern(400000)); }, State::Failed,
         "more than the 100000 bytes"},
        {"a stall, then success",
         [&](PatchServer& s) {
             s.On("/b.bin", [&s](const httplib::Request&, httplib::Response& res, int call) {
                 if (call > 1) return false;
                 // The answer announces 100000 bytes and then sends none while Hold() blocks. The
                 // updater has to give up on this attempt by its own stall limit of one second and
                 // ask again; the second call is served normally.
                 res.set_content_provider(100000, "application/octet-stream",
                                          [&s](size_t, size_t, httplib::DataSink&) {
                                              s.loopback().Hold();
                                              return false;
                                          });
                 return true;
             });
         },
         State::Switched, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::create_directories(data("Patch"));
        // An earlier version is in place for each case, so a failure can be shown to leave it
        // untouched and a success to replace it whole, old.txt included.
        WriteFile(data("Patch/old.txt"), "the earlier version");
        // A server per case keeps handlers and call counts from carrying over. The options below
        // are therefore built from its address and not from the fixture's server_.
        PatchServer server;
        server.Publish(1, 2, files);
        c.setup(server);
        PatchUpdater up(FastOptions(server.base(), data()));
        EXPECT_EQ(up.Run(), c.end) << up.error();
        if (c.end == State::Failed) {
            EXPECT_NE(up.error().find(c.error), std::string::npos) << up.error();
            EXPECT_EQ(Listing(data("Patch")), Digests({{"old.txt", "the earlier version"}}));
        } else {
            EXPECT_EQ(Listing(data("Patch")), Installed(files, server.manifest()));
        }
        // Lets a held answer finish before the server's destructor joins its threads.
        server.loopback().Release();
    }
}

// A content-addressed patch set: each file fetched at its listed address, none by its name,
// and the live folder holds the files at their names with the manifest as served.
TEST_F(PatchUpdaterTest, AContentLayoutIsFetchedByItsListedAddresses) {
    server_.Publish(1, 2, kV2, "", PatchServer::Layout::Content);
    ASSERT_EQ(Update(), State::Switched);
    EXPECT_EQ(Listing(data("Patch")), Installed(kV2, server_.manifest()));
    for (const auto& [name, bytes] : kV2) {
        EXPECT_EQ(server_.count("/" + PatchServer::ContentUrl(name, bytes)), bytes.empty() ? 0 : 1) << name;
        EXPECT_EQ(server_.count("/" + name), 0) << name;
    }
    PatchUpdater::MarkBootGood(data());

    // Back to a flat set (one made before urls): fetched by name, the unchanged files linked.
    auto v3 = kV2;
    v3["UI/Main.json"] = "{\"title\": \"v3\"}";
    server_.Publish(1, 3, v3);
    ASSERT_EQ(Update(), State::Switched);
    EXPECT_EQ(Listing(data("Patch")), Installed(v3, server_.manifest()));
    EXPECT_EQ(server_.count("/UI/Main.json"), 1);
    EXPECT_EQ(server_.count("/Lua/lua_patch.pack"), 0);
}

// Addresses that would leave the server's base, or read as something else in a URL, are refused
// before any file is fetched.
TEST_F(PatchUpdaterTest, AListedAddressMustStayBelowTheServer) {
    const auto JsonText = [](std::string text) {  // the one character of the table JSON escapes
        for (size_t at = 0; (at = text.find('\\', at)) != std::string::npos; at += 2) text.insert(at, 1, '\\');
        return text;
    };
    for (const char* url : {"../b.bin", "/b.bin", "http://elsewhere/b.bin", "files//b.bin", "files/./b.bin",
                            "files/b.bin/", "b.bin?x=1", "b.bin#x", "%2e%2e/b.bin", "a\\b.bin", "files/a b.bin"}) {
        SCOPED_TRACE(url);
        fs::remove_all(data());
        server_.SetFile("b.bin", "bytes");
        server_.SetManifest(fmt::format(
            R"({{"bigVersion": 1, "assetVersion": 2, "details": [{{"name": "b.bin", "md5": "{}", "size": 5, "ver": 2, "url": "{}"}}]}})",
            SystemExt::MD5Helper::ComputeHash(std::string_view("bytes")), JsonText(url)));
        const size_t before = server_.seen().size();
        EXPECT_NE(UpdateError().find("is not a place below the update server"), std::string::npos);
        EXPECT_EQ(server_.seen().size(), before + 1);  // the manifest only
        EXPECT_FALSE(fs::exists(data("Patch")));
    }
}

// A cache that still serves another version's bytes at a file's address (same size, shorter or
// longer) for its first requests: the update fetches again after a wait and converges. One that
// keeps doing so ends the update with "try again later" after a few whole fetches, never marks
// the version bad, and the next start, once the cache has caught up, takes it.
TEST_F(PatchUpdaterTest, StaleCachedBytesAreRetriedThenLeftForALaterStart) {
    const std::map<std::string, std::string> files = {{"a.txt", "alpha"}, {"b.bin", Pattern(100000)}};
    const std::string path = "/" + PatchServer::ContentUrl("b.bin", files.at("b.bin"));
    struct Case {
        const char* name;
        std::string stale;
        int staleRequests;
        const char* error;  // a fragment of the error; "" when the update succeeds
    };
    const std::vector<Case> cases = {
        {"other bytes, same size, twice", Pattern(100001).substr(1), 2, ""},
        {"a shorter copy, twice", Pattern(60000), 2, ""},
        {"other bytes, same size, for ever", Pattern(100001).substr(1), 1000, "the digest stays"},
        {"a shorter copy, for ever", Pattern(60000), 1000, "ends after 60000 of the 100000 bytes"},
        {"a longer copy, for ever", Pattern(140000), 1000, "more than the 100000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        PatchServer server;
        server.Publish(1, 2, files, "", PatchServer::Layout::Content);
        server.On(path, [&](const httplib::Request&, httplib::Response& res, int call) {
            if (call > c.staleRequests) return false;
            res.set_header("ETag", "\"stale\"");
            res.set_content(c.stale, "application/octet-stream");
            return true;
        });
        PatchUpdater up(FastOptions(server.base(), data()));
        const State end = up.Run();
        if (!*c.error) {
            EXPECT_EQ(end, State::Switched) << up.error();
            EXPECT_EQ(Listing(data("Patch")), Installed(files, server.manifest()));
            continue;
        }
        EXPECT_EQ(end, State::Failed);
        EXPECT_NE(up.error().find(c.error), std::string::npos) << up.error();
        EXPECT_NE(up.error().find("try again later"), std::string::npos) << up.error();
        EXPECT_LE(server.count(path), 3);  // a few whole fetches, not one per try of every kind
        EXPECT_FALSE(fs::exists(data("Patch")));
        EXPECT_FALSE(fs::exists(data("Patch.state")) && ReadFile(data("Patch.state")).find("rejected") != std::string::npos);
        server.On(path, {});  // the cache has caught up
        PatchUpdater later(FastOptions(server.base(), data()));
        EXPECT_EQ(later.Run(), State::Switched) << later.error();
        EXPECT_EQ(Listing(data("Patch")), Installed(files, server.manifest()));
    }
}

TEST_F(PatchUpdaterTest, TooLittleFreeSpaceIsAClearResultAndTouchesNothing) {
    server_.Publish(1, 2, {{"big.bin", Pattern(3 << 20)}});
    auto o = options();
    // The reported 5 MiB would hold the 3 MiB file itself, yet the updater asks for 7 MiB, so
    // comparing with the download size alone would let this update through.
    o.freeSpace = [](const std::string&) { return std::optional<std::uint64_t>(5 << 20); };
    PatchUpdater up(o);
    EXPECT_EQ(up.Run(), State::Failed);
    EXPECT_EQ(up.error(), "needs 7 MiB, 5 MiB free");
    // The space check comes before the staging folder is made and before any file is requested.
    EXPECT_FALSE(fs::exists(data("Patch.next")));
    EXPECT_EQ(server_.count("/big.bin"), 0);
}

TEST_F(PatchUpdaterTest, OlderAndRejectedVersionsAreFollowedOnlyWhenTheServerSaysSo) {
    server_.Publish(1, 3, kV2);
    ASSERT_EQ(Update(), State::Switched);
    server_.Publish(1, 2, kV2);
    EXPECT_EQ(Update(), State::UpToDate);  // an older version without "downgrade"
    // The extra text starts with a comma because it is placed after the details array in the
    // manifest object. The set has a single file, so the listing also proves that nothing of
    // version 3 is left behind.
    server_.Publish(1, 2, {{"UI/Main.json", "{}"}}, R"(, "downgrade": true)");
    EXPECT_EQ(Update(), State::Switched);
    EXPECT_EQ(Listing(data("Patch")), Installed({{"UI/Main.json", "{}"}}, server_.manifest()));

    // A version rolled back is not fetched again; a newer one is.
    update_private::SwitchRecord rec;
    // Replaces the record left by the switch with one that only names version 4 as rejected.
    // Version 2 is live, so 4 would otherwise count as newer and be fetched, while 5 is not held
    // back.
    rec.rejected = 4;
    rec.Write(data("Patch.state"));
    server_.Publish(1, 4, kV2);
    EXPECT_EQ(Update(), State::UpToDate);
    server_.Publish(1, 5, kV2);
    EXPECT_EQ(Update(), State::Switched);
}

TEST_F(PatchUpdaterTest, WithAKeyOnlyAManifestSignedByItIsTaken) {
    const auto key = ed25519::Generate(), other = ed25519::Generate();
    server_.Publish(1, 2, kV2);
    auto o = options();
    // Setting a key is what makes a signature compulsory; the other tests leave it out and accept
    // unsigned manifests.
    o.publicKey = key.publicHex;
    struct Case {
        const char* name;
        std::string signature;
        const char* error;
    };
    // The signatures cover the manifest text as published above, so publishing again after this
    // point would make even the right one fail. The last case uses the right key on a text that is
    // one space longer.
    const std::vector<Case> cases = {
        {"unsigned", "", "the manifest is not signed"},
        {"signed with another key", ed25519::Sign(other.privatePem, server_.manifest()) + "\n",
         "signature does not match this build's key"},
        {"a signature of other text", ed25519::Sign(key.privatePem, server_.manifest() + " ") + "\n",
         "signature does not match this build's key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With an empty signature the server answers 404 for the .sig file, which is how an
        // unsigned patch set looks to the updater.
        server_.SetSignature(c.signature);
        PatchUpdater up(o);
        EXPECT_EQ(up.Run(), State::Failed);
        EXPECT_NE(up.error().find(c.error), std::string::npos) << up.error();
        // A refused manifest must stop the run before anything is planned, so there is neither a
        // staging folder nor a file request.
        EXPECT_FALSE(fs::exists(data("Patch.next")));
        EXPECT_EQ(server_.count("/UI/Main.json"), 0);  // nothing fetched
    }
    server_.SetSignature(ed25519::Sign(key.privatePem, server_.manifest()) + "\n");
    PatchUpdater up(o);
    EXPECT_EQ(up.Run(), State::Switched) << up.error();
    EXPECT_TRUE(up.signatureChecked());
    // The signature is kept beside the manifest in the live folder. Installed() does not list it,
    // so this test checks for the file alone.
    EXPECT_TRUE(fs::exists(data("Patch/PatchAssetInfo.json.sig")));
}

// The scripts' updater checks manifests with the build's key when it has one, else with the key
// file of the application package; a key file in the data folder is never taken.
TEST_F(PatchUpdaterTest, TheScriptsUpdaterTakesTheCompiledKeyThenThePackagesNeverTheDataFolders) {
    engine::Engine engine(engine::EngineConfig{tmp_ / "app", data()});
    const auto compiled = ed25519::Generate(), packaged = ed25519::Generate();
    const std::string file = PatchUpdater::kPackagedKeyFile;
    WriteFile(data(file), packaged.publicHex + "\n");
    WriteFile(data("Patch/" + file), packaged.publicHex + "\n");
    EXPECT_EQ(PatchUpdater::ChoosePublicKey(""), "");
    WriteFile(tmp_ / ("app/" + file), packaged.publicHex + "\n");
    EXPECT_EQ(PatchUpdater::ChoosePublicKey(compiled.publicHex), compiled.publicHex);
    EXPECT_EQ(PatchUpdater::ChoosePublicKey(""), packaged.publicHex);

    // Through the scripts' constructor: an unsigned manifest is refused, a signed one taken.
    fs::remove_all(data());
    fs::create_directories(data());
    WriteFile(tmp_ / "app/Version.json", R"({"bigVersion": 1, "assetVersion": 1, "appVersion": 1, "appGit": "g"})");
    WriteFile(tmp_ / "app/AssetPackInfo.json", R"({"inAppPacks": [], "packs": []})");
    AssetFileManager::Init();
    struct Drop {
        ~Drop() { AssetFileManager::Destroy(); }
    } drop;
    server_.Publish(1, 2, kV2);
    {
        PatchUpdater up(server_.base());
        EXPECT_EQ(up.Run(), State::Failed);
        EXPECT_NE(up.error().find("the manifest is not signed"), std::string::npos) << up.error();
    }
    server_.SetSignature(ed25519::Sign(packaged.privatePem, server_.manifest()) + "\n");
    {
        PatchUpdater up(server_.base());
        EXPECT_EQ(up.Run(), State::Switched) << up.error();
        EXPECT_TRUE(up.signatureChecked());
    }

    WriteFile(tmp_ / ("app/" + file), packaged.privatePem);  // the wrong file of the pair
    try {
        PatchUpdater::ChoosePublicKey("");
        ADD_FAILURE() << "a private key taken for the public one";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("UpdateKey.pub holds no public key"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("qorpack app --update-key KEY.pub"), std::string::npos) << e.what();
    }
}

// The start-up recovery over what a switch or a rollback cut short leaves on disk.
TEST_F(PatchUpdaterTest, RecoveryFinishesWhatWasCutShort) {
    using update_private::SwitchRecord;
    using Phase = SwitchRecord::Phase;
    const std::map<std::string, std::string> oldFiles = {{"PatchAssetInfo.json", "old"}, {"a", "old a"}};
    const std::map<std::string, std::string> newFiles = {{"PatchAssetInfo.json", "new"}, {"a", "new a"}};
    struct Case {
        const char* name;
        Phase phase;
        // Starts already counted for the version on probation when recovery runs. One leaves it in
        // place, two make recovery go back.
        int starts;
        bool prev;                   // the record says Patch.prev/ holds the version before
        std::vector<const char*> on; // folders present: live, next, prev
        const char* live;            // what Patch/ holds afterwards: "old", "new" or "" (none)
        Phase after;
    };
    // A switch renames Patch to Patch.prev and then Patch.next to Patch, so the folders present
    // show how far it got. Recovery completes it forwards from each point. Going back happens only
    // after two failed starts or when a rollback had already begun; without a previous version,
    // Patch/ then ends up holding nothing.
    const std::vector<Case> cases = {
        {"switch before the first rename", Phase::Switching, 0, true, {"live:old", "next:new"}, "new", Phase::Probation},
        {"switch between the renames", Phase::Switching, 0, true, {"prev:old", "next:new"}, "new", Phase::Probation},
        {"switch after both renames", Phase::Switching, 0, true, {"prev:old", "live:new"}, "new", Phase::Probation},
        {"a first switch cut short", Phase::Switching, 0, false, {"next:new"}, "new", Phase::Probation},
        {"probation, a first failed start", Phase::Probation, 1, true, {"prev:old", "live:new"}, "new", Phase::Probation},
        {"probation, two failed starts", Phase::Probation, 2, true, {"prev:old", "live:new"}, "old", Phase::Good},
        {"two failed starts of a first patch", Phase::Probation, 2, false, {"live:new"}, "", Phase::Good},
        {"rollback between its renames", Phase::Rollback, 2, true, {"prev:old"}, "old", Phase::Good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::create_directories(data());
        for (const std::string on : c.on) {
            // Splits an entry at its colon: "prev:old" fills Patch.prev with the old files.
            const std::string folder = on.substr(0, on.find(':')), which = on.substr(on.find(':') + 1);
            const std::string dir = folder == "live" ? "Patch" : folder == "next" ? "Patch.next" : "Patch.prev";
            for (const auto& [name, bytes] : which == "old" ? oldFiles : newFiles) WriteFile(data(dir + "/" + name), bytes);
        }
        SwitchRecord rec;
        rec.phase = c.phase;
        rec.version = 3;
        rec.prev = c.prev;
        rec.starts = c.starts;
        rec.Write(data("Patch.state"));
        PatchUpdater::Recover(data());
        const std::string live = c.live;
        // Listing() returns an empty map for a missing folder, which matches the empty map
        // expected when no version remains.
        const auto expected = live.empty() ? std::map<std::string, std::string>{}
                                           : Digests(live == "old" ? oldFiles : newFiles);
        EXPECT_EQ(Listing(data("Patch")), expected);
        EXPECT_FALSE(fs::exists(data("Patch.next")));
        const SwitchRecord now = SwitchRecord::Read(data("Patch.state"));
        EXPECT_EQ(now.phase, c.after);
        // Here Good is reached only by going back, and the abandoned version 3 must then be
        // recorded as rejected so that later updates do not fetch it again.
        if (c.after == Phase::Good) {
            EXPECT_EQ(now.rejected, 3);
        }
    }
}

}  // namespace
}  // namespace qor::test
