// Runtime utilities: the branch from the version-control tool (started directly, bounded waits,
// its error stream and a missing tool), the memory release, and the one-instance holder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <lua.hpp>

#include "platform/engine/core/Log.h"
#include "platform/luart/LuaRuntime.h"
#include "support/TestSupport.h"
#include "util/CsUtil.h"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

// Runs in `dir` for the scope.
class InFolder {
public:
    explicit InFolder(const std::string& dir) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InFolder() { std::filesystem::current_path(before_); }

private:
    std::filesystem::path before_;
};

std::string Tool(const TempDir& dir, const std::string& name, const std::string& script) {
    const std::string path = dir / name;
    WriteFile(path, "#!/bin/sh\n" + script + "\n");
    chmod(path.c_str(), 0755);
    return path;
}

TEST(CsUtilTest, GetBranchTakesTheLastLineAndTellsErrorsMissingToolsAndHangs) {
    TempDir dir;
    LogCapture log;
    const struct {
        const char* name;
        std::string script;  // empty: a tool that does not exist
        std::chrono::milliseconds wait;
        std::string branch;
        const char* logged;  // a fragment of the one error line; "" for none
    } cases[] = {
        {"two lines", "echo one; echo feature/fight", 5s, "feature/fight", ""},
        {"error stream", "echo main; echo 'fatal: not a repository' >&2", 5s, CsUtil::kNoBranch, "fatal: not a repository"},
        {"missing tool", "", 5s, "", "cannot start"},
        {"hanging tool", "sleep 30", 200ms, "", "did not end within 200 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const std::string tool = c.script.empty() ? dir / "no-such-tool" : Tool(dir, c.name, c.script);
        EXPECT_EQ(CsUtil::GetBranch(tool, c.wait), c.branch);
        const auto errors = log.texts(engine::LogLevel::Error);
        if (*c.logged) {
            ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
            EXPECT_NE(errors[0].find(c.logged), std::string::npos) << errors[0];
        } else {
            EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
        }
    }
}

// The real tool, in a folder outside any checkout: its complaint is logged and the fixed text
// comes back.
TEST(CsUtilTest, GetBranchOutsideACheckout) {
    TempDir dir;
    InFolder in(dir.path());
    setenv("GIT_CEILING_DIRECTORIES", std::filesystem::path(dir.path()).parent_path().c_str(), 1);
    LogCapture log;
    const std::string branch = CsUtil::GetBranch();
    unsetenv("GIT_CEILING_DIRECTORIES");
    if (log.contains("cannot start")) GTEST_SKIP() << "no git on this machine";
    EXPECT_EQ(branch, CsUtil::kNoBranch);
    EXPECT_TRUE(log.contains("not a git repository"));
}

TEST(CsUtilTest, DoCSGCReleasesUnreferencedLuaMemoryAndRunsTheReleasers) {
    luart::LuaRuntime rt;
    lua_State* L = rt.state();
    ASSERT_EQ(luaL_dostring(L, "local t = {} for i = 1, 100000 do t[i] = {i} end"), LUA_OK);
    const std::size_t before = rt.memoryInUse();
    int released = 0;
    CsUtil::AddReleaser([&] { ++released; });
    CsUtil::DoCSGC();
    CsUtil::ClearReleasers();
    EXPECT_LT(rt.memoryInUse(), before / 2);
    EXPECT_EQ(released, 1);
    CsUtil::SetRunningStText("fighting");
    EXPECT_EQ(CsUtil::running_st, "fighting");
}

struct Counter : Singleton<Counter> {
    int n = 0;
};
struct Other : Singleton<Other> {
    int n = 0;
};

TEST(CsUtilTest, SingletonKeepsOneInstancePerType) {
    Counter::Instance().n = 3;
    EXPECT_EQ(&Counter::Instance(), &Counter::Instance());
    EXPECT_EQ(Counter::Instance().n, 3);
    EXPECT_EQ(Other::Instance().n, 0);
    EXPECT_NE(static_cast<void*>(&Other::Instance()), static_cast<void*>(&Counter::Instance()));
}

}  // namespace
}  // namespace qor::test
