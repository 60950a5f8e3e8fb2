#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/TestSupport.h"
#include "app/HostCommands.h"

namespace qor::test {
namespace {

struct CommandResult {
    int rc;
    std::string out, err;
};

CommandResult Assets(const TempDir& root) {
    std::ostringstream out, err;
    int rc = app::RunAssets({root / "app", root / "data"}, out, err);
    return {rc, out.str(), err.str()};
}

TEST(QorhostAssets, PrintsSortedEntriesThenTheVersion) {
    TempDir root;
    LogCapture quiet;
    WriteFile(root / "app/Version.json",
              R"({"bigVersion":1,"assetVersion":4,"appVersion":2,"appGit":"g","branch":"dev","buildType":"rel"})");
    WriteFile(root / "app/cfg/b.txt", "b");
    WriteFile(root / "app/AssetPackInfo.json", R"({"inAppPacks": ["cfg"], "packs": [
        {"name": "cfg", "type": 1, "details": [{"name": "b.txt", "md5": "MB"}, {"name": "a.txt", "md5": "MA"}]}]})");

    CommandResult r = Assets(root);
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string app = root / "app";
    EXPECT_EQ(r.out, "name:a.txt path:" + app + "/cfg/a.txt packName:cfg type:Single md5:MA location:App offset:0\n" +
                         "name:b.txt path:" + app + "/cfg/b.txt packName:cfg type:Single md5:MB location:App offset:0\n" +
                         "Version 1.2.4 branch:dev buildType:rel\n");
}

TEST(QorhostAssets, FailureIsOneLineNamingTheFile) {
    TempDir root;
    LogCapture quiet;
    WriteFile(root / "app/AssetPackInfo.json", "{}");
    CommandResult missing = Assets(root);
    EXPECT_EQ(missing.rc, 1);
    EXPECT_TRUE(missing.out.empty());
    EXPECT_NE(missing.err.find("Version.json"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.err.find('\n'), missing.err.size() - 1);

    WriteFile(root / "app/Version.json", "{\"appGit\": ");
    CommandResult bad = Assets(root);
    EXPECT_EQ(bad.rc, 1);
    EXPECT_NE(bad.err.find("Version.json"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find('\n'), bad.err.size() - 1);
}

TEST(QorhostRun, BootsSceneZeroAndReachesSceneOne) {
    TempDir root;
    LogCapture log;
    WriteFile(root / "app/Version.json", R"({"appGit":"g"})");
    WriteFile(root / "app/AssetPackInfo.json", "{}");
    std::ostringstream err;
    app::RunOptions run{{root / "app", root / "data"}, 3, 1.0 / 30};
    EXPECT_EQ(app::RunGame(run, err), 0) << err.str();
    EXPECT_TRUE(log.contains("scene 0 loaded"));
    EXPECT_TRUE(log.contains("AssetFileManager.Init 0 assets"));
    EXPECT_TRUE(log.contains("scene 1 loaded"));
    EXPECT_TRUE(log.contains("qorhost: 3 frames run"));

    // A broken package keeps the loading window up: the run goes on, the error is in the log.
    log.clear();
    std::filesystem::remove(root / "app/Version.json");
    EXPECT_EQ(app::RunGame(run, err), 0);
    EXPECT_FALSE(log.contains("scene 1 loaded"));
    EXPECT_FALSE(log.texts(engine::LogLevel::Error).empty());
}

}  // namespace
}  // namespace qor::test
