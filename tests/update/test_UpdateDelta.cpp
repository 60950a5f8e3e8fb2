// Updates by delta: a changed file comes as a small delta from the version the device holds (its
// patch folder's, or its application package's), and every way a delta can fail ends on the
// right file, fetched whole, with one log line saying why.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include <fmt/format.h>

#include "pack/QorFilePacker.h"
#include "support/TestSupport.h"
#include "update/PatchServer.h"
#include "update/UpdateTestSupport.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using State = PatchUpdater::State;
// The tests build whole-file addresses with ContentUrl, so the versions they publish must use this
// layout or the request counts would look at the wrong paths.
constexpr auto kContent = PatchServer::Layout::Content;

// Incompressible bytes: what a delta saves comes from the version the device holds.
std::string Noise(size_t n, unsigned seed) {
    // The generator's sequence is fixed by its seed, so the same length and seed give the same
    // bytes on every run, and another seed gives unrelated bytes.
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

// `old` with one stretch replaced: a texture or a level edited in place.
std::string Edited(std::string old, unsigned seed) {
    // The length stays the same as long as 4000 bytes follow the one-third mark. For 600000 bytes,
    // offsets 200000 to 203999 are replaced.
    old.replace(old.size() / 3, 4000, Noise(4000, seed));
    return old;
}

// Must stay above kV2 and kV3: both are built from it, and constants in one source file are
// initialised in the order they are defined.
const std::string kBig = Noise(600000, 1);
const std::map<std::string, std::string> kV2 = {{"Big/map.bin", kBig}, {"UI/Main.json", "{\"title\": \"v2\"}"}};
// Both files differ from kV2, but the tests publish a delta for the big one alone, so the small
// one has to come whole.
const std::map<std::string, std::string> kV3 = {{"Big/map.bin", Edited(kBig, 2)}, {"UI/Main.json", "{\"title\": \"v3\"}"}};

// Runs the updater in this process against a local server, with the device's data folder and
// application package side by side in one temporary folder. State passes from one update to the
// next through the data folder, because each run builds a new updater.
class UpdateDelta : public ::testing::Test {
public:  // the cases' lambdas reach the fixture
    std::string data(const std::string& rel = {}) const { return tmp_ / ("data/" + rel); }
    std::string app(const std::string& rel = {}) const { return tmp_ / ("app/" + rel); }
    PatchUpdaterOptions options() const {
        PatchUpdaterOptions o = FastOptions(server_.base(), data());
        o.appDir = app();
        return o;
    }
    // Gives an empty string on a switch to the new version and otherwise the error with the
    // state's name, so that comparing with "" prints the cause of a failure.
    std::string Update() {
        PatchUpdater up(options());
        const State s = up.Run();
        return s == State::Switched ? "" : up.error() + " (" + up.StateName() + ")";
    }
    // Puts version 2 on the device whole, without deltas, and marks it as started well. The log is
    // cleared last so that Lines() counts what the next update writes. The return type must stay
    // void, because ASSERT_EQ returns from the function.
    void InstallV2() {
        server_.Publish(1, 2, kV2, "", kContent);
        ASSERT_EQ(Update(), "");
        PatchUpdater::MarkBootGood(data());
        log_.clear();
    }
    // Log lines that mention `fragment`.
    size_t Lines(std::string_view fragment) const {
        // Counts lines, not occurrences: a line holding the fragment twice adds one.
        const auto lines = log_.lines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const LogLine& l) {
            return l.text.find(fragment) != std::string::npos;
        }));
    }
    std::string Seen() const {
        std::string all;
        for (const SeenRequest& r : server_.seen()) all += r.path + " ";
        return all;
    }

    TempDir tmp_;
    LogCapture log_;
    PatchServer server_;
};

