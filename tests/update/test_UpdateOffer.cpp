// What a signed manifest offers and until when: the rollout's share of installs, its expiry, the
// making time a replay cannot go behind (kept where a reinstall keeps it), and the several keys a
// build may check signatures with.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "platform/engine/core/Prefs.h"
#include "support/TestSupport.h"
#include "update/PatchFiles_private.h"
#include "update/PatchServer.h"
#include "update/UpdateTestSupport.h"
#include "util/Ed25519.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using State = PatchUpdater::State;

const std::map<std::string, std::string> kV2 = {{"UI/Main.json", "{\"title\": \"v2\"}"}};
const std::map<std::string, std::string> kV3 = {{"UI/Main.json", "{\"title\": \"v3\"}"}};
constexpr std::int64_t kNow = 1'800'000'000;  // 2027-01-15 08:00:00 UTC

std::string Rollout(const std::string& members) { return fmt::format(R"(, "rollout": {{{}}})", members); }

class UpdateOffer : public ::testing::Test {
protected:
    std::string data(const std::string& rel = {}) const { return tmp_ / ("data/" + rel); }
    PatchUpdaterOptions options(std::optional<std::int32_t> bucket = 0) const {
        PatchUpdaterOptions o = FastOptions(server_.base(), data());
        o.rolloutBucket = bucket;
        o.now = [this] { return now_; };
        return o;
    }
    State Update(PatchUpdaterOptions o) {
        PatchUpdater up(std::move(o));
        const State s = up.Run();
        error_ = up.error();
        return s;
    }
    State Update(std::optional<std::int32_t> bucket = 0) { return Update(options(bucket)); }

    TempDir tmp_;
    LogCapture log_;
    PatchServer server_;
    std::string error_;
    std::int64_t now_ = kNow;
};

// Whether a device of a bucket takes a version offered to a share of the installs: inside when
// the bucket is below the share * 100 of its 10000 buckets.
TEST_F(UpdateOffer, ARolloutOffersTheVersionToTheBucketsInsideItsShare) {
    struct Case {
        std::string rollout;
        std::int32_t bucket;
        bool taken;
    };
    const std::string ramp = fmt::format(R"("startAt": {}, "rampHours": 24)", kNow - 12 * 3600);  // half way
    const Case cases[] = {
        {"", 9999, true},  // no rollout: every install
        {R"("percent": 100)", 9999, true},
        {R"("percent": 10)", 0, true},
        {R"("percent": 10)", 999, true},
        {R"("percent": 10)", 1000, false},
        {R"("percent": 0.5)", 49, true},
        {R"("percent": 0.5)", 50, false},
        {R"("percent": 0.07)", 6, true},  // 0.07 * 100 is a little more than 7
        {R"("percent": 0.07)", 7, false},
        {R"("percent": 0)", 0, false},
        {ramp, 4999, true},
        {ramp, 5000, false},
        {ramp + R"(, "percent": 20)", 999, true},
        {ramp + R"(, "percent": 20)", 1000, false},
        {fmt::format(R"("startAt": {}, "rampHours": 1)", kNow + 60), 0, false},  // not begun
        {fmt::format(R"("startAt": {}, "rampHours": 1)", kNow - 3600), 9999, true},  // done
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("rollout {{{}}}, bucket {}", c.rollout, c.bucket));
        fs::remove_all(data());
        log_.clear();
        server_.Publish(1, 2, kV2, c.rollout.empty() ? "" : Rollout(c.rollout));
        const size_t before = server_.seen().size();
        EXPECT_EQ(Update(c.bucket), c.taken ? State::Switched : State::UpToDate) << error_;
        if (!c.taken) {
            EXPECT_TRUE(log_.contains("asset version 2 is not yet offered to this device"));
            EXPECT_EQ(server_.seen().size(), before + 1) << "only the manifest is fetched";
            EXPECT_FALSE(fs::exists(data("Patch")));
        }
    }
}

