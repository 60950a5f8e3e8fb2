#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/engine/core/Errors.h"
#include "support/TestSupport.h"
#include "update/PatchFiles_private.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// A replacement that cannot be renamed into place says so, keeps what was there, and leaves no
// temporary file for the next start to trip over.
TEST(PatchFilesReplace, AFailedRenameKeepsTheTargetAndLeavesNoTemporary) {
    TempDir dir;
    const std::string target = dir / "next";
    WriteFile(target + "/Patch.manifest", "kept");
    try {
        update_private::ReplaceFile(target, "text");
        FAIL() << "replacing a folder that holds a file succeeded";
    } catch (const engine::PlatformError& e) {
        EXPECT_NE(std::string(e.what()).find("rename to " + target), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(target + "/Patch.manifest"), "kept");
    EXPECT_FALSE(fs::exists(target + ".tmp"));

    update_private::ReplaceFile(dir / "Patch.state", "whole");
    EXPECT_EQ(ReadFile(dir / "Patch.state"), "whole");
    EXPECT_FALSE(fs::exists(dir / "Patch.state.tmp"));
}

}  // namespace
}  // namespace qor::test