TEST_F(UpdateDelta, AChangedFileComesAsASmallDeltaFromTheLiveVersion) {
    InstallV2();
    server_.Publish(1, 3, kV3, "", kContent, {{"Big/map.bin", {{kV2.at("Big/map.bin")}}}});
    // The server's totals already include the installation of version 2, so both are noted here
    // and the checks below use differences.
    const std::uint64_t before = server_.bodyBytes();
    const size_t requests = server_.seen().size();
    ASSERT_EQ(Update(), "");
    EXPECT_EQ(Listing(data("Patch")), Installed(kV3, server_.manifest()));  // nothing but the version's files
    // What remains is the delta and the 15 bytes of UI/Main.json. The limit is 600000 / 20 = 30000
    // bytes, well above the 4000 edited ones and far below the whole file.
    const std::uint64_t fetched = server_.bodyBytes() - before - server_.manifest().size();
    EXPECT_LT(fetched, kBig.size() / 20) << Seen();
    EXPECT_EQ(server_.count("/" + PatchServer::ContentUrl("Big/map.bin", kV3.at("Big/map.bin"))), 0);
    EXPECT_EQ(server_.count("/" + server_.deltaUrl("Big/map.bin", kV2.at("Big/map.bin"))), 1);
    EXPECT_EQ(server_.seen().size(), requests + 3);  // the manifest, the delta, the small file whole
    EXPECT_EQ(Lines("Big/map.bin by delta from the live file"), 1u);
    EXPECT_EQ(Lines("the whole file is fetched"), 0u);
    EXPECT_FALSE(fs::exists(data("Patch.next")));
}

// An update stopped while its delta downloads goes on from the delta's staged bytes.
TEST_F(UpdateDelta, AnInterruptedDeltaResumesFromItsStagedBytes) {
    InstallV2();
    std::map<std::string, std::string> v3 = kV3;
    // The inserted noise cannot be compressed or copied from the old version, so the delta carries
    // about 300000 bytes for a 900000-byte file: enough to be stopped midway, yet still smaller
    // than the file.
    v3["Big/map.bin"] = kBig.substr(0, 200000) + Noise(300000, 11) + kBig.substr(200000);  // a large delta
    server_.Publish(1, 3, v3, "", kContent, {{"Big/map.bin", {{kBig}}}});
    const std::string url = "/" + server_.deltaUrl("Big/map.bin", kBig);
    {
        PatchUpdaterOptions o = options();
        // With downloads one at a time, and the other file only 15 bytes long, a count past 100000
        // is reached while the delta is coming in.
        o.connections = 1;
        // The callback has to be in the options before the updater exists, so it captures this
        // pointer by reference and does nothing until the pointer is set.
        PatchUpdater* running = nullptr;
        o.onWrite = [&](std::uint64_t written) {
            if (written > 100000 && running) running->Cancel();
        };
        PatchUpdater up(o);
        running = &up;
        EXPECT_EQ(up.Run(), State::Cancelled) << up.error();
    }
    const auto staged = fs::file_size(data("Patch.next/Big/map.bin.delta.tmp"));
    // Above the cancel threshold and below the noise the delta must carry, so the staged delta is
    // known to be partial. Otherwise the resume below would prove nothing.
    ASSERT_GT(staged, 100000u);
    ASSERT_LT(staged, 300000u);
    ASSERT_EQ(Update(), "");
    EXPECT_EQ(Listing(data("Patch")), Installed(v3, server_.manifest()));
    // Later matches overwrite earlier ones, leaving the range of the last request for the delta,
    // which is the resumed one.
    std::string range;
    for (const SeenRequest& r : server_.seen())
        if (r.path == url) range = r.range;
    EXPECT_EQ(range, "bytes=" + std::to_string(staged) + "-");
    EXPECT_EQ(server_.count(url), 2);
}

