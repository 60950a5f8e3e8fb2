/*
 * Runs VersionCheck::Run() over a temporary data folder and judges it by what it leaves behind:
 * the log, the stored app_git_ver and the folders. The build in Version.json is set against the
 * stored value, and a difference, or no stored value, counts as a change. The stored value moves
 * on only when a check finishes, which the interrupted and the failing runs pin down.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "CatalogueFixture.h"
#include "assets/VersionCheck.h"
#include "platform/engine/core/Errors.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/core/Prefs.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

class VersionCheckTest : public CatalogueTest {};

TEST_F(VersionCheckTest, ChangedBuildDeletesOnlyThePatchFolder) {
    struct Case {
        const char* what;
        const char* stored;  // null: never ran before
        bool patchFolder;
        bool expectChange;
    };
    const Case cases[] = {
        {"same build", "g1", true, false},
        {"first run", nullptr, false, true},
        {"changed, no patch folder", "g0", false, true},
        {"changed, with a patch folder", "g0", true, true},
    };
    WriteVersion("g1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        if (c.stored) engine_->prefs().SetString("app_git_ver", c.stored);
        else engine_->prefs().DeleteKey("app_git_ver");
        if (c.patchFolder) WriteFile(data("Patch/x.txt"), "x");
        // Pack is the control: it has to outlive the check even in the case where Patch goes.
        WriteFile(data("Pack/p.pack"), "p");

        VersionCheck::Run();

        EXPECT_TRUE(log_.contains("VersionInApp 1.2.3 branch:main buildType:debug"));
        EXPECT_EQ(log_.contains("AppGitVer g1 与 InstallAppGitVer"), c.expectChange);
        EXPECT_EQ(engine_->prefs().GetString("app_git_ver"), "g1");
        EXPECT_EQ(fs::exists(data("Patch")), c.patchFolder && !c.expectChange);
        EXPECT_TRUE(fs::exists(data("Pack/p.pack")));
        // The same-build case keeps its folder, which would otherwise leak into the first-run case
        // that is meant to have none.
        fs::remove_all(data("Patch"));
    }
}

// A check cut short while it deletes the patch folder keeps the old record, so the next run
// sees the change again and deletes what is left.
TEST_F(VersionCheckTest, ACheckCutShortIsRedoneAtTheNextRun) {
    struct Killed {};  // not a std::exception: the log lets it through to the caller
    WriteVersion("g1");
    engine_->prefs().SetString("app_git_ver", "g0");
    WriteFile(data("Patch/x.txt"), "x");
    {
        // The hook lives only in this block, so the second Run() can log the same message and
        // finish.
        engine::ScopedLogHook kill([](engine::LogLevel, std::string_view message) {
            if (message == "覆盖安装,删除更新目录") throw Killed{};
        });
        EXPECT_THROW(VersionCheck::Run(), Killed);
    }
    EXPECT_EQ(engine::Prefs(data()).GetString("app_git_ver"), "g0");
    VersionCheck::Run();
    EXPECT_FALSE(fs::exists(data("Patch")));
    EXPECT_EQ(engine::Prefs(data()).GetString("app_git_ver"), "g1");
}

TEST_F(VersionCheckTest, MissingOrMalformedVersionFileReachesTheCaller) {
    EXPECT_THROW(VersionCheck::Run(), engine::PlatformError);
    WriteFile(app("Version.json"), "{\"bigVersion\": \"one\"}");
    EXPECT_THROW(VersionCheck::Run(), engine::PlatformError);
    // With no record written, a later good run still counts as a first run.
    EXPECT_FALSE(engine_->prefs().HasKey("app_git_ver"));
}

}  // namespace
}  // namespace qor::test