TEST_F(UpdateOffer, ARolloutOutOfBoundsIsRefused) {
    for (const char* rollout : {R"("percent": 101)", R"("percent": -1)", R"("rampHours": -2)"}) {
        SCOPED_TRACE(rollout);
        server_.Publish(1, 2, kV2, Rollout(rollout));
        EXPECT_EQ(Update(), State::Failed);
        EXPECT_NE(error_.find("is out of bounds: percent is 0 to 100"), std::string::npos) << error_;
    }
}

// The bucket is drawn once and kept in the data folder's preferences: every start finds the same
// one, and a reinstall, which clears Patch.state and the download folders, keeps it.
TEST_F(UpdateOffer, TheBucketIsDrawnOnceAndKeptAcrossStartsAndReinstalls) {
    std::int32_t first = -1;
    {
        PatchUpdater up(options(std::nullopt));
        first = up.rolloutBucket();
    }
    ASSERT_GE(first, 0);
    ASSERT_LT(first, PatchUpdater::kRolloutBuckets);
    EXPECT_EQ(engine::Prefs(data()).GetString(PatchUpdater::kBucketPref), std::to_string(first));
    for (int start = 0; start < 3; ++start) {
        fs::remove(data("Patch.state"));
        PatchUpdater up(options(std::nullopt));
        EXPECT_EQ(up.rolloutBucket(), first);
    }
    // A share that just takes this bucket in, and one that just leaves it out.
    server_.Publish(1, 2, kV2, Rollout(fmt::format(R"("percent": {})", first / 100.0)));
    EXPECT_EQ(Update(std::nullopt), State::UpToDate) << error_;
    server_.Publish(1, 2, kV2, Rollout(fmt::format(R"("percent": {})", (first + 1) / 100.0)));
    EXPECT_EQ(Update(std::nullopt), State::Switched) << error_;
}

// Published again with a higher share the rollout widens to more devices; with 0 it halts for
// those without the version, and those with it keep it.
TEST_F(UpdateOffer, RepublishingWidensTheRolloutAndZeroHaltsItForThoseWithoutIt) {
    const std::string early = data("../early/"), late = data("../late/"), next = data("../next/");
    auto device = [&](const std::string& dir, std::int32_t bucket) {
        PatchUpdaterOptions o = options(bucket);
        o.dataDir = dir;
        const State s = Update(o);
        PatchUpdater::Recover(dir);
        PatchUpdater::MarkBootGood(dir);
        return s;
    };
    server_.Publish(1, 2, kV2, Rollout(R"("percent": 10)"));
    EXPECT_EQ(device(early, 500), State::Switched);
    EXPECT_EQ(device(late, 3000), State::UpToDate);
    EXPECT_EQ(device(next, 6000), State::UpToDate);

    server_.Publish(1, 2, kV2, Rollout(R"("percent": 50)"));
    EXPECT_EQ(device(late, 3000), State::Switched);
    EXPECT_EQ(device(next, 6000), State::UpToDate);
    EXPECT_EQ(device(early, 500), State::UpToDate);

    server_.Publish(1, 2, kV2, Rollout(R"("percent": 0)"));
    EXPECT_EQ(device(next, 6000), State::UpToDate);
    EXPECT_FALSE(fs::exists(next + "Patch"));
    for (const std::string& dir : {early, late}) {
        EXPECT_EQ(device(dir, 0), State::UpToDate);
        EXPECT_EQ(Listing(dir + "Patch"), Installed(kV2, ReadFile(dir + "Patch/PatchAssetInfo.json"))) << dir;
    }
}

TEST_F(UpdateOffer, AnExpiredManifestIsRefusedAndTheGameGoesOn) {
    server_.Publish(1, 2, kV2, fmt::format(R"(, "madeAt": {}, "expiresAt": {})", kNow - 100, kNow));
    EXPECT_EQ(Update(), State::Failed);
    EXPECT_EQ(error_, server_.base() + "/PatchAssetInfo.json: the update server's manifest expired at 2027-01-15 08:00:00 UTC");
    EXPECT_TRUE(log_.contains("the update server's manifest expired at 2027-01-15 08:00:00 UTC; the game goes on"));
    EXPECT_EQ(server_.seen().size(), 1u) << "only the manifest is fetched";
    EXPECT_FALSE(fs::exists(data("Patch.next")));

    // Signed again with a later making time and expiry (qorpack resign): taken.
    server_.Publish(1, 2, kV2, fmt::format(R"(, "madeAt": {}, "expiresAt": {})", kNow, kNow + 30 * 86400));
    EXPECT_EQ(Update(), State::Switched) << error_;

    // A manifest that names no expiry never expires.
    server_.Publish(1, 3, kV3, fmt::format(R"(, "madeAt": {})", kNow));
    now_ = kNow + 100LL * 365 * 86400;
    EXPECT_EQ(Update(), State::Switched) << error_;
}

