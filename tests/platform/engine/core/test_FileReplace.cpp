#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/core/FileReplace.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using engine::ReplaceStep;

// What the failure callback was told; it throws, as every caller's does.
struct Reported {
    ReplaceStep step;
    int err;
    std::string tmp;
};

struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

engine::ReplaceFailure Recorder(std::optional<Reported>& into) {
    return [&into](ReplaceStep step, int err, const std::string& tmp) {
        into = Reported{step, err, tmp};
        throw StepFailed("step failed");
    };
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
}

TEST(FileReplace, ReplacesTheWholeFileAndLeavesNoTemporary) {
    TempDir dir;
    const std::string path = dir / "prefs.txt";
    WriteFile(path, "an older and longer text\n");
    std::optional<Reported> reported;
    engine::ReplaceFileText(path, "new\n", Recorder(reported));
    EXPECT_EQ(ReadFile(path), "new\n");
    EXPECT_FALSE(reported);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"prefs.txt"});

    // A temporary path of the caller's, streamed through the descriptor.
    engine::ReplaceFileWith(
        path, [](int fd) { ASSERT_EQ(::write(fd, "streamed", 8), 8); }, Recorder(reported),
        {.tmp = dir / "x.part", .flush = false});
    EXPECT_EQ(ReadFile(path), "streamed");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"prefs.txt"});
}

// Each failure leaves the target as it was and no temporary file behind, and tells the step with
// the temporary path and the errno.
TEST(FileReplace, AFailedStepLeavesTheTargetAndRemovesTheTemporary) {
    TempDir dir;
    const std::string kept = dir / "kept.txt";
    WriteFile(kept, "old");

    std::optional<Reported> reported;
    // Create: the folder does not exist.
    EXPECT_THROW(engine::ReplaceFileText(dir / "missing/file.txt", "x", Recorder(reported)), StepFailed);
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported->step, ReplaceStep::Create);
    EXPECT_EQ(reported->err, ENOENT);
    EXPECT_EQ(reported->tmp, dir / "missing/file.txt.tmp");

    // Rename: the target is a folder that holds a file.
    const std::string folder = dir / "folder";
    WriteFile(folder + "/inside", "i");
    reported.reset();
    EXPECT_THROW(engine::ReplaceFileText(folder, "x", Recorder(reported)), StepFailed);
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported->step, ReplaceStep::Rename);
    EXPECT_EQ(reported->tmp, folder + ".tmp");
    EXPECT_FALSE(fs::exists(folder + ".tmp"));
    EXPECT_EQ(ReadFile(folder + "/inside"), "i");

    // The writer itself throws halfway: its exception comes out, the old file stays.
    reported.reset();
    EXPECT_THROW(engine::ReplaceFileWith(
                     kept,
                     [](int fd) {
                         ASSERT_EQ(::write(fd, "half", 4), 4);
                         throw std::runtime_error("the source went away");
                     },
                     Recorder(reported)),
                 std::runtime_error);
    EXPECT_FALSE(reported);
    EXPECT_EQ(ReadFile(kept), "old");
    EXPECT_FALSE(fs::exists(kept + ".tmp"));
}

}  // namespace
}  // namespace qor::test
