// The manifest's rules, checked before any file is fetched: names as the patch folder holds them,
// sizes that cannot overflow, the base code pack this build has, and no manifest made before the
// newest one the install has taken; and a version set aside at start-up for another base.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "support/TestSupport.h"
#include "update/PatchFiles_private.h"
#include "update/PatchServer.h"
#include "update/UpdateTestSupport.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using State = PatchUpdater::State;

const std::map<std::string, std::string> kV2 = {{"Lua/lua_patch.pack", Pattern(3000)}, {"UI/Main.json", "{\"title\": \"v2\"}"}};
const std::string kOurBase = "0123456789ABCDEF0123456789ABCDEF";

class ManifestRules : public ::testing::Test {
protected:
    std::string data(const std::string& rel = {}) const { return tmp_ / ("data/" + rel); }
    PatchUpdaterOptions options() const {
        PatchUpdaterOptions o = FastOptions(server_.base(), data());
        o.baseCodePackMd5 = kOurBase;
        return o;
    }
    State Update() {
        PatchUpdater up(options());
        const State s = up.Run();
        error_ = up.error();
        return s;
    }
    // Requests other than the manifest's: files fetched.
    int FilesFetched() const { return static_cast<int>(server_.seen().size()) - server_.count("/PatchAssetInfo.json"); }

    TempDir tmp_;
    LogCapture log_;
    PatchServer server_;
    std::string error_;
};

TEST_F(ManifestRules, NamesNotWrittenAsThePatchFolderHoldsThemAreRefused) {
    for (const char* name : {"./a.bytes", "a/./b", "sub//b.bytes", "a/", "", "a/../b", "/a"}) {
        SCOPED_TRACE(name);
        fs::remove_all(data());
        const size_t before = server_.seen().size();
        server_.Publish(1, 2, {{name, "x"}, {"UI/Main.json", "{}"}});
        EXPECT_EQ(Update(), State::Failed);
        EXPECT_NE(error_.find("is not one the patch folder can hold"), std::string::npos) << error_;
        EXPECT_EQ(server_.seen().size(), before + 1) << "only the manifest is fetched";
        EXPECT_FALSE(fs::exists(data("Patch")));
    }
    // The same files under canonical names switch in and stay.
    server_.Publish(1, 2, {{"a.bytes", "x"}, {"sub/b.bytes", "y"}});
    ASSERT_EQ(Update(), State::Switched) << error_;
    PatchUpdater::Recover(data());
    EXPECT_EQ(Listing(data("Patch")), Installed({{"a.bytes", "x"}, {"sub/b.bytes", "y"}}, server_.manifest()));
}

