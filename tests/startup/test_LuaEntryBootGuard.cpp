// What the entry tells the hot update's boot guard about a start of a patched version on
// probation: a failed start or a script error reported while running marks the start as failed
// (a rollback then rejects the version); a start that runs well says nothing.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ScriptHostFixture.h"
#include "update/PatchFiles_private.h"

namespace qor::test {
namespace {

using update_private::SwitchRecord;

struct Case {
    const char* name;
    const char* entry;
    bool failed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LuaEntryBootGuard : public ScriptHostTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LuaEntryBootGuard, AFailedStartOrAScriptErrorIsTold) {
    const Case& c = GetParam();
    WriteFile(data("Patch.state"), "state=probation\nversion=2\nprev=1\nstarts=1\nsilent=1\n");
    Package(c.entry);
    MakeEntry();
    RunFrames(4);
    const SwitchRecord rec = SwitchRecord::Read(data("Patch.state"));
    EXPECT_EQ(rec.phase, SwitchRecord::Phase::Probation);
    EXPECT_EQ(rec.silent, !c.failed);
    EXPECT_EQ(log_.contains("a start of asset version 2 on probation failed"), c.failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LuaEntryBootGuard,
    ::testing::Values(
        Case{"EntryRaises", "error('the entry broke')", true},
        Case{"MemberIsNoFunction", "return { update = 1 }", true},
        Case{"UpdateRaisesLater",
             "local n = 0 return { update = function() n = n + 1 if n == 2 then error('update broke') end end }", true},
        Case{"RunsWell", "return { update = function() end }", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