// A device took version 3 from one mirror; a reinstall of the same app clears Patch.state with the
// download folders. A second mirror then serves version 2's manifest, signed earlier and not yet
// expired (a version since withdrawn, say): the making time kept in the preferences refuses it.
TEST_F(UpdateOffer, AnOlderManifestReplayedFromASecondMirrorIsRefusedEvenAfterAReinstall) {
    PatchServer mirror;
    mirror.Publish(1, 2, kV2, fmt::format(R"(, "madeAt": {}, "expiresAt": {})", kNow - 2000, kNow + 86400));
    const std::string replayed = mirror.manifest();
    server_.Publish(1, 3, kV3, fmt::format(R"(, "madeAt": {}, "expiresAt": {})", kNow - 1000, kNow + 86400));
    ASSERT_EQ(Update(), State::Switched) << error_;
    PatchUpdater::Recover(data());
    PatchUpdater::MarkBootGood(data());
    EXPECT_EQ(engine::Prefs(data()).GetString(PatchUpdater::kMadePref), std::to_string(kNow - 1000));

    auto fromMirror = [&] {
        PatchUpdaterOptions o = options();
        o.server = mirror.base();
        return Update(o);
    };
    EXPECT_EQ(fromMirror(), State::Failed);
    EXPECT_NE(error_.find(fmt::format("before the newest one this device has accepted ({})", kNow - 1000)),
              std::string::npos)
        << error_;

    // The reinstall: as the catalogue's overlay check clears them.
    for (const char* gone : {"Patch", "Patch.state", "Patch.prev", "Patch.next"}) fs::remove_all(data(gone));
    EXPECT_EQ(fromMirror(), State::Failed);
    EXPECT_NE(error_.find(fmt::format("({})", kNow - 1000)), std::string::npos) << error_;
    EXPECT_EQ(mirror.count("/UI/Main.json"), 0);
    EXPECT_FALSE(fs::exists(data("Patch")));
    EXPECT_EQ(mirror.manifest(), replayed);

    // The first mirror's own manifest, made at that time, is taken again.
    EXPECT_EQ(Update(), State::Switched) << error_;
}

// While a key is rotated the build holds both: a manifest signed by either is taken, by any
// other refused; the list may be separated by commas or spaces.
TEST_F(UpdateOffer, AManifestSignedByAnyOfTheBuildsKeysIsTaken) {
    const ed25519::KeyPair oldKey = ed25519::Generate(), newKey = ed25519::Generate(), other = ed25519::Generate();
    for (const std::string& list : {oldKey.publicHex + "," + newKey.publicHex, " " + oldKey.publicHex + "  " + newKey.publicHex + "\n"}) {
        int version = 1;
        fs::remove_all(data());
        for (const ed25519::KeyPair* key : {&oldKey, &newKey, &other}) {
            SCOPED_TRACE(fmt::format("{}: {}", list, key->publicHex));
            server_.Publish(1, ++version, kV2);
            server_.SetSignature(ed25519::Sign(key->privatePem, server_.manifest()) + "\n");
            PatchUpdaterOptions o = options();
            o.publicKey = list;
            PatchUpdater up(o);
            if (key == &other) {
                EXPECT_EQ(up.Run(), State::Failed);
                EXPECT_NE(up.error().find("the manifest's signature matches none of this build's 2 keys"), std::string::npos)
                    << up.error();
            } else {
                EXPECT_EQ(up.Run(), State::Switched) << up.error();
                EXPECT_TRUE(up.signatureChecked());
                PatchUpdater::MarkBootGood(data());
            }
        }
    }
}

}  // namespace
}  // namespace qor::test