TEST_F(ManifestRules, SizesPastTheBoundOrWhoseSumOverflowsAreRefusedNamingTheFile) {
    const std::string digest = SystemExt::MD5Helper::ComputeHash(std::string_view("x"));
    auto manifest = [&](std::initializer_list<std::pair<const char*, std::int64_t>> details) {
        std::string list;
        for (const auto& [name, size] : details)
            list += fmt::format(R"({}{{"name": "{}", "md5": "{}", "size": {}, "ver": 2}})", list.empty() ? "" : ",", name,
                                digest, size);
        return fmt::format(R"({{"bigVersion": 1, "assetVersion": 2, "details": [{}]}})", list);
    };
    const std::int64_t max = INT64_MAX, bound = PatchUpdater::kMaxPatchBytes;
    struct Case {
        std::string manifest, error;
    };
    const Case cases[] = {
        {manifest({{"a.bin", max}, {"b.bin", max}}), "'a.bin' lists 9223372036854775807 bytes"},
        {manifest({{"a.bin", bound + 1}}), fmt::format("'a.bin' lists {} bytes, more than the {}", bound + 1, bound)},
        {manifest({{"a.bin", bound}, {"b.bin", 1}}), "the files listed up to 'b.bin' add up to more than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        const size_t before = server_.seen().size();
        server_.SetManifest(c.manifest);
        EXPECT_EQ(Update(), State::Failed);
        EXPECT_NE(error_.find(c.error), std::string::npos) << error_;
        EXPECT_EQ(server_.seen().size(), before + 1) << "only the manifest is fetched";
        EXPECT_FALSE(fs::exists(data("Patch.next")));
    }
}

TEST_F(ManifestRules, APatchForAnotherBaseCodePackIsRefusedBeforeAnyFileIsFetched) {
    server_.Publish(1, 2, kV2, R"(, "baseCodePackMd5": "FEDCBA9876543210FEDCBA9876543210")");
    EXPECT_EQ(Update(), State::Failed);
    EXPECT_NE(error_.find("this patch is for another build of the game"), std::string::npos) << error_;
    EXPECT_EQ(FilesFetched(), 0);
    EXPECT_FALSE(fs::exists(data("Patch.next")));

    // Built for this base (either letter case): taken. Without the member: taken, and checked
    // when the code pack is loaded.
    for (const char* extra : {", \"baseCodePackMd5\": \"0123456789abcdef0123456789abcdef\"", ""}) {
        SCOPED_TRACE(extra);
        fs::remove_all(data());
        server_.Publish(1, 2, kV2, extra);
        EXPECT_EQ(Update(), State::Switched) << error_;
    }
}

// A patch set whose manifest does not name its base, switched in and then set aside at start-up
// because its code pack was built against another base: the demo's scripts update at every start,
// and without the record they fetched, switched and reloaded it again without end.
TEST_F(ManifestRules, AVersionSetAsideForAnotherBaseIsNotFetchedAgainUntilTheServerOffersAnother) {
    server_.Publish(1, 2, kV2);
    ASSERT_EQ(Update(), State::Switched) << error_;
    PatchUpdater::Recover(data());  // the start after the switch: on probation
    PatchUpdater::SetAsideForAnotherBase(data());
    fs::remove_all(data("Patch"));  // as the catalogue sets it aside
    log_.clear();
    PatchUpdater::MarkBootGood(data());
    EXPECT_FALSE(log_.contains("started well")) << "the version set aside never ran";

    const int fetched = FilesFetched();
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        PatchUpdater::Recover(data());
        EXPECT_EQ(Update(), State::UpToDate) << error_;
        PatchUpdater::MarkBootGood(data());
    }
    EXPECT_EQ(FilesFetched(), fetched);
    EXPECT_TRUE(log_.contains("this patch is for another build of the game"));
    EXPECT_FALSE(fs::exists(data("Patch")));

    server_.Publish(1, 3, kV2);
    EXPECT_EQ(Update(), State::Switched) << error_;
}

TEST_F(ManifestRules, AManifestMadeBeforeTheNewestOneTakenIsNeverTakenAgain) {
    auto made = [](int at, bool downgrade = false) {
        return fmt::format(R"(, "madeAt": {}{})", at, downgrade ? R"(, "downgrade": true)" : "");
    };
    const std::map<std::string, std::string> v2 = {{"UI/Main.json", "{\"title\": \"v2\"}"}};
    const std::map<std::string, std::string> v3 = {{"UI/Main.json", "{\"title\": \"v3\"}"}};
    server_.Publish(1, 2, v2);  // made at the epoch: taken over nothing newer
    ASSERT_EQ(Update(), State::Switched) << error_;
    server_.Publish(1, 3, v3, made(3000));
    ASSERT_EQ(Update(), State::Switched) << error_;
    const std::string taken = server_.manifest();
    PatchUpdater::MarkBootGood(data());

    // A downgrade to 2 signed once, at 2000, replayed later: refused, before any file.
    server_.Publish(1, 2, v2, made(2000, true));
    const int fetched = FilesFetched();
    EXPECT_EQ(Update(), State::Failed);
    EXPECT_NE(error_.find("before the newest one this device has accepted (3000)"), std::string::npos) << error_;
    EXPECT_EQ(FilesFetched(), fetched);
    EXPECT_EQ(Listing(data("Patch")), Installed(v3, taken));

    // A downgrade made after it is taken; then 3, made before it, is not.
    server_.Publish(1, 2, v2, made(4000, true));
    ASSERT_EQ(Update(), State::Switched) << error_;
    server_.Publish(1, 3, v3, made(3000));
    EXPECT_EQ(Update(), State::Failed);
    EXPECT_NE(error_.find("(4000)"), std::string::npos) << error_;

    // The newest time is kept beside the live version's own: neither alone lets the replay in.
    update_private::SwitchRecord none;
    none.Write(data("Patch.state"));
    EXPECT_EQ(Update(), State::Failed);
    EXPECT_NE(error_.find("(4000)"), std::string::npos) << error_;
}

}  // namespace
}  // namespace qor::test