// Each way a delta fails: the whole file is fetched, the version is right, and one line says why.
TEST_F(UpdateDelta, AFailedDeltaFallsBackToTheWholeFileWithOneLine) {
    const std::string v2Big = kV2.at("Big/map.bin"), v3Big = kV3.at("Big/map.bin");
    struct Case {
        const char* what;
        PatchServer::Deltas deltas;
        // Null when the published deltas are enough to cause the failure.
        std::function<void(UpdateDelta&)> spoil;  // after publishing
        const char* why;
    };
    const auto deltaPath = [&](UpdateDelta& t) { return "/" + t.server_.deltaUrl("Big/map.bin", v2Big); };
    // The first and last cases name sources the device does not hold. The last still expects the
    // size as the reason, so size is judged before a source is looked for. In the case of a delta
    // that makes another file, the delta applies to the live file, and the digest of the result is
    // what gives it away.
    const Case cases[] = {
        {"no source on the device", {{"Big/map.bin", {{Edited(kBig, 9)}}}}, nullptr,
         "no delta is used (this device has none of the 1 files its deltas apply to)"},
        {"a damaged delta",
         {{"Big/map.bin", {{v2Big}}}},
         [&](UpdateDelta& t) {
             // One flipped bit keeps the delta's length, so its digest has to catch the damage.
             std::string bytes = PatchServer::MakeDelta(v2Big, v3Big);
             bytes[bytes.size() / 2] ^= 1;
             // SetFile takes the path without the leading slash that On and count use.
             t.server_.SetFile(deltaPath(t).substr(1), bytes);
         },
         "the delta's digest is"},
        {"a delta that makes another file",
         {{"Big/map.bin", {{v2Big, PatchServer::MakeDelta(v2Big, Edited(kBig, 3))}}}}, nullptr,
         "its result's digest is"},
        {"a source whose bytes are not its digest's",
         {{"Big/map.bin", {{v2Big}}}},
         [&](UpdateDelta& t) { WriteFile(t.data("Patch/Big/map.bin"), Noise(600000, 4)); },
         "the delta does not apply"},
        {"a delta the server does not have",
         {{"Big/map.bin", {{v2Big}}}},
         [&](UpdateDelta& t) {
             t.server_.On(deltaPath(t), [](const httplib::Request&, httplib::Response& res, int) {
                 res.status = 404;
                 return true;
             });
         },
         "HTTP 404"},
        {"a delta the server keeps failing",
         {{"Big/map.bin", {{v2Big}}}},
         [&](UpdateDelta& t) {
             t.server_.On(deltaPath(t), [](const httplib::Request&, httplib::Response& res, int) {
                 res.status = 503;
                 return true;
             });
         },
         "HTTP 503 (gave up after 3 tries)"},
        {"deltas no smaller than the file", {{"Big/map.bin", {{Noise(600000, 10)}}}}, nullptr,
         "no delta is used (its deltas are no smaller than the file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh version 2, since the previous one left version 3 live.
        fs::remove_all(data());
        InstallV2();
        server_.Publish(1, 3, kV3, "", kContent, c.deltas);
        // Has to follow both the installation and the publishing: one case overwrites the live
        // source file, the others change what the server answers for the published delta.
        if (c.spoil) c.spoil(*this);
        const std::string whole = "/" + PatchServer::ContentUrl("Big/map.bin", v3Big);
        // The whole file has the same address in all cases and the server's counts carry over, so
        // the check is for one more request than before.
        const int before = server_.count(whole);
        ASSERT_EQ(Update(), "");
        EXPECT_EQ(Listing(data("Patch")), Installed(kV3, server_.manifest()));
        EXPECT_EQ(Lines(c.why), 1u) << ::testing::PrintToString(log_.texts(engine::LogLevel::Warning));
        EXPECT_EQ(Lines("the whole file is fetched"), 1u) << "one line for the fallback";
        EXPECT_EQ(server_.count(whole), before + 1);
        // Removes the case's override, which would otherwise answer for the same delta address in
        // the next case.
        server_.On(deltaPath(*this), nullptr);
    }
}

// A delta member that is not well formed, or points away from the server, refuses the manifest
// before anything is fetched, as a file's url does.
TEST_F(UpdateDelta, AMalformedDeltaRefusesTheManifest) {
    // A well-formed digest, used wherever a case needs a valid one, so that the member under test
    // is the one at fault.
    const std::string md5 = PatchServer::Md5("x");
    struct Case {
        std::string delta, error;
    } cases[] = {
        {fmt::format(R"("from": "12", "md5": "{}", "size": 1, "url": "d")", md5), "names no valid source digest"},
        {fmt::format(R"("from": "{}", "size": 1, "url": "d")", md5), "has no valid md5"},
        {fmt::format(R"("from": "{0}", "md5": "{0}", "size": -1, "url": "d")", md5), "lists -1 bytes"},
        {fmt::format(R"("from": "{0}", "md5": "{0}", "size": 1, "url": "../d")", md5), "a '..' component"},
        {fmt::format(R"("from": "{0}", "md5": "{0}", "size": 1, "url": "http://elsewhere/d")", md5), "a ':'"},
        {fmt::format(R"("from": "{0}", "md5": "{0}", "size": 1)", md5), "an empty address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        // Doubled braces are literal ones in fmt, so each case's text becomes the inside of a
        // single delta object of file 'a'.
        server_.SetManifest(fmt::format(
            R"({{"bigVersion": 1, "assetVersion": 2, "details": [{{"name": "a", "md5": "{}", "size": 1, "ver": 2, "deltas": [{{{}}}]}}]}})",
            md5, c.delta));
        const size_t before = server_.seen().size();
        PatchUpdater up(options());
        EXPECT_EQ(up.Run(), State::Failed);
        EXPECT_NE(up.error().find("a delta of 'a' " ), std::string::npos) << up.error();
        EXPECT_NE(up.error().find(c.error), std::string::npos) << up.error();
        EXPECT_EQ(server_.seen().size(), before + 1) << "only the manifest is fetched";
    }
}

// A player still on the shipped version: the application package's assets are the sources, in a
// pack file and as files of their own.
TEST_F(UpdateDelta, TheShippedPackageIsTheSourceForAFirstUpdate) {
    const std::string atlas = Noise(300000, 5), levels = Noise(200000, 6);
    // The loose atlas stays outside the application folder; the device sees it inside ui.pack
    // alone.
    WriteFile(tmp_ / "ui/UI/Atlas.png", atlas);
    fs::create_directories(app());
    QorFilePacker::Pack(tmp_ / "ui", app("ui.pack"));
    WriteFile(app("cfg/config/levels.bin"), levels);
    // Describes both forms of package: "ui" is a pack file, "cfg" a folder of separate files. The
    // digests listed here are those of the very contents the deltas below name as sources.
    WriteFile(app("AssetPackInfo.json"),
              fmt::format(R"({{"inAppPacks": ["ui", "cfg"], "packs": [
                  {{"name": "ui", "type": 0, "details": [{{"name": "UI/Atlas.png", "md5": "{}", "size": {}}}]}},
                  {{"name": "cfg", "type": 1, "details": [{{"name": "config/levels.bin", "md5": "{}", "size": {}}}]}}]}})",
                          PatchServer::Md5(atlas), atlas.size(), PatchServer::Md5(levels), levels.size()));
    const std::map<std::string, std::string> v2 = {{"UI/Atlas.png", Edited(atlas, 7)},
                                                   {"config/levels.bin", Edited(levels, 8)}};
    server_.Publish(1, 2, v2, "", kContent, {{"UI/Atlas.png", {{atlas}}}, {"config/levels.bin", {{levels}}}});
    // The data folder starts empty, so no earlier patch can serve as a source.
    fs::create_directories(data());
    ASSERT_EQ(Update(), "");
    EXPECT_EQ(Listing(data("Patch")), Installed(v2, server_.manifest()));
    // Two edits of 4000 bytes leave room for the deltas' overhead, while the whole files would
    // take 500000 bytes. Nothing was downloaded earlier in this test, so no starting total is
    // subtracted.
    EXPECT_LT(server_.bodyBytes() - server_.manifest().size(), 20000u) << Seen();
    EXPECT_EQ(Lines("UI/Atlas.png by delta from the shipped file"), 1u);
    EXPECT_EQ(Lines("config/levels.bin by delta from the shipped file"), 1u);
}

}  // namespace
}  // namespace qor::test
