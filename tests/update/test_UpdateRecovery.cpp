// The boot guard over versions on disk: a live version that is not whole, a rollback with nothing
// to restore, and what a rollback's cause does to the next offer of that version. The shipped
// application brings asset version 1.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "update/PatchFiles_private.h"
#include "update/PatchServer.h"
#include "update/UpdateTestSupport.h"
#include "util/MD5Helper.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using update_private::SwitchRecord;
using Phase = SwitchRecord::Phase;
using State = PatchUpdater::State;

constexpr int kShipped = 1;

class UpdateRecovery : public EngineTest {
protected:
    UpdateRecovery() {
        WriteFile(app("Version.json"), R"({"bigVersion": 1, "assetVersion": 1, "appGit": "g1"})");
    }
    // A version folder as a switch leaves it: its files and the manifest listing them.
    static std::map<std::string, std::string> WriteVersion(const std::string& dir, int version,
                                                           const std::map<std::string, std::string>& files) {
        std::string details;
        for (const auto& [name, bytes] : files) {
            WriteFile(dir + "/" + name, bytes);
            details += fmt::format(R"({}{{"name": "{}", "md5": "{}", "size": {}}})", details.empty() ? "" : ",", name,
                                   SystemExt::MD5Helper::ComputeHash(std::string_view(bytes)), bytes.size());
        }
        const std::string manifest = fmt::format(R"({{"bigVersion": 1, "assetVersion": {}, "details": [{}]}})", version, details);
        WriteFile(dir + "/PatchAssetInfo.json", manifest);
        return Installed(files, manifest);
    }
    SwitchRecord Record() const { return SwitchRecord::Read(data("Patch.state")); }
    State Update() {
        PatchUpdater up(FastOptions(server_.base(), data()));
        return up.Run();
    }

    PatchServer server_;
};

