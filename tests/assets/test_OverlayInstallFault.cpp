// A new build over an old one whose download folders will not all go: a delete that fails (here
// the device answers EIO) does not stop the start. It plays the shipped version, as if the old
// build's folders were gone, and the next start deletes them again.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "CatalogueFixture.h"
#include "util/IOEx_private.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using AFM = AssetFileManager;

class OverlayInstallFault : public CatalogueTest {
protected:
    ~OverlayInstallFault() override { util_private::SetDeleteFault(nullptr); }

    // "new-build" installed over "old-build", which downloaded the pack "dl" and patched "a.txt".
    void WriteOverlayInstall() {
        WriteVersion("new-build");
        WriteFile(app("AssetPackInfo.json"),
                  R"({"packs": [{"name": "dl", "type": 0, "details": [{"name": "a.txt", "md5": "A"}]}]})");
        MakePack(data("Pack/dl.pack"), {{"a.txt", "A"}});
        WriteFile(data("Patch/a.txt"), "patched");
        WriteFile(data("Patch/PatchAssetInfo.json"),
                  R"({"assetVersion": 9, "details": [{"name": "a.txt", "md5": "P"}]})");
        WriteFile(data("Patch.prev/PatchAssetInfo.json"), "{}");
        WriteFile(data("Patch.state"), "state=good\nversion=9\nprev=0\nstarts=0\n");
        engine_->prefs().SetString("app_git_ver", "old-build");
    }
};

TEST_F(OverlayInstallFault, AFailedDeletePlaysTheShippedVersionAndIsRetriedAtTheNextStart) {
    for (const char* failing : {"Patch", "Pack", "Patch.prev", "Patch.state"}) {
        SCOPED_TRACE(failing);
        fs::remove_all(data());
        WriteOverlayInstall();
        const std::string path = data(failing);
        util_private::SetDeleteFault([&](std::string_view, const std::string& p) {
            return p == path || p == path + "/" ? EIO : 0;
        });
        log_.clear();

        ASSERT_NO_THROW(AFM::Init());
        const auto a = AFM::GetAssetFile("a.txt");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->packName, "dl");  // neither the patch nor the downloaded pack
        EXPECT_EQ(a->location, AFM::Location::None);
        EXPECT_EQ(AFM::NotExistPackList(), std::vector<std::string>{"dl"});
        EXPECT_EQ(AFM::GetVersion()->assetVersion, 3);
        EXPECT_TRUE(fs::exists(data(failing)));
        EXPECT_EQ(engine_->prefs().GetString("app_git_ver"), "old-build");  // the change is seen again
        const auto errors = log_.texts(engine::LogLevel::Error);
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
        EXPECT_NE(errors[0].find("Input/output error"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("the next start deletes them again"), std::string::npos) << errors[0];
        AFM::Destroy();

        // The next start, the device well again: everything of the old build goes.
        util_private::SetDeleteFault(nullptr);
        AFM::Init();
        for (const char* gone : {"Patch", "Pack", "Patch.prev", "Patch.state"}) EXPECT_FALSE(fs::exists(data(gone))) << gone;
        EXPECT_EQ(engine_->prefs().GetString("app_git_ver"), "new-build");
        AFM::Destroy();
    }
}

}  // namespace
}  // namespace qor::test