// What one start's recovery makes of the folders a case lays out; the record says version 3 is
// the one switched in, with Patch.prev/ holding version 2.
TEST_F(UpdateRecovery, AStartPlaysAWholeVersionAndTheRecordNamesIt) {
    const std::map<std::string, std::string> v2 = {{"Lua/lua_patch.pack", "code 2"}, {"Big/map.bin", "map 2"}};
    const std::map<std::string, std::string> v3 = {{"Lua/lua_patch.pack", "code 3"}, {"Big/map.bin", "map 3"}};
    struct Case {
        const char* name;
        Phase phase;
        int starts;
        const char* v2In;             // where version 2 lies whole: "Patch.prev", "Patch" or "" (nowhere)
        const char* v3In;             // where version 3 lies: "Patch", "Patch.next", "Patch.rejected" or ""
        bool lostFile;                // version 3 lacks Big/map.bin
        int live;                     // the version Patch/ holds afterwards (kShipped: no Patch/)
        std::optional<int> rejected;  // afterwards
        const char* log;              // a fragment of the log
    };
    const Case cases[] = {
        {"a file of the new version lost, the previous whole", Phase::Probation, 0, "Patch.prev", "Patch", true, 2, {},
         "asset version 3 is not whole on disk (Big/map.bin is missing); the previous version 2 is restored"},
        {"a switch completed over a lost file", Phase::Switching, 0, "Patch", "Patch.next", true, 2, {},
         "the previous version 2 is restored"},
        {"a file lost and no previous version", Phase::Probation, 1, "", "Patch", true, kShipped, {},
         "the shipped version 1 is restored"},
        {"Patch/ set aside by the catalogue", Phase::Probation, 1, "Patch.prev", "", false, 2, 3, "Patch/ is gone"},
        {"a restore cut short before its rename", Phase::Probation, 1, "Patch.prev", "Patch.rejected", true, 2, {},
         "the previous version 2 is restored"},
        {"a restore cut short after its rename", Phase::Probation, 1, "Patch", "Patch.rejected", true, 2, {},
         "asset version 3 was set aside; version 2 is live"},
        {"two failed starts", Phase::Probation, 2, "Patch.prev", "Patch", false, 2, 3,
         "asset version 3 failed to start twice; the version before it is restored"},
        {"two failed starts, Patch.prev/ removed from outside", Phase::Probation, 2, "", "Patch", false, kShipped, 3,
         "asset version 3 failed to start twice and the version before it is gone; the shipped version 1 is restored"},
        {"a rollback cut short with Patch.prev/ gone", Phase::Rollback, 2, "", "Patch", false, kShipped, 3,
         "the shipped version 1 is restored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        log_.clear();
        std::map<std::string, std::map<std::string, std::string>> expected = {{"", {}}};
        if (*c.v2In) expected["2"] = WriteVersion(data(c.v2In), 2, v2);
        if (*c.v3In) {
            WriteVersion(data(c.v3In), 3, v3);
            if (c.lostFile) fs::remove(data(std::string(c.v3In) + "/Big/map.bin"));
        }
        SwitchRecord rec;
        rec.phase = c.phase;
        rec.version = 3;
        rec.prev = true;
        rec.starts = c.starts;
        rec.Write(data("Patch.state"));

        PatchUpdater::Recover(data());
        EXPECT_EQ(Listing(data("Patch")), expected[c.live == kShipped ? "" : std::to_string(c.live)]);
        const SwitchRecord now = Record();
        EXPECT_EQ(now.phase, Phase::Good);
        EXPECT_EQ(now.version, c.live);
        EXPECT_EQ(now.rejected, c.rejected);
        EXPECT_TRUE(log_.contains(c.log));
        for (const char* gone : {"Patch.prev", "Patch.next", "Patch.rejected"}) EXPECT_FALSE(fs::exists(data(gone))) << gone;

        // The next start plays the same.
        PatchUpdater::Recover(data());
        EXPECT_EQ(Listing(data("Patch")), expected[c.live == kShipped ? "" : std::to_string(c.live)]);
        EXPECT_EQ(Record().version, c.live);
    }
}

// Starts of a version on probation that end without a word (the player closes the game while it
// loads, twice) roll it back, and it is offered once more; a second such rollback, or a start that
// reports its entry failing, keeps it from being fetched again.
TEST_F(UpdateRecovery, OnlyAReportedFailureRejectsAVersionAtOnce) {
    const std::map<std::string, std::string> v2 = {{"Lua/lua_patch.pack", Pattern(2000)}};
    server_.Publish(1, 2, v2);
    ASSERT_EQ(Update(), State::Switched);
    PatchUpdater::Recover(data());
    PatchUpdater::MarkBootGood(data());
    const auto installed2 = Listing(data("Patch"));

    auto v3 = v2;
    v3["UI/Main.json"] = "{}";
    server_.Publish(1, 3, v3);
    // `failed`: each start reports its entry failing; otherwise each ends without a word.
    auto startTwiceAndRollBack = [&](bool failed) {
        ASSERT_EQ(Update(), State::Switched);
        for (int start = 0; start < 2; ++start) {  // the reload after the switch, then a start
            PatchUpdater::Recover(data());
            ASSERT_EQ(Record().phase, Phase::Probation);
            if (failed) PatchUpdater::MarkBootFailed(data());
        }
        PatchUpdater::Recover(data());
        EXPECT_EQ(Listing(data("Patch")), installed2);
        EXPECT_EQ(Record().phase, Phase::Good);
        EXPECT_EQ(Record().version, 2);
    };

    startTwiceAndRollBack(false);
    EXPECT_NE(Record().rejected, 3);
    EXPECT_TRUE(log_.contains("no start of asset version 3 reported an error; it is offered once more"));
    startTwiceAndRollBack(false);  // offered and taken again
    EXPECT_EQ(Record().rejected, 3);
    EXPECT_EQ(Update(), State::UpToDate);

    server_.Publish(1, 4, v3);
    startTwiceAndRollBack(true);
    EXPECT_EQ(Record().rejected, 4);
    EXPECT_TRUE(log_.contains("a start of asset version 4 on probation failed"));
    EXPECT_EQ(Update(), State::UpToDate);
}

// A version the update server revokes (its manifest lists it under "revoked") is left at the next
// start, like a version that failed to start: for the previous one while Patch.prev/ holds it
// whole, else for the shipped one; and it is never taken again, even once the list drops it.
TEST_F(UpdateRecovery, ARevokedVersionIsLeftAtTheNextStartAndNeverTakenAgain) {
    const std::map<std::string, std::string> v2 = {{"UI/Main.json", "{\"v\": 2}"}};
    const std::map<std::string, std::string> v3 = {{"UI/Main.json", "{\"v\": 3}"}, {"UI/New.json", "{}"}};
    struct Case {
        const char* name;
        bool startedWell;  // version 3 ended its probation (Patch.prev/ is gone)
        int live;          // the version restored
        const char* log;
    };
    const Case cases[] = {
        {"on probation", false, 2, "asset version 3 was revoked by the update server; the previous version 2 is restored"},
        {"after a good start", true, kShipped, "asset version 3 was revoked by the update server; the shipped version 1 is restored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_->prefs().DeleteKey(PatchUpdater::kMadePref);
        fs::remove_all(data());
        log_.clear();
        server_.Publish(1, 2, v2, R"(, "madeAt": 100)");
        ASSERT_EQ(Update(), State::Switched);
        PatchUpdater::Recover(data());
        PatchUpdater::MarkBootGood(data());
        const auto installed2 = Listing(data("Patch"));
        server_.Publish(1, 3, v3, R"(, "madeAt": 200)");
        ASSERT_EQ(Update(), State::Switched);
        PatchUpdater::Recover(data());
        if (c.startedWell) PatchUpdater::MarkBootGood(data());

        // The kill switch: the same version, revoked. This start goes on with it.
        server_.Publish(1, 3, v3, R"(, "madeAt": 300, "revoked": [3])");
        EXPECT_EQ(Update(), State::UpToDate);
        EXPECT_TRUE(log_.contains("the update server revoked asset version 3, which this device plays"));
        EXPECT_EQ(Listing(data("Patch")), Installed(v3, ReadFile(data("Patch/PatchAssetInfo.json"))));

        PatchUpdater::Recover(data());
        EXPECT_TRUE(log_.contains(c.log));
        const std::map<std::string, std::string> none;
        EXPECT_EQ(Listing(data("Patch")), c.live == 2 ? installed2 : none);
        EXPECT_EQ(Record().phase, Phase::Good);
        EXPECT_EQ(Record().version, c.live);
        EXPECT_TRUE(Record().IsRevoked(3));
        for (const char* gone : {"Patch.prev", "Patch.next", "Patch.rejected"}) EXPECT_FALSE(fs::exists(data(gone))) << gone;

        // Neither offered again with the list nor without it; a newer version is taken.
        const int fetched = server_.count("/UI/New.json");
        for (const char* extra : {R"(, "madeAt": 300, "revoked": [3])", R"(, "madeAt": 400)"}) {
            server_.Publish(1, 3, v3, extra);
            EXPECT_EQ(Update(), State::UpToDate);
            PatchUpdater::Recover(data());
        }
        EXPECT_EQ(server_.count("/UI/New.json"), fetched);
        EXPECT_TRUE(log_.contains("asset version 3 is revoked by the update server"));
        server_.Publish(1, 4, v3, R"(, "madeAt": 500)");
        EXPECT_EQ(Update(), State::Switched);
        PatchUpdater::Recover(data());
        EXPECT_EQ(Record().version, 4);
        EXPECT_TRUE(Record().IsRevoked(3)) << "the mark outlives the versions after it";
    }
}

}  // namespace
}  // namespace qor::test
